#pragma once
// One PCM sound and its canonical 44-byte RIFF WAV form (little-endian):
// "RIFF", data bytes + 36, "WAVEfmt ", 16, the 16 format bytes, "data", data
// bytes, the samples.
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace kxrecord {

struct WaveFormat {
  uint16_t formatTag = 1;  // 1 = PCM
  uint16_t channels = 1;
  uint32_t samplesPerSec = 8000;
  uint32_t avgBytesPerSec = 16000;
  uint16_t blockAlign = 2;
  uint16_t bitsPerSample = 16;
};

// What the recorder captures and the converters read and write: PCM, mono,
// 8000 samples per second, 16 bits.
inline constexpr WaveFormat kRecordingFormat{};

inline constexpr size_t kWavHeaderBytes = 44;

// The canonical header for `dataBytes` bytes of samples.
std::array<uint8_t, kWavHeaderBytes> wavHeader(const WaveFormat& format, uint32_t dataBytes);

class CWave {
 public:
  WaveFormat format = kRecordingFormat;
  std::vector<uint8_t> samples;  // whole samples only: a multiple of the block align

  // Reads the canonical layout from the file's current position. Anything else
  // (another marker, a format chunk that is not 16 bytes, a chunk before
  // "data", block align 0) is invalid: false, and the wave is left as it was.
  // Samples the header promises but the file lacks are left out, so a header
  // can never make this allocate more than the file holds.
  [[nodiscard]] bool Load(std::FILE* file);
  // Writes the canonical form at the file's current position; false on a short write.
  [[nodiscard]] bool Save(std::FILE* file) const;

  [[nodiscard]] size_t sampleCount() const { return format.blockAlign ? samples.size() / format.blockAlign : 0; }
};

}  // namespace kxrecord
