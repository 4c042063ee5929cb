#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "record/sound_test_support.h"
#include "record/wave_recorder.h"
#include "support/test_env.h"

namespace {

TEST(WaveRecorder, EndsCaptureAtTheLengthCap) {
  soundtest::PulseServer server;
  ASSERT_TRUE(server.started()) << server.log();
  constexpr size_t kCap = 4000;  // a quarter of a second; the real cap is an hour
  std::vector<std::string> errors;
  kxrecord::CWaveRecorder recorder([&](const std::string& text) { errors.push_back(text); }, kCap);
  const std::string path = testsupport::makeTempDir("rec") + "capped.wav";
  recorder.SetRecordPath(path);
  ASSERT_TRUE(recorder.StartRecording());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(recorder.StopRecording());
  EXPECT_EQ(testsupport::readFile(path).size(), 44 + kCap);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
