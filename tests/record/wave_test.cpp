/*
 * Checks how CWave writes and reads WAV files, using files built byte by byte. One test saves a
 * sine and loads it back; the others start from the canonical 44-byte header, patch it at fixed
 * offsets and pass the result through load(), which puts the bytes in a file of their own. Header
 * layouts that differ must be refused without touching the wave, while a wrong data size is
 * tolerated and cut to what is there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "record/file.h"
#include "record/sound_test_support.h"
#include "record/wave.h"
#include "support/test_env.h"

namespace {

using kxrecord::CWave;

// Overwrites four bytes in little-endian order, as RIFF stores its sizes: 18 becomes 12 00 00 00
// in hex. The string must already reach to at + 4, since nothing is appended.
void put32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Loads the bytes from a file of exactly that size, so any read past what the
// header promises and the file holds shows up under AddressSanitizer.
bool load(const std::string& bytes, CWave& wave) {
  const std::string path = testsupport::makeTempDir("wave") + "in.wav";
  testsupport::writeFile(path, bytes);
  kxrecord::File f = kxrecord::openFile(path, "rb");
  return f && wave.Load(f.get());
}

TEST(WaveFile, SaveThenLoadGivesTheSameSound) {
  CWave wave;
  const auto pcm = soundtest::sine(440, 0.1);
  wave.samples.assign(reinterpret_cast<const uint8_t*>(pcm.data()), reinterpret_cast<const uint8_t*>(pcm.data() + pcm.size()));
  const std::string path = testsupport::makeTempDir("wave") + "out.wav";
  {
    // The inner scope ends the File before the path is read back, so no sample data is still
    // waiting in a stdio buffer.
    kxrecord::File f = kxrecord::openFile(path, "wb");
    ASSERT_TRUE(wave.Save(f.get()));
  }
  const std::string bytes = testsupport::readFile(path);
  EXPECT_EQ(bytes, soundtest::wavBytes(pcm));  // the canonical 44-byte form

  CWave back;
  ASSERT_TRUE(load(bytes, back));
  EXPECT_EQ(back.samples, wave.samples);
  EXPECT_EQ(back.sampleCount(), 800u);
  EXPECT_EQ(back.format.samplesPerSec, 8000u);
  EXPECT_EQ(back.format.blockAlign, 2);
}

struct Malformed {
  const char* name;
  std::string bytes;
};

std::string canonical() { return soundtest::wavBytes(soundtest::sine(440, 0.05)); }

std::string withFmtOf18Bytes() {
  std::string b = canonical();
  // Offset 16 holds the format chunk's size; the two extra bytes go in at 36, where the canonical
  // data chunk starts.
  put32(b, 16, 18);
  b.insert(36, 2, '\0');
  return b;
}

std::string withListChunkBeforeData() {
  std::string b = canonical();
  // The explicit length 12 is needed because the literal contains zero bytes, at which a plain
  // conversion would stop.
  b.insert(36, std::string("LIST\4\0\0\0INFO", 12));
  return b;
}

std::string withBlockAlignZero() {
  std::string b = canonical();
  b[32] = b[33] = 0;
  return b;
}

TEST(WaveFile, LayoutsOtherThanTheCanonicalOneAreInvalid) {
  const Malformed cases[] = {
      {"format chunk of 18 bytes", withFmtOf18Bytes()},
      {"LIST chunk before data", withListChunkBeforeData()},
      {"block align 0", withBlockAlignZero()},
      {"not RIFF", "RIFX" + canonical().substr(4)},
      {"header cut short", canonical().substr(0, 43)},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    CWave wave;
    // Marker content: a load that fails after clearing or filling the samples would change this
    // size.
    wave.samples = {1, 2};
    EXPECT_FALSE(load(c.bytes, wave)) << c.name;
    EXPECT_EQ(wave.samples.size(), 2u) << c.name << ": an invalid file leaves the wave as it was";
  }
}

// The expected size is the smaller of declared and present, rounded down to whole two-byte
// samples: 5 gives 4, and 102 declared with 100 present gives 100.
TEST(WaveFile, LoadsOnlyWholeSamplesTheFileHolds) {
  struct Case {
    const char* name;
    uint32_t declared;    // data size in the header
    size_t present;       // sample bytes in the file
    size_t expected;      // bytes loaded
  } const cases[] = {
      {"odd data size drops the partial sample", 5, 5, 4},
      {"data size far beyond the file", 0xFFFFFFF0u, 100, 100},
      {"data size one sample beyond the file", 102, 100, 100},
      {"data size below what the file holds", 50, 100, 50},
      {"no samples", 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::string bytes = canonical().substr(0, 44) + std::string(c.present, '\x11');
    put32(bytes, 40, c.declared);
    CWave wave;
    ASSERT_TRUE(load(bytes, wave)) << c.name;
    EXPECT_EQ(wave.samples.size(), c.expected) << c.name;
    EXPECT_LE(wave.samples.capacity(), c.present) << c.name << ": never allocates more than the file holds";
  }
}

}  // namespace
