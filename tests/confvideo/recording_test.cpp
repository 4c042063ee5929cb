// A screen recording through the media process on the real stack: ten
// seconds of the test display written to MP4, read back with ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "confvideo/gst_stack.h"
#include "confvideo/process.h"
#include "confvideo/test_host.h"
#include "support/test_env.h"

extern "C" const char* __lsan_default_suppressions() { return confvideo_test::kMediaStackLeaks; }
// The libraries are built without frame pointers: only the full unwinder
// finds the frames those suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace confvideo_test {
namespace {

// Seconds of the file as ffprobe reads them; negative when it cannot.
double durationOf(const std::string& path) {
  const std::string seconds = testsupport::runCommand(
      "ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 '" + path + "'");
  return seconds.empty() ? -1 : std::atof(seconds.c_str());
}

TEST(ScreenRecording, TenSecondsOfTheScreenPlayForTenSeconds) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display to record";
  GstVideoStack* stack = nullptr;
  setMediaHooks(realStackKeeping(&stack));
  TestHost host;
  ASSERT_EQ(host.load(&LoadConferenceExtension), 42);
  IUnknownX* object = nullptr;
  ASSERT_EQ(host.CreateObject(u"video.videoprocess", &object), kOk);
  auto* process = dynamic_cast<CMultMediaProcess*>(object);
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(process->Initialize(host.asHostApp()), 0);

  const std::string path = testsupport::makeTempDir("recording") + "screen.mp4";
  RecordSettings settings;
  settings.mask = 0x10 | 0x1000;
  settings.outputPath = std::u16string(path.begin(), path.end());
  settings.source = u"SCREEN";
  ASSERT_EQ(process->SetRecordSettings(&settings), 0);
  process->StartRecord();
  // Ten seconds at ten pictures a second.
  ASSERT_TRUE(stack->waitRecordedFrames(100, std::chrono::seconds(60)));
  process->StopRecord();
  // The worker has finished the file once it is gone.
  EXPECT_EQ(process->Uninitialize(), 0);
  process->Release();
  setMediaHooks({});

  EXPECT_FALSE(host.events().size() > 0 && host.events()[0].path == "record.errer");
  const double seconds = durationOf(path);
  EXPECT_GT(seconds, 9.5);
  EXPECT_LT(seconds, 10.8);
}

}  // namespace
}  // namespace confvideo_test
