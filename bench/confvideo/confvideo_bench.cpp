// Ten seconds of 640x480 video at 25 frames a second encoded to H.264 by a
// capture channel and decoded again by a render channel of the media
// library, beside gst-launch-1.0 running the same elements in the same run.
#include <benchmark/benchmark.h>

#include "confvideo/gst_stack.h"
#include "confvideo/process.h"
#include "confvideo/test_host.h"
#include "support/test_env.h"

namespace {

using namespace confvideo;
constexpr int kFrames = 250;

// Hands every encoded frame straight back to the library to be decoded.
class Loopback final : public IXMediaEventSink {
 public:
  explicit Loopback(IZmMediaInterface2* media) : media_(media) {}
  HResult QueryInterface(const Guid&, void** out) override {
    *out = nullptr;
    return kNoInterface;
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  HResult Reserved1() override { return 0; }
  HResult OnMediaSample(std::uint32_t, std::uint32_t, IUnknownX* sample, std::int64_t time, std::uint32_t format,
                        int isVideo) override {
    if (isVideo != 0) media_->RenderVideoSample(9, 0, sample, time, format);

    return 0;
  }

 private:
  IZmMediaInterface2* media_;
};

void BM_EncodeAndDecodeThroughTheLibrary(benchmark::State& state) {
  GstVideoStack* stack = nullptr;
  setMediaHooks(confvideo_test::realStackKeeping(&stack));
  for (auto _ : state) {
    // A new host each time: the waits below look for this round's events.
    confvideo_test::TestHost host;
    LoadConferenceExtension(&host);
    IUnknownX* object = nullptr;
    host.CreateObject(u"video.videoprocess", &object);
    auto* process = dynamic_cast<CMultMediaProcess*>(object);
    if (process == nullptr || process->Initialize(host.asHostApp()) != 0) return state.SkipWithError("no media process");
    Loopback loopback(process);
    process->SetEventSink(&loopback);
    // The render stream is set up for 640x480 before the first frame comes:
    // the first sample of a new size is dropped unread, so any object does.
    process->OpenVideoWindow(9, 0, 0);
    host.waitFor([&] { return host.hasEvent("/conf/mm/play/video/open", "<mmid>00000000-00000009</mmid>"); });
    process->RenderVideoSample(9, 0, &loopback, 0, 0x2801E063);
    // Once this second stream has opened, the worker has set up the first.
    process->OpenVideoWindow(10, 0, 0);
    host.waitFor([&] { return host.hasEvent("/conf/mm/play/video/open", "<mmid>00000000-0000000a</mmid>"); });
    VideoDesc camera;
    camera.mask = 0x20 | 0x8 | 0x10 | 0x100;
    camera.deviceName = u"videotestsrc:250";
    camera.width = 640;
    camera.height = 480;
    camera.frameRate = 25;
    camera.mediaId = 7;
    process->StartVideoCapture(&camera);
    const bool done = stack->waitDecodedFrames(kFrames, std::chrono::seconds(60));
    process->Uninitialize();
    process->Release();
    if (!done) return state.SkipWithError("not every frame came back");
  }
  setMediaHooks({});
  state.counters["video_s_per_s"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeAndDecodeThroughTheLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Baseline_GstLaunchEncodeAndDecode(benchmark::State& state) {
  for (auto _ : state) {
    if (testsupport::runCommand(
            "gst-launch-1.0 -q videotestsrc num-buffers=250 ! videoconvert ! videoscale ! videorate ! "
            "video/x-raw,format=I420,width=640,height=480,framerate=25/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast bitrate=256 key-int-max=50 ! "
            "h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au ! "
            "avdec_h264 ! videoconvert ! fakesink sync=false >/dev/null 2>&1 && echo done") != "done")
      return state.SkipWithError("gst-launch-1.0 failed");
  }
  state.counters["video_s_per_s"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Baseline_GstLaunchEncodeAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
