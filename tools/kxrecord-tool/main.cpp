// Drives libKXRecord.so from the command line, through its exported
// interface only, as the client does:
//   kxrecord-tool wav2amr <in.wav> <out.amr>
//   kxrecord-tool amr2wav <in.amr> <out.wav>
//   kxrecord-tool record <out.wav> <seconds>
//   kxrecord-tool play <in.wav>
// Failure texts of the library go to stderr; any failure exits with 1.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "record/kx_record_module.h"

namespace {

std::atomic<bool> gFailed{false};

int usage() {
  std::fputs(
      "usage: kxrecord-tool wav2amr <in.wav> <out.amr>\n"
      "       kxrecord-tool amr2wav <in.amr> <out.wav>\n"
      "       kxrecord-tool record <out.wav> <seconds>\n"
      "       kxrecord-tool play <in.wav>\n",
      stderr);
  return 2;
}

// How long the canonical WAV file plays: its data size over its byte rate.
std::chrono::milliseconds playingTime(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  unsigned char h[44] = {};
  const bool ok = f && std::fread(h, 1, sizeof h, f) == sizeof h;
  if (f) std::fclose(f);
  if (!ok) return std::chrono::milliseconds(0);
  auto u32 = [&](int at) { return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | uint32_t{h[at + 3]} << 24; };
  const uint32_t rate = u32(28);
  return std::chrono::milliseconds(rate ? uint64_t{u32(40)} * 1000 / rate : 0);
}

bool play(module::IKXRecordModule& m, const char* path) {
  m.PlayWave(path);
  // The interface gives no notice of the end: wait out the sound and a margin for what the server still holds.
  std::this_thread::sleep_for(playingTime(path) + std::chrono::milliseconds(300));
  m.StopPlay();
  return true;
}

bool record(module::IKXRecordModule& m, const char* path, const char* seconds) {
  char* end = nullptr;
  const double s = std::strtod(seconds, &end);
  if (*end != '\0' || !(s > 0) || s > 3600) {
    std::fprintf(stderr, "bad number of seconds: %s\n", seconds);
    return false;
  }
  if (!m.StartRecord(path)) return false;
  std::this_thread::sleep_for(std::chrono::duration<double>(s));
  return m.StopRecord();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return usage();
  const std::string_view cmd = argv[1];
  module::IKXRecordModule& m = *module::getKXRecordModule();
  m.SetErrorCallback([](const std::string& text) {
    std::fprintf(stderr, "kxrecord: %s\n", text.c_str());
    gFailed = true;
  });
  bool ok;
  if (cmd == "wav2amr" && argc == 4) {
    ok = m.WavToAmr(argv[2], argv[3]);
  } else if (cmd == "amr2wav" && argc == 4) {
    ok = m.AmrToWav(argv[2], argv[3]);
  } else if (cmd == "record" && argc == 4) {
    ok = record(m, argv[2], argv[3]);
  } else if (cmd == "play" && argc == 3) {
    ok = play(m, argv[2]);
  } else {
    return usage();
  }
  if (!ok) std::fprintf(stderr, "kxrecord-tool: %s failed\n", argv[1]);
  m.SetErrorCallback(nullptr);
  return ok && !gFailed ? 0 : 1;
}
