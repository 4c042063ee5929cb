#include "record/amr_convert.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "log/log.h"
#include "record/file.h"
#include "record/wave.h"

namespace kxrecord {
namespace {

constexpr char kAmrMagic[] = "#!AMR\n";
constexpr size_t kAmrMagicBytes = 6;
constexpr int kFrameSamples = 160;
constexpr size_t kFrameBytes = kFrameSamples * 2;
constexpr size_t kMaxAmrFrameBytes = 32;

// Bytes of a frame, header included, by frame type; types 8 to 15 carry none.
size_t amrFrameSize(uint8_t header) {
  static constexpr int kRates[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
  const int type = (header >> 3) & 0x0F;
  return type < 8 ? static_cast<size_t>(std::trunc(kRates[type] / 50.0 / 8 + 0.5)) + 1 : 0;
}

// Skips the RIFF header, the format chunk and every chunk up to "data"; false
// when the file ends first.
bool SkipWavHeader(std::FILE* in) {
  uint8_t riff[12];
  uint8_t chunk[8];
  if (std::fread(riff, 1, sizeof riff, in) != sizeof riff || std::fread(chunk, 1, sizeof chunk, in) != sizeof chunk)
    return false;
  uint32_t size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<uint32_t>(chunk[7]) << 24;
  if (std::fseek(in, size <= 16 ? 16 : size, SEEK_CUR) != 0) return false;
  for (;;) {
    if (std::fread(chunk, 1, sizeof chunk, in) != sizeof chunk) return false;
    if (std::memcmp(chunk, "data", 4) == 0) return true;
    size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<uint32_t>(chunk[7]) << 24;
    if (std::fseek(in, size, SEEK_CUR) != 0) return false;
  }
}

bool WriteWavHeader(std::FILE* out, int frames) {
  const auto h = wavHeader(kRecordingFormat, static_cast<uint32_t>(frames * kFrameBytes));
  return std::fwrite(h.data(), 1, h.size(), out) == h.size();
}

// The reference frame: its header byte and size hold for the whole file.
struct AmrReference {
  uint8_t header = 0;
  size_t size = 0;
};

// Reads the first frame into `frame`; false when the file ends before its header byte.
bool ReadFirstAmrFrame(std::FILE* in, std::array<uint8_t, kMaxAmrFrameBytes>& frame, AmrReference& ref) {
  const int c = std::fgetc(in);
  if (c == EOF) return false;
  ref.header = static_cast<uint8_t>(c);
  ref.size = amrFrameSize(ref.header);
  frame[0] = ref.header;
  if (ref.size > 1) (void)std::fread(&frame[1], 1, ref.size - 1, in);  // a short first frame is still decoded
  return true;
}

// Skips to the next reference header byte and reads its frame; false at the
// end of the file or when the frame is cut short.
bool ReadNextAmrFrame(std::FILE* in, std::array<uint8_t, kMaxAmrFrameBytes>& frame, const AmrReference& ref) {
  int c;
  while ((c = std::fgetc(in)) != EOF && c != ref.header) {
  }
  if (c == EOF) return false;
  frame[0] = ref.header;
  return ref.size <= 1 || std::fread(&frame[1], 1, ref.size - 1, in) == ref.size - 1;
}

struct EncoderDeleter {
  void operator()(void* s) const { Encoder_Interface_exit(s); }
};
struct DecoderDeleter {
  void operator()(void* s) const { Decoder_Interface_exit(s); }
};

// Frames encoded, or nullopt when writing failed.
std::optional<int> encodeFrames(std::FILE* in, std::FILE* out) {
  std::unique_ptr<void, EncoderDeleter> encoder(Encoder_Interface_init(0));
  if (!encoder) return std::nullopt;
  int frames = 0;
  short pcm[kFrameSamples];
  unsigned char amr[kMaxAmrFrameBytes];
  while (std::fread(pcm, sizeof pcm[0], kFrameSamples, in) == kFrameSamples) {
    const int n = Encoder_Interface_Encode(encoder.get(), MR122, pcm, amr, 0);
    if (n < 0 || std::fwrite(amr, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) return std::nullopt;
    ++frames;
  }
  return frames;
}

// Frames decoded, or nullopt when writing failed.
std::optional<int> decodeFrames(std::FILE* in, std::FILE* out) {
  std::unique_ptr<void, DecoderDeleter> decoder(Decoder_Interface_init());
  if (!decoder) return std::nullopt;
  std::array<uint8_t, kMaxAmrFrameBytes> frame{};
  short pcm[kFrameSamples] = {};
  AmrReference ref;
  int frames = 0;
  for (bool more = ReadFirstAmrFrame(in, frame, ref); more; more = ReadNextAmrFrame(in, frame, ref)) {
    Decoder_Interface_Decode(decoder.get(), frame.data(), pcm, 0);
    if (std::fwrite(pcm, sizeof pcm[0], kFrameSamples, out) != kFrameSamples) return std::nullopt;
    ++frames;
    frame.fill(0);
    std::memset(pcm, 0, sizeof pcm);
  }
  return frames;
}

// A failed conversion leaves no half-written file behind for a caller to
// mistake for a finished one.
std::nullopt_t fail(const char* what, const std::string& path) {
  QLOG_ERROR("%_ failed, path %_.", what, path);
  removeOutput(path);
  return std::nullopt;
}

}  // namespace

std::optional<int> ConvertWavToAmr(const std::string& wavPath, const std::string& amrPath) {
  File in = openFile(wavPath, "rb");
  if (!in) {
    QLOG_ERROR("wav2amr cannot open %_.", wavPath);
    return std::nullopt;
  }
  File out = openFile(amrPath, "wb");
  if (!out) {
    QLOG_ERROR("wav2amr cannot create %_.", amrPath);
    return std::nullopt;
  }
  if (std::fwrite(kAmrMagic, 1, kAmrMagicBytes, out.get()) != kAmrMagicBytes) return fail("wav2amr write", amrPath);
  std::optional<int> frames = 0;
  if (SkipWavHeader(in.get())) frames = encodeFrames(in.get(), out.get());
  if (!closeFile(std::move(out)) || !frames) return fail("wav2amr write", amrPath);
  return frames;
}

std::optional<int> ConvertAmrToWav(const std::string& amrPath, const std::string& wavPath) {
  File in = openFile(amrPath, "rb");
  char magic[kAmrMagicBytes];
  if (!in || std::fread(magic, 1, sizeof magic, in.get()) != sizeof magic ||
      std::memcmp(magic, kAmrMagic, sizeof magic) != 0) {
    QLOG_ERROR("amr2wav: %_ is not an AMR file.", amrPath);
    return std::nullopt;
  }
  File out = openFile(wavPath, "wb");
  if (!out) {
    QLOG_ERROR("amr2wav cannot create %_.", wavPath);
    return std::nullopt;
  }
  if (!WriteWavHeader(out.get(), 0)) return fail("amr2wav write", wavPath);
  const std::optional<int> frames = decodeFrames(in.get(), out.get());
  if (!closeFile(std::move(out)) || !frames) return fail("amr2wav write", wavPath);
  // The header learns the frame count only now; a file that cannot be
  // reopened to take it would claim no sound at all.
  File fix = openFile(wavPath, "r+b");
  if (!fix || !WriteWavHeader(fix.get(), *frames) || !closeFile(std::move(fix)))
    return fail("amr2wav header fix", wavPath);
  return frames;
}

}  // namespace kxrecord
