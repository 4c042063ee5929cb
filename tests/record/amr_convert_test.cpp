/*
 * Tests the two converters between WAV and AMR files by frame count, output size and header bytes.
 * Inputs are built in memory from a generated tone, some with altered chunks, then written to a
 * fresh temporary folder and converted. A conversion yields the number of frames, where 0 is still
 * a success, or nullopt on failure. The failure tests also check what is left on disk, down to an
 * output cut off halfway.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "record/amr_convert.h"
#include "record/sound_test_support.h"
#include "support/test_env.h"

namespace {

using kxrecord::ConvertAmrToWav;
using kxrecord::ConvertWavToAmr;

const std::string kMagic = "#!AMR\n";
constexpr char kMr122Header = 0x3c;

std::string tone(double seconds) { return soundtest::wavBytes(soundtest::sine(440, seconds)); }

// Overwrites four bytes in place, lowest byte first as WAV fields are stored; the string must
// already reach to at + 4.
void put32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Sets the format chunk's length at offset 16 and pads its body, which ends at offset 36. For 18
// it inserts 2 bytes, so the data chunk begins at 38; fmtBytes must be at least 16.
std::string withFmtBytes(uint32_t fmtBytes) {
  std::string b = tone(1.0);
  put32(b, 16, fmtBytes);
  b.insert(36, fmtBytes - 16, '\x55');
  return b;
}

std::string withListChunk() {
  std::string b = tone(1.0);
  // The length 14 is given because the zero bytes in the size field would otherwise end the
  // literal: 8 bytes of chunk header and 6 of content.
  b.insert(36, std::string("LIST\6\0\0\0INFOab", 14));
  return b;
}

std::string withoutDataChunk() { return tone(1.0).substr(0, 36); }

struct WavCase {
  const char* name;
  std::string wav;
  int frames;
};

// A frame takes 160 samples, so 8100 samples give 50 frames with 100 samples over, and 159 give
// none. Inputs without a whole frame still succeed and leave a file holding only the magic.
TEST(WavToAmr, EncodesWholeFramesOf160Samples) {
  const WavCase cases[] = {
      {"1.0 s", tone(1.0), 50},
      {"8100 samples: the last 100 are dropped", soundtest::wavBytes(soundtest::sine(440, 8100 / 8000.0)), 50},
      {"159 samples", soundtest::wavBytes(soundtest::sine(440, 159 / 8000.0)), 0},
      {"LIST chunk before data", withListChunk(), 50},
      {"format chunk of 18 bytes", withFmtBytes(18), 50},
      {"format chunk of 40 bytes", withFmtBytes(40), 50},
      {"no data chunk", withoutDataChunk(), 0},
  };
  for (const auto& c : cases) {
    const std::string dir = testsupport::makeTempDir("w2a");
    testsupport::writeFile(dir + "in.wav", c.wav);
    EXPECT_EQ(ConvertWavToAmr(dir + "in.wav", dir + "out.amr"), c.frames) << c.name;
    const std::string amr = testsupport::readFile(dir + "out.amr");
    // Six bytes of magic, then 32 per frame: 50 frames make 1606 bytes. This must hold before the
    // loop below indexes the frames.
    ASSERT_EQ(amr.size(), 6u + 32u * c.frames) << c.name;
    EXPECT_EQ(amr.substr(0, 6), kMagic) << c.name;
    for (int i = 0; i < c.frames; ++i) EXPECT_EQ(amr[6 + 32 * i], kMr122Header) << c.name << " frame " << i;
  }
}

// A file of `frames` encoded frames of a tone.
std::string amrOf(int frames) {
  const std::string dir = testsupport::makeTempDir("amr");
  // 0.02 s at 8000 samples per second is 160 samples, exactly one frame.
  testsupport::writeFile(dir + "in.wav", soundtest::wavBytes(soundtest::sine(440, frames * 0.02)));
  EXPECT_EQ(ConvertWavToAmr(dir + "in.wav", dir + "out.amr"), frames);
  return testsupport::readFile(dir + "out.amr");
}

struct AmrCase {
  const char* name;
  std::string amr;
  int frames;
};

// Cutting one byte from 50 frames leaves 49 whole ones, and the incomplete last one is not
// counted. In the type 15 case the byte between the headers is skipped, so four bytes give three
// frames.
TEST(AmrToWav, DecodesFramesOfTheFirstFramesType) {
  const std::string fifty = amrOf(50);
  const AmrCase cases[] = {
      {"50 frames", fifty, 50},
      {"only the magic", kMagic, 0},
      {"last frame cut short", fifty.substr(0, fifty.size() - 1), 49},
      {"stray bytes before a frame are skipped", kMagic + fifty.substr(6, 32) + "\x01\x02" + fifty.substr(38, 32), 2},
      {"first frame of type 15: every frame is its header byte", kMagic + "\x7c\x7c\x01\x7c", 3},
  };
  for (const auto& c : cases) {
    const std::string dir = testsupport::makeTempDir("a2w");
    testsupport::writeFile(dir + "in.amr", c.amr);
    EXPECT_EQ(ConvertAmrToWav(dir + "in.amr", dir + "out.wav"), c.frames) << c.name;
    const std::string wav = testsupport::readFile(dir + "out.wav");
    ASSERT_EQ(wav.size(), 44u + 320u * c.frames) << c.name;
    // Silence of the same length supplies the expected header; only the first 44 bytes are
    // compared, so the decoded samples don't matter.
    const auto expected = soundtest::wavBytes(std::vector<int16_t>(160 * c.frames));
    EXPECT_EQ(wav.substr(0, 44), expected.substr(0, 44)) << c.name << ": the header counts every frame";
  }
}

TEST(AmrToWav, RefusesAFileWithoutTheMagicAndMakesNoWav) {
  const std::string dir = testsupport::makeTempDir("a2w");
  for (const std::string& bad : {std::string(""), std::string("#!AMR"), std::string("#!AMR-WB\n"), std::string("RIFF....")}) {
    // The padding repeats the frame header byte, so a converter that skipped the magic check would
    // find something to decode.
    testsupport::writeFile(dir + "in.amr", bad + std::string(64, '\x3c'));
    EXPECT_EQ(ConvertAmrToWav(dir + "in.amr", dir + "out.wav"), std::nullopt) << bad;
    EXPECT_FALSE(std::filesystem::exists(dir + "out.wav")) << bad;
  }
  EXPECT_EQ(ConvertAmrToWav(dir + "missing.amr", dir + "out.wav"), std::nullopt);
}

TEST(Conversion, FailsWhenTheInputIsMissingOrTheOutputCannotBeWritten) {
  const std::string dir = testsupport::makeTempDir("conv");
  testsupport::writeFile(dir + "in.wav", tone(1.0));
  testsupport::writeFile(dir + "in.amr", amrOf(10));
  EXPECT_EQ(ConvertWavToAmr(dir + "missing.wav", dir + "out.amr"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir + "out.amr"));
  EXPECT_EQ(ConvertWavToAmr(dir + "in.wav", dir + "no/such/folder.amr"), std::nullopt);
  EXPECT_EQ(ConvertAmrToWav(dir + "in.amr", dir + "no/such/folder.wav"), std::nullopt);
  // A device that takes the open but refuses every write: the failure shows
  // when the buffered data is flushed at the close.
  EXPECT_EQ(ConvertWavToAmr(dir + "in.wav", "/dev/full"), std::nullopt);
  EXPECT_EQ(ConvertAmrToWav(dir + "in.amr", "/dev/full"), std::nullopt);
  // Cleaning up after a failed write must not delete a device node given as the output path.
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// A file-size limit stops the writes after the first bytes, as a full disk
// would: the half-written output must not stay behind as if it were whole.
TEST(Conversion, AFailureMidwayRemovesTheHalfWrittenFile) {
  const std::string dir = testsupport::makeTempDir("half");
  testsupport::writeFile(dir + "in.wav", tone(1.0));
  testsupport::writeFile(dir + "in.amr", amrOf(50));
  const struct {
    const char* name;
    std::function<std::optional<int>()> convert;
    std::string out;
  } cases[] = {
      {"wav to amr", [&] { return ConvertWavToAmr(dir + "in.wav", dir + "out.amr"); }, dir + "out.amr"},
      {"amr to wav", [&] { return ConvertAmrToWav(dir + "in.amr", dir + "out.wav"); }, dir + "out.wav"},
  };
  for (const auto& c : cases) {
    // The limit holds for a whole process, so it is set in a child and the parent's later writes
    // stay unaffected. The inputs are written before the fork for the same reason.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // 64 bytes let either header through, 44 for WAV or 6 for AMR, but not the whole output.
      const rlimit limit{64, 64};
      std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of killing
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      if (c.convert()) _exit(1);
      // _exit ends the child without running the test program's exit handlers or flushing its
      // copied output buffers.
      _exit(std::filesystem::exists(c.out) ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ": 1 = reported success, 2 = the half file stayed";
  }
}

}  // namespace
