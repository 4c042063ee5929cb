// kxrecord-tool (and through it libKXRecord.so) checked against Debian's own
// sound tools: sox, ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "record/sound_test_support.h"
#include "support/test_env.h"

namespace {
namespace fs = std::filesystem;
using soundtest::run;

// programDir() is joined without a separator, so what it returns has to end in a slash.
std::string tool() { return testsupport::programDir() + "kxrecord-tool"; }

class KxRecordTool : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so makeTempDir runs anew for each one.
  // File names are appended directly, so this path has to end in a slash too.
  const std::string dir = testsupport::makeTempDir("tool");
};

TEST_F(KxRecordTool, ConvertsAToneAsTheIndependentToolsDo) {
  // One second at 8000 Hz is 8000 samples, exactly 50 AMR frames of 160, so no partial frame blurs
  // the counts checked below.
  ASSERT_EQ(run({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", dir + "tone.wav", "synth", "1",
                 "sine", "440", "vol", "0.5"})
                .exitCode,
            0);
  const auto r = run({tool(), "wav2amr", dir + "tone.wav", dir + "tone.amr"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string amr = testsupport::readFile(dir + "tone.amr");
  ASSERT_EQ(amr.size(), 1606u);  // the magic and 50 frames of 32 bytes
  EXPECT_EQ(amr.substr(0, 6), "#!AMR\n");
  // In AMR file storage this byte heads the first frame: frame type 7, the 12.2 kbit/s mode, with
  // the quality bit set.
  EXPECT_EQ(static_cast<uint8_t>(amr[6]), 0x3c);

  const auto probe = run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                          "stream=codec_name,sample_rate,channels,nb_read_packets", "-of", "default=nw=1", dir + "tone.amr"});
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_NE(probe.output.find("codec_name=amr_nb\n"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("sample_rate=8000\n"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("channels=1\n"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("nb_read_packets=50\n"), std::string::npos) << probe.output << "(50 x 20 ms = 1.0 s)";

  const auto back = run({tool(), "amr2wav", dir + "tone.amr", dir + "back.wav"});
  ASSERT_EQ(back.exitCode, 0) << back.output;
  ASSERT_EQ(run({"sox", dir + "tone.amr", "-t", "raw", dir + "sox.raw"}).exitCode, 0);
  const std::string ours = testsupport::readFile(dir + "back.wav");
  // 50 frames of 160 two-byte samples make 16000 bytes after the 44-byte header.
  ASSERT_EQ(ours.size(), 44u + 16000);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two long binary strings.
  EXPECT_TRUE(ours.substr(44) == testsupport::readFile(dir + "sox.raw")) << "PCM differs from what sox decodes";

  // ffmpeg's own decoder, not the opencore one both of the above use.
  const auto ff = run({"ffmpeg", "-v", "error", "-c:a", "amrnb", "-i", dir + "tone.amr", "-f", "s16le", "-ac", "1", "-ar",
                       "8000", dir + "ffmpeg.raw"});
  ASSERT_EQ(ff.exitCode, 0) << ff.output;
  const double toneRms = soundtest::rms(soundtest::pcmOf(testsupport::readFile(dir + "tone.wav").substr(44)));
  const double decodedRms = soundtest::rms(soundtest::pcmOf(testsupport::readFile(dir + "ffmpeg.raw")));
  // AMR is lossy, so levels are compared here and not samples; 3 dB lets the RMS differ by a
  // factor of about 1.41 either way.
  EXPECT_LE(std::abs(20 * std::log10(decodedRms / toneRms)), 3.0) << toneRms << " vs " << decodedRms;
}

TEST_F(KxRecordTool, ReportsFailuresWithItsExitCode) {
  testsupport::writeFile(dir + "text.amr", "not an AMR file");
  const auto bad = run({tool(), "amr2wav", dir + "text.amr", dir + "out.wav"});
  EXPECT_EQ(bad.exitCode, 1) << bad.output;
  EXPECT_FALSE(fs::exists(dir + "out.wav"));
  EXPECT_EQ(run({tool(), "wav2amr", dir + "missing.wav", dir + "out.amr"}).exitCode, 1);
  EXPECT_EQ(run({tool(), "record", dir + "r.wav", "soon"}).exitCode, 1);
  // Exit code 1 above stands for work that failed, 2 for a wrong command line: an unknown command
  // or none at all.
  EXPECT_EQ(run({tool(), "transcode", "a", "b"}).exitCode, 2);
  EXPECT_EQ(run({tool()}).exitCode, 2);
}

TEST_F(KxRecordTool, RecordsWhatAnotherProcessPlays) {
  // Has to come before the player and the recorder, which inherit PULSE_SERVER; as locals go in
  // reverse order, it also outlives the player.
  soundtest::PulseServer server;
  ASSERT_TRUE(server.started()) << server.log();
  // The tone is a second longer than the recording, which leaves room for the two programs
  // starting at different moments.
  testsupport::writeFile(dir + "tone.wav", soundtest::wavBytes(soundtest::sine(440, 2.5)));
  soundtest::Background player({tool(), "play", dir + "tone.wav"});
  const auto rec = run({tool(), "record", dir + "rec.wav", "1.5"});
  EXPECT_EQ(player.wait(), 0);
  ASSERT_EQ(rec.exitCode, 0) << rec.output;
  const std::string wav = testsupport::readFile(dir + "rec.wav");
  ASSERT_GT(wav.size(), 44u);
  // 16000 bytes make one second, so 1.5 s is 24000 bytes and 19200 to 28800 pass.
  EXPECT_NEAR((wav.size() - 44) / 16000.0, 1.5, 0.3);
  EXPECT_NEAR(soundtest::dominantFrequency(soundtest::pcmOf(wav.substr(44)), 8000), 440, 10);
}

TEST_F(KxRecordTool, RecordFailsWithoutASoundServer) {
  soundtest::useUnreachableServer();
  const auto rec = run({tool(), "record", dir + "rec.wav", "0.1"});
  EXPECT_EQ(rec.exitCode, 1);
  EXPECT_NE(rec.output.find("not found wav device!"), std::string::npos) << rec.output;
  EXPECT_FALSE(fs::exists(dir + "rec.wav"));
}

}  // namespace
