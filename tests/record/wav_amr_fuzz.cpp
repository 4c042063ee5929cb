// Voice files come from peers (AMR downloads) and from disk (WAV files a page
// names), so the loader and both converters take any bytes. Each input is
// loaded as a WAV file, converted WAV to AMR and AMR to WAV; whatever they
// answer must agree with what they wrote.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "record/amr_convert.h"
#include "record/file.h"
#include "record/wave.h"
#include "support/fuzz_env.h"

namespace {

const std::string& folder() {
  static const std::string dir = testsupport::useFuzzDataRoot();
  return dir;
}

void writeInput(const std::string& path, const uint8_t* data, size_t size) {
  kxrecord::File f = kxrecord::openFile(path, "wb");
  FUZZ_CHECK(f && std::fwrite(data, 1, size, f.get()) == size && kxrecord::closeFile(std::move(f)));
}

long long sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void loadWav(const std::string& path, size_t inputSize) {
  kxrecord::File f = kxrecord::openFile(path, "rb");
  kxrecord::CWave wave;
  if (!wave.Load(f.get())) return;
  // Only whole samples, and never more than the file holds.
  FUZZ_CHECK(wave.format.blockAlign != 0 && wave.samples.size() % wave.format.blockAlign == 0);
  FUZZ_CHECK(wave.samples.size() + kxrecord::kWavHeaderBytes <= inputSize);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = folder() + "input";
  const std::string amr = folder() + "out.amr";
  const std::string wav = folder() + "out.wav";
  std::remove(amr.c_str());
  std::remove(wav.c_str());
  writeInput(input, data, size);

  loadWav(input, size);

  // 6 bytes of magic, then 32 bytes a 12.2 kbit/s frame.
  if (const auto frames = kxrecord::ConvertWavToAmr(input, amr)) {
    FUZZ_CHECK(*frames >= 0 && sizeOf(amr) == 6 + 32LL * *frames);
  } else {
    FUZZ_CHECK(sizeOf(amr) < 0);
  }

  // 320 bytes a decoded frame after the 44-byte header, which must load.
  if (const auto frames = kxrecord::ConvertAmrToWav(input, wav)) {
    FUZZ_CHECK(*frames >= 0 && sizeOf(wav) == 44 + 320LL * *frames);
    kxrecord::File f = kxrecord::openFile(wav, "rb");
    kxrecord::CWave wave;
    FUZZ_CHECK(wave.Load(f.get()) && wave.sampleCount() == 160u * static_cast<unsigned>(*frames));
  } else {
    FUZZ_CHECK(sizeOf(wav) < 0);
  }
  return 0;
}
