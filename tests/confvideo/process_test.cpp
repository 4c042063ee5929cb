// The media process over the recording fake stack, driven through the test host.
#include <gtest/gtest.h>

#include "confvideo/media_fixture.h"

namespace confvideo_test {
namespace {

TEST_F(MediaProcess, StartsAndStopsItsWorker) {
  start();
  EXPECT_TRUE(process->workerRunning());
  EXPECT_EQ(process->Uninitialize(), 0);
  EXPECT_FALSE(process->workerRunning());
  // The shutdown sequence ran on the worker before Uninitialize came back.
  EXPECT_EQ(count("stack released"), 1u);
}

// `host` alters the test host before start() runs, while `options` goes to start() itself. `name`
// ends the generated test name, so gtest needs it unique and made of letters, digits or
// underscores.
struct FailureCase {
  const char* name;
  std::function<void(TestHost&)> host;
  Options options;
};

class MediaProcessFailure : public MediaProcess, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MediaProcessFailure, FailedStartGivesOneAndNoWorker) {
  GetParam().host(host);
  start(GetParam().options, 1);
  EXPECT_FALSE(process->workerRunning());
}

// The first three cases make the host refuse: QueryInterface answers kNoInterface for the creator,
// or CreateObject gives kFail for one class name. The last two leave the host alone and differ in
// their options.
INSTANTIATE_TEST_SUITE_P(
    Starts, MediaProcessFailure,
    ::testing::Values(FailureCase{"NoCreator", [](TestHost& h) { h.withoutCreator(); }, {}},
                      FailureCase{"NoCapture", [](TestHost& h) { h.refuse("video.capture"); }, {}},
                      FailureCase{"NoRender", [](TestHost& h) { h.refuse("video.render"); }, {}},
                      FailureCase{"NoStack", [](TestHost&) {}, {0, false}},
                      FailureCase{"StackInitFails", [](TestHost&) {}, {5, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaProcess, OneVideoReportPerTimerTick) {
  start();
  process->SetVideoReportWindow(77);
  for (int i = 0; i < 3; ++i) process->tickNow();
  ASSERT_TRUE(host.waitFor([&] { return reportsNamed(kReportVideoInfor) == 3; }));
  for (const Report& r : host.reports()) EXPECT_EQ(r.window, 77u);
}

TEST_F(MediaProcess, RenderDropsTheFirstSampleOfANewFormatUntilReconfigured) {
  start();
  process->OpenVideoWindow(2, 1, 500);
  // Samples must wait for this event, which tells that the stream is open. The ids 2 and 1 are the
  // low and high halves, and the text puts the high half first.
  ASSERT_TRUE(host.waitFor([&] { return hasEvent("/conf/mm/play/video/open", "<mmid>00000001-00000002</mmid>"); }));
  FrameSample sample(1000);
  // 320x240 at payload 99 matches the channel's first format: delivered at once.
  process->RenderVideoSample(2, 1, &sample, 10, 0x1400F063);
  // Read without waiting, because delivery happens inside RenderVideoSample.
  EXPECT_EQ(count("deliver 0 1000 10"), 1u);
  process->RenderVideoSample(2, 1, &sample, 11, 0x2801E063);
  EXPECT_EQ(count("deliver 0 1000 11"), 0u);
  // 0x2801E063 is 0x280 = 640 by 0x1E0 = 480 with payload 0x63 = 99, which the stack gets as code
  // 1. Sample 12 has to come after this change, or it would be dropped like sample 11.
  ASSERT_TRUE(host.waitFor([&] { return count("format 0 2801e001 0") == 1; }));
  process->RenderVideoSample(2, 1, &sample, 12, 0x2801E063);
  EXPECT_EQ(count("deliver 0 1000 12"), 1u);
}

TEST_F(MediaProcess, RenderBitRateReachesTheReportAfterTenSeconds) {
  start();
  process->SetVideoReportWindow(1);
  process->OpenVideoWindow(2, 0, 500);
  ASSERT_TRUE(host.waitFor([&] { return hasEvent("/conf/mm/play/video/open"); }));
  FrameSample sample(1024);
  for (std::size_t second = 1; second <= 11; ++second) {
    for (int frame = 0; frame < 10; ++frame)
      process->RenderVideoSample(2, 0, &sample, static_cast<std::int64_t>(second), 0x1400F063);
    process->tickNow();
    // Waiting for this round's report before sending more frames keeps each ten frames on their
    // own side of the tick, so that every second counts the same bytes.
    ASSERT_TRUE(host.waitFor([&] { return reportsNamed(kReportVideoInfor) == second; }));
  }
  auto* report = static_cast<IXReportPick*>(host.reports().back().lParam);
  std::uint64_t key = 0;
  std::int32_t kbps = 0;
  ASSERT_EQ(report->SecondStreamEntry(0, &key, &kbps), 0);
  EXPECT_EQ(key, 2u);
  // 10 frames of 1024 bytes a second: 80 kbit/s once ten full seconds are in.
  EXPECT_EQ(kbps, 80);
}

TEST_F(MediaProcess, RecordingNeedsAnOutputPath) {
  start();
  RecordSettings settings;
  // Bit 0x1 marks recordAudio as given; the path's bit 0x10 is absent, so the start is refused.
  settings.mask = 0x1;
  settings.recordAudio = 1;
  process->SetRecordSettings(&settings);
  process->StartRecord();
  // The worker takes messages in order: once a tick has been reported, the
  // refused start's stop steps (which clear the stored settings) are done.
  process->SetVideoReportWindow(1);
  process->tickNow();
  ASSERT_TRUE(host.waitFor([&] { return reportsNamed(kReportVideoInfor) == 1; }));
  EXPECT_TRUE(hasEvent("record.errer"));
  EXPECT_EQ(count("rec begin"), 0u);
  // Bit 0x1 is sent again because the refused start cleared the stored audio choice.
  settings.mask = 0x1 | 0x10;
  settings.outputPath = u"/tmp/out.mp4";
  process->SetRecordSettings(&settings);
  process->StartRecord();
  process->StopRecord();
  ASSERT_TRUE(host.waitFor([&] { return count("rec end") == 1; }));
  EXPECT_EQ(count("rec audio"), 1u);
  // The refused start ran the stop steps too.
  EXPECT_EQ(count("rec -audio"), 2u);
}

TEST_F(MediaProcess, AudioLevelsAndEncodedBlocks) {
  start();
  ASSERT_EQ(process->CreateAudioTerminal(0, 0), 0);
  ASSERT_NE(agent, nullptr);
  process->SetAudioReportWindow(9);
  // n = 0 still empties the levels and posts the volume report.
  std::uint8_t none[8] = {};
  // The two integers select the case and may hold an address: (-1, address) carries stream levels,
  // (35, 1) reports the microphone and (address, 0) carries volume settings. The counts are read
  // at once because levels() posts its reports before it returns.
  EXPECT_EQ(agent->levels(-1, reinterpret_cast<std::intptr_t>(none)), 1);
  EXPECT_EQ(reportsNamed(kReportAudioVolume), 1u);
  EXPECT_EQ(agent->levels(-1, 0), 0);
  EXPECT_EQ(agent->levels(35, 1), 1);
  EXPECT_EQ(reportsNamed(kReportMicVolume), 1u);
  // The 60 is reported as the system volume; the -1 in the microphone's place means that no report
  // is posted for it.
  const std::int32_t settings[2] = {60, -1};
  agent->levels(reinterpret_cast<std::intptr_t>(settings), 0);
  EXPECT_EQ(reportsNamed(kReportSystemVolumeSeting), 1u);
  EXPECT_EQ(reportsNamed(kReportMicVolumeSeting), 0u);

  process->SetEventSink(&host);
  std::vector<std::uint8_t> block(490001, 7);
  const std::uint64_t id = 5;
  // A block of 490000 bytes still passes. One byte more is dropped, yet the call returns 1 in both
  // cases, so only the host's samples show the difference.
  EXPECT_EQ(agent->encodedAudio(block.data(), 490001, 3, 4, &id), 1);
  EXPECT_TRUE(host.samples().empty());
  EXPECT_EQ(agent->encodedAudio(block.data(), 490000, 3, 4, &id), 1);
  ASSERT_EQ(host.samples().size(), 1u);
  EXPECT_EQ(host.samples()[0].length, 490000);
  EXPECT_EQ(host.samples()[0].isVideo, 0);
  EXPECT_EQ(host.samples()[0].mediaId, 5u);

  process->SetVolume(100);  // out of range: asserted, still passed on
  ASSERT_TRUE(host.waitFor([&] { return count("audio 8140 100") == 1; }));
}

}  // namespace
}  // namespace confvideo_test
