// The media stack on GStreamer: local sources (a camera through v4l2 or the
// device monitor, a played file, or the test pattern) encoded to H.264,
// received H.264 decoded into a host X11 window, snapshots as PNG, and a
// recorder that writes MP4; the audio terminal on PulseAudio with level
// metering. Channels are driven from the media process's worker; frames and
// audio come back on GStreamer's streaming threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "confvideo/hooks.h"

typedef struct _GstElement GstElement;

namespace confvideo {

// A camera name the stack takes besides real devices: the moving test
// pattern, endless and live, or "videotestsrc:N" for N frames as fast as they
// can be made.
inline constexpr char16_t kTestSourceName[] = u"videotestsrc";
// Audio devices the terminal lists after the real ones: a test tone and an
// output that plays nowhere.
inline constexpr char16_t kTestToneName[] = u"Test Tone";
inline constexpr char16_t kNullOutputName[] = u"Null Output";

// False with a reason when GStreamer or one of the elements the stack needs is missing.
bool gstAvailable(std::string* reason);

class GstVideoStack final : public VideoStack {
 public:
  GstVideoStack();
  ~GstVideoStack() override;

  int initialize() override;
  void setDeviceChangeSink(std::function<void(bool arrived, const std::u16string& name)> sink) override;
  int deviceCount() override;
  int deviceName(int index, std::u16string* name) override;

  int allocateChannel(int* channel) override;
  void releaseChannel(int channel) override;
  void recover() override {}
  int setDecoderFlag(int channel, std::uint8_t flag) override;
  int setWindow(int channel, WindowId window) override;
  void detachWindow(int channel) override;
  void setCaptureFormat(int channel, std::int32_t width, std::int32_t height, std::int32_t frameRate,
                        std::int32_t formatFlag) override;
  void play(int channel) override;
  void pause(int channel) override;
  void start(int channel) override;
  void stopBegin(int channel) override;
  void stopEnd(int) override {}
  int bindDevice(int channel, const std::u16string& name) override;
  std::vector<std::pair<std::int32_t, std::int32_t>> deviceFormats(int channel) override;
  std::int32_t deviceProperty(int channel) override;
  void setDeviceProperty(int channel, std::int32_t value) override;
  std::u16string currentInput(int) override { return {}; }
  int deviceDialog(int, int, std::uint8_t* answer) override;
  std::u16string codecName(int index) override;
  void chooseCodec(int channel, std::int32_t index, std::int32_t bitRate) override;
  void setFrameSink(int channel, FrameSink* sink) override;
  std::vector<std::u16string> inputs(int) override { return {}; }
  void selectInput(int, int, int) override {}
  int openFile(int channel, const std::u16string& path, std::int32_t width, std::int32_t height,
               std::int32_t frameRate, std::int32_t formatFlag, FileAudioSink* audio) override;
  void filePlay(int channel) override;
  void filePause(int channel) override;
  void fileClose(int channel) override;
  void fileStreams(int channel, bool* video, bool* audio) override;
  std::int64_t fileLength(int channel) override;
  void fileSeek(int channel, std::int32_t percent) override;
  std::int64_t filePosition(int channel) override;
  void applyOverlay(int, const std::int32_t*) override {}
  void disableOverlay(int) override {}
  void applyCaption(int channel, int block, const CaptionBlock& caption) override;
  void disableCaption(int channel, int block) override;

  int allocateRenderChannel(int* channel) override;
  void releaseRenderChannel(int channel) override { releaseChannel(channel); }
  void setRenderFormat(int channel, std::uint32_t format, std::uint8_t decoderFlag) override;
  void setRenderWindow(int channel, WindowId window) override;
  void stopRender(int channel) override;
  void deliverRender(int channel, IXMediaSample* sample, std::int64_t time) override;
  std::vector<std::uint8_t> snapshot(int channel) override;
  void displayValue(int, const std::int32_t*) override {}
  void displayFlag(int, std::int32_t) override {}
  int joinVideoWall(int, std::int32_t, std::int32_t) override { return 1; }
  void leaveVideoWall(int) override {}

  bool hasRecorder() override { return true; }
  void recorderSetPath(const std::u16string& path) override;
  void recorderBegin() override;
  void recorderEnd() override;
  void recorderAddAudio(int, int) override;
  void recorderRemoveAudio() override;
  void recorderAddScreen(const std::int32_t region[7], int, int) override;
  void recorderRemoveScreen() override {}
  void recorderAddWindow(const std::int32_t region[7], int, int) override;
  void recorderRemoveWindow() override {}
  void recorderAddChannel(int channel, int) override;
  void recorderRemoveChannel(int channel) override;
  void recorderAudioInput(const void* a, const void* b) override;

  // Waits until the recorder has encoded, or the render channels have
  // decoded, `frames` pictures since it started; for tools and tests.
  bool waitRecordedFrames(std::uint64_t frames, std::chrono::milliseconds timeout) {
    return recorded_.waitFor(frames, timeout);
  }
  bool waitDecodedFrames(std::uint64_t frames, std::chrono::milliseconds timeout) {
    return decoded_.waitFor(frames, timeout);
  }

  struct Channel;
  struct Recorder;
  // From the stack's own streaming threads.
  void recorderFeed(int channel, const std::uint8_t* data, std::size_t size);
  void countRecordedFrame() { recorded_.add(); }
  void countDecodedFrame() { decoded_.add(); }

 private:
  std::shared_ptr<Channel> find(int channel);
  void rebuild(Channel& c);
  void buildLocal(Channel& c);
  void buildRender(Channel& c);
  void startRecorder(const std::int32_t* region, int channel);

  std::mutex lock_;
  std::map<int, std::shared_ptr<Channel>> channels_;
  int next_ = 0;
  // Recorder control (worker) apart from the feeding of its sources
  // (streaming and host threads), which only takes the recorder's own lock.
  std::mutex recorderLock_;
  std::unique_ptr<Recorder> recorder_;
  class FrameCount {
   public:
    void add() {
      {
        std::lock_guard guard(lock_);
        ++count_;
      }
      changed_.notify_all();
    }
    void reset() {
      std::lock_guard guard(lock_);
      count_ = 0;
    }
    bool waitFor(std::uint64_t frames, std::chrono::milliseconds timeout) {
      std::unique_lock guard(lock_);
      return changed_.wait_for(guard, timeout, [&] { return count_ >= frames; });
    }

   private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
  };
  FrameCount recorded_;
  FrameCount decoded_;
  std::function<void(bool, const std::u16string&)> deviceSink_;
  struct Monitor;
  std::unique_ptr<Monitor> monitor_;
};

std::unique_ptr<VideoStack> makeGstVideoStack();
std::unique_ptr<AudioTerminal> makeGstAudioTerminal(AudioNetAgent* agent, std::int32_t a, std::int32_t b);

}  // namespace confvideo
