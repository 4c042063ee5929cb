/*
 * Builds, reads and writes the WAV header and the samples behind it. Numbers are assembled byte by
 * byte, low byte first, so the result depends on neither the machine's byte order nor alignment.
 * Load checks the markers, gathers the fields in locals and commits them to the wave at the end;
 * Save takes the data size from the samples it holds.
 */
#include "record/wave.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kxrecord {
namespace {

void put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* at, uint32_t v) {
  put16(at, static_cast<uint16_t>(v));
  put16(at + 2, static_cast<uint16_t>(v >> 16));
}

uint16_t get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// The high half is made unsigned before the shift: as a promoted int, 0x8000 shifted by 16 would
// not fit.
uint32_t get32(const uint8_t* at) { return get16(at) | static_cast<uint32_t>(get16(at + 2)) << 16; }

// Bytes between the file's position and its end, when the file is a regular one.
std::optional<uint64_t> bytesLeft(std::FILE* file) {
  struct stat st {};
  const long pos = std::ftell(file);
  if (pos < 0 || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_size > pos ? static_cast<uint64_t>(st.st_size - pos) : 0;
}

// Reads up to `want` bytes; the buffer only ever grows by what was read.
std::vector<uint8_t> readUpTo(std::FILE* file, uint64_t want) {
  std::vector<uint8_t> bytes;
  // The wanted size comes from the header, so the reservation is capped by what the file holds.
  // For a pipe that is unknown, and the buffer grows as data arrives.
  if (const auto left = bytesLeft(file)) bytes.reserve(std::min(want, *left));
  uint8_t chunk[64 * 1024];
  while (bytes.size() < want) {
    const size_t n = std::fread(chunk, 1, std::min<uint64_t>(sizeof chunk, want - bytes.size()), file);
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> wavHeader(const WaveFormat& format, uint32_t dataBytes) {
  std::array<uint8_t, kWavHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  // The RIFF size leaves out its own marker and size field: 44 - 8 = 36 bytes plus the data, so
  // 320 bytes of samples give 356.
  put32(&h[4], dataBytes + 36);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put32(&h[16], 16);
  put16(&h[20], format.formatTag);
  put16(&h[22], format.channels);
  put32(&h[24], format.samplesPerSec);
  put32(&h[28], format.avgBytesPerSec);
  put16(&h[32], format.blockAlign);
  put16(&h[34], format.bitsPerSample);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], dataBytes);
  return h;
}

bool CWave::Load(std::FILE* file) {
  uint8_t h[kWavHeaderBytes];
  if (std::fread(h, 1, sizeof h, file) != sizeof h) return false;
  if (std::memcmp(&h[0], "RIFF", 4) != 0 || std::memcmp(&h[8], "WAVEfmt ", 8) != 0 ||
      std::memcmp(&h[36], "data", 4) != 0)
    return false;
  WaveFormat f;
  f.formatTag = get16(&h[20]);
  f.channels = get16(&h[22]);
  f.samplesPerSec = get32(&h[24]);
  f.avgBytesPerSec = get32(&h[28]);
  f.blockAlign = get16(&h[32]);
  f.bitsPerSample = get16(&h[34]);
  if (f.blockAlign == 0) return false;
  const uint32_t dataBytes = get32(&h[40]);
  // Rounds the promised size down to whole blocks: 1001 bytes at align 4 ask for 250 * 4 = 1000.
  std::vector<uint8_t> bytes = readUpTo(file, dataBytes / f.blockAlign * uint64_t{f.blockAlign});
  bytes.resize(bytes.size() / f.blockAlign * f.blockAlign);  // a trailing partial sample is ignored
  // The members change only from here on, which is what keeps the earlier sound intact on each
  // failing return above.
  format = f;
  samples = std::move(bytes);
  return true;
}

bool CWave::Save(std::FILE* file) const {
  const auto h = wavHeader(format, static_cast<uint32_t>(samples.size()));
  return std::fwrite(h.data(), 1, h.size(), file) == h.size() &&
         (samples.empty() || std::fwrite(samples.data(), 1, samples.size(), file) == samples.size());
}

}  // namespace kxrecord
