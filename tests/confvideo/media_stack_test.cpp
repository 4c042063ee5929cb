// libconfvideo.so over its real media stack, driven by the test host:
// the test pattern encoded to H.264, decoded into an X window on the test
// display, the test tone through the audio terminal. No camera or sound
// card is needed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "confvideo/test_host.h"
#include "confvideo/test_window.h"

// GStreamer and the libraries under it keep their one-time registries
// (plugins, types, fonts, codec tables) until the process ends.
extern "C" const char* __lsan_default_suppressions() { return confvideo_test::kMediaStackLeaks; }
// The libraries are built without frame pointers: only the full unwinder
// finds the frames those suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace confvideo_test {
namespace {

// A sample as a host holds what it received.
class HostSample final : public IXMediaSample {
 public:
  explicit HostSample(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  HResult QueryInterface(const Guid& iid, void** out) override {
    *out = iid == kIidXMediaSample || iid == kIidUnknown ? this : nullptr;
    return *out != nullptr ? kOk : kNoInterface;
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  std::uint8_t* GetPointer() override { return bytes_.data(); }
  std::int32_t GetSize() override { return static_cast<std::int32_t>(bytes_.size()); }
  std::int32_t GetActualDataLength() override { return GetSize(); }
  void GetTime(std::int64_t*, std::int64_t*) override {}

 private:
  std::vector<std::uint8_t> bytes_;
};

struct Rgb {
  int r, g, b;
};

bool near(std::uint32_t pixel, Rgb want) {
  const int r = static_cast<int>((pixel >> 16) & 0xFF), g = static_cast<int>((pixel >> 8) & 0xFF),
            b = static_cast<int>(pixel & 0xFF);
  return std::abs(r - want.r) < 48 && std::abs(g - want.g) < 48 && std::abs(b - want.b) < 48;
}

// The test pattern's seven bars across the upper part of the picture.
bool showsColourBars(const PixelAt& pixel) {
  const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
  for (int i = 0; i < 7; ++i) {
    const int x = (2 * i + 1) * 640 / 14;
    if (!near(pixel(x, 100), bars[i])) return false;
  }
  return true;
}

class MediaStack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library.entry, nullptr) << dlerror();
    ASSERT_EQ(host.load(library.entry), 42);
    IUnknownX* object = nullptr;
    ASSERT_EQ(host.CreateObject(u"video.videoprocess", &object), kOk);
    app = queryAs(object, kIidXApplication);
    media = static_cast<IZmMediaInterface2*>(queryAs(object, kIidZmMediaInterface2));
    object->Release();
    ASSERT_EQ(static_cast<IXApplication*>(app)->Initialize(host.asHostApp()), 0);
    media->SetEventSink(&host);
  }
  void TearDown() override {
    if (app != nullptr) {
      EXPECT_EQ(static_cast<IXApplication*>(app)->Uninitialize(), 0);
      media->Release();
      app->Release();
    }
  }
  static IUnknownX* queryAs(IUnknownX* object, const Guid& iid) {
    void* out = nullptr;
    object->QueryInterface(iid, &out);
    return static_cast<IUnknownX*>(out);
  }
  bool hasEvent(const std::string& path, const std::string& element = {}) { return host.hasEvent(path, element); }
  std::size_t samplesOf(int isVideo) {
    std::size_t n = 0;
    for (const MediaSampleCall& s : host.samples()) n += s.isVideo == isVideo ? 1 : 0;
    return n;
  }
  std::size_t reportsNamed(const std::string& name) {
    std::size_t n = 0;
    for (const Report& r : host.reports()) n += r.name == name ? 1 : 0;
    return n;
  }

  Library library;
  TestHost host;
  // Outlives the media process, which draws into it until it is stopped.
  TestWindow window;
  IUnknownX* app = nullptr;
  IZmMediaInterface2* media = nullptr;
};

TEST_F(MediaStack, TestPatternIsEncodedAndDecodedIntoAWindow) {
  host.keepSampleData();
  VideoDesc camera;
  camera.mask = 0x20 | 0x8 | 0x10 | 0x100;
  camera.deviceName = u"videotestsrc:75";
  camera.width = 640;
  camera.height = 480;
  camera.frameRate = 25;
  camera.mediaId = 7;
  ASSERT_EQ(media->StartVideoCapture(&camera), 0);
  ASSERT_TRUE(host.waitFor([&] { return hasEvent("/conf/mm/capture/video/start", "<mmid mmid=\"7\"/>"); }));
  ASSERT_TRUE(host.waitFor([&] { return samplesOf(1) >= 75; }));
  const std::vector<MediaSampleCall> frames = host.samples();
  // The pattern had 75 frames; each left as one encoded sample.
  ASSERT_EQ(frames.size(), 75u);
  for (const MediaSampleCall& f : frames) {
    EXPECT_EQ(f.format, 0x2801E063u);
    EXPECT_EQ(f.mediaId, 7u);
    EXPECT_FALSE(f.data.empty());
  }

  ASSERT_TRUE(window.ok()) << "the test display lacks an X server with DAMAGE";
  media->OpenVideoWindow(9, 0, window.id());
  ASSERT_TRUE(host.waitFor([&] { return hasEvent("/conf/mm/play/video/open", "<mmid>00000000-00000009</mmid>"); }));
  // The first 640x480 sample makes the stream change its format and is dropped;
  // a second stream opened behind it tells when the worker got that far.
  HostSample first(frames[0].data);
  media->RenderVideoSample(9, 0, &first, 0, frames[0].format);
  media->OpenVideoWindow(10, 0, 0);
  ASSERT_TRUE(host.waitFor([&] { return hasEvent("/conf/mm/play/video/open", "<mmid>00000000-0000000a</mmid>"); }));
  for (const MediaSampleCall& f : frames) {
    HostSample sample(f.data);
    media->RenderVideoSample(9, 0, &sample, f.time, f.format);
  }
  EXPECT_TRUE(window.waitFor(showsColourBars));

  media->CapturePicture(9, 0);
  ASSERT_TRUE(host.waitFor([&] { return hasEvent("/conf/mm/capture/picture"); }));
  for (const Event& e : host.events()) {
    if (e.path != "/conf/mm/capture/picture") continue;
    EXPECT_EQ(e.element, "<paramer>00000000-00000009</paramer>");
    ASSERT_GT(e.bytes.size(), 8u);
    EXPECT_EQ(std::string(e.bytes.begin() + 1, e.bytes.begin() + 4), "PNG");
  }
}

TEST_F(MediaStack, TestToneGivesAudioBlocksAndLevels) {
  ASSERT_EQ(media->CreateAudioTerminal(0, 0), 0);
  media->SetAudioReportWindow(5);
  auto* audio = static_cast<IAudioEnumer*>(queryAs(app, kIidAudioEnumer));
  ASSERT_NE(audio, nullptr);
  std::int32_t inputs = 0;
  audio->DeviceCount(1, &inputs);
  ASSERT_GT(inputs, 0);
  std::u16string last;
  audio->DeviceName(inputs - 1, 1, &last);
  EXPECT_EQ(last, u"Test Tone");
  audio->Release();

  AudioSettings settings;
  settings.mask = 0x4 | 0x8 | 0x40;
  settings.inputDevice = u"Test Tone";
  settings.outputDevice = u"Null Output";
  settings.codec = 3;
  ASSERT_EQ(media->SetAudioSettings(&settings), 0);
  ASSERT_TRUE(host.waitFor([&] { return hasEvent("/conf/mm/capture/audio/start"); }));
  ASSERT_TRUE(host.waitFor([&] { return samplesOf(0) >= 5; }));
  for (const MediaSampleCall& s : host.samples()) {
    if (s.isVideo != 0) continue;
    EXPECT_EQ(s.format, 3u);
    EXPECT_GT(s.length, 0);
  }
  ASSERT_TRUE(host.waitFor([&] { return reportsNamed(kReportMicVolume) > 0; }));

  // Received sound is played and metered per stream.
  std::vector<std::uint8_t> tone(3200);
  for (std::size_t i = 0; i < tone.size(); i += 2) tone[i + 1] = (i / 2) % 32 < 16 ? 0x20 : 0xE0;
  for (int i = 0; i < 10; ++i)
    media->RenderAudioSample(reinterpret_cast<std::intptr_t>(tone.data()), static_cast<std::int64_t>(tone.size()), 3,
                             0, 0, 0, 0);
  ASSERT_TRUE(host.waitFor([&] { return reportsNamed(kReportAudioVolume) > 0; }));
  AudioInfo info;
  media->GetAudioInfo(&info);
  EXPECT_EQ(info.flag20, 4);
}

}  // namespace
}  // namespace confvideo_test
