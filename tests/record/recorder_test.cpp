/*
 * Tests the recorder class directly against a private sound server, without the library's
 * interface. One test lets capture run into a small length cap, the other plays a tone with one
 * recorder while a second one records it. Both wait on the amount recorded rather than on a fixed
 * time, then read the finished file.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "record/sound_test_support.h"
#include "record/wave_recorder.h"
#include "support/test_env.h"

namespace {
using namespace std::chrono_literals;

// Generous: the wait ends at the recorder's notice, long before this on any machine.
constexpr auto kPatience = 60s;

struct Recording {
  // Declared before the recorder so that it outlives it, because the recorder's callback appends
  // here.
  std::vector<std::string> errors;
  kxrecord::CWaveRecorder recorder;
  explicit Recording(size_t cap = kxrecord::kMaxRecordingBytes)
      : recorder([this](const std::string& text) { errors.push_back(text); }, cap) {}
};

TEST(WaveRecorder, EndsCaptureAtTheLengthCap) {
  soundtest::PulseServer server;
  ASSERT_TRUE(server.started()) << server.log();
  constexpr size_t kCap = 4000;  // a quarter of a second; the real cap is an hour
  Recording r(kCap);
  const std::string path = testsupport::makeTempDir("rec") + "capped.wav";
  r.recorder.SetRecordPath(path);
  ASSERT_TRUE(r.recorder.StartRecording());
  // Capture ends by itself at the cap: one byte more never comes.
  EXPECT_FALSE(r.recorder.waitRecorded(kCap + 1, kPatience));
  ASSERT_TRUE(r.recorder.StopRecording());
  // The stop still succeeds after capture ended by itself, and the file holds exactly 44 + 4000
  // bytes.
  EXPECT_EQ(testsupport::readFile(path).size(), 44 + kCap);
  EXPECT_TRUE(r.errors.empty());
}

TEST(WaveRecorder, RecordsWhatIsPlayedIntoTheSink) {
  soundtest::PulseServer server;
  ASSERT_TRUE(server.started()) << server.log();
  const std::string dir = testsupport::makeTempDir("rec");
  testsupport::writeFile(dir + "tone.wav", soundtest::wavBytes(soundtest::sine(440, 3.0)));
  Recording player, recorder;
  player.recorder.SetPlayPath(dir + "tone.wav");
  player.recorder.Play();
  recorder.recorder.SetRecordPath(dir + "rec.wav");
  ASSERT_TRUE(recorder.recorder.StartRecording());
  // 8000 bytes are 4000 samples of 16 bits, well within the 3 s tone.
  constexpr size_t kHalfSecond = 8000;
  ASSERT_TRUE(recorder.recorder.waitRecorded(kHalfSecond, kPatience));
  ASSERT_TRUE(recorder.recorder.StopRecording());
  player.recorder.StopPlaying();

  const std::string wav = testsupport::readFile(dir + "rec.wav");
  ASSERT_GE(wav.size(), 44 + kHalfSecond);
  const auto pcm = soundtest::pcmOf(wav.substr(44));
  EXPECT_GT(soundtest::rms(pcm), 1000);
  // The search moves in steps of 5 Hz, so the tolerance allows two steps either way.
  EXPECT_NEAR(soundtest::dominantFrequency(pcm, 8000), 440, 10);
  EXPECT_TRUE(player.errors.empty());
  EXPECT_TRUE(recorder.errors.empty());
}

}  // namespace
