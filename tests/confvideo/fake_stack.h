// A video stack and audio terminal that only record what they are asked.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "confvideo/hooks.h"

namespace confvideo_test {

// Stands in for the video stack and the audio terminal, answering with fixed values and writing
// most requests as short text lines into one shared log. Tests compare these lines whole, so their
// wording and number format are part of what the tests rely on. The process registers its sinks on
// the fake stack, and the emit functions and deviceChanged() then play the stack's threads by
// calling those sinks. A sink is fetched under the lock and called after the lock is released. The
// log is borrowed by both fakes and must outlive them, as the stack writes to it even while being
// destroyed.
class CallLog {
 public:
  void add(std::string call) {
    {
      std::lock_guard guard(lock_);
      calls_.push_back(std::move(call));
    }
    // Called after the lock is released, because a callback that reads calls() would otherwise
    // deadlock on the same mutex.
    if (onChange) onChange();
  }
  // Read without the lock, so it has to be set before other threads begin to log. The fixture does
  // this before it makes the stack.
  std::function<void()> onChange;
  // Returns a copy, so a test can search it while other threads go on adding.
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
};

class FakeStack final : public confvideo::VideoStack {
 public:
  // initialize() returns initResult as it is, which lets a test choose how the start of the stack
  // turns out.
  FakeStack(CallLog* log, int initResult) : log_(log), initResult_(initResult) {}
  int initialize() override { return initResult_; }
  void setDeviceChangeSink(std::function<void(bool, const std::u16string&)> sink) override {
    std::lock_guard guard(lock_);
    deviceSink_ = std::move(sink);
  }
  int deviceCount() override { return 2; }
  int deviceName(int index, std::u16string* name) override {
    // An index outside 0 to 1 is refused and leaves *name untouched.
    if (index < 0 || index > 1) return 1;
    *name = index == 0 ? u"cam0" : u"cam1";
    return 0;
  }
  // What a stack thread would do.
  void deviceChanged(bool arrived, const std::u16string& name) {
    // A copy of the sink keeps the callable alive during the call even if setDeviceChangeSink()
    // replaces it meanwhile.
    std::function<void(bool, const std::u16string&)> sink;
    {
      std::lock_guard guard(lock_);
      sink = deviceSink_;
    }
    if (sink) sink(arrived, name);
  }
  // Delivers one encoded frame of `channel` as its stack thread would.
  bool emitFrame(int channel, std::int32_t length, std::int64_t time, std::uint32_t format);
  // Does nothing until openFile() has supplied a sink. There is one sink for the whole stack, so
  // the file opened last receives the audio.
  void emitFileAudio(const std::uint8_t* data, std::int32_t length) {
    confvideo::FileAudioSink* sink = nullptr;
    {
      std::lock_guard guard(lock_);
      sink = fileAudio_;
    }
    if (sink != nullptr) sink->fileAudio(data, length);
  }

  // Numbers start at 0, are never reused, and come from the same counter as render channels: a
  // capture channel followed by a render channel gets 0 and 1.
  int allocateChannel(int* channel) override {
    *channel = next_++;
    log_->add("open " + std::to_string(*channel));
    return 0;
  }
  void releaseChannel(int c) override {
    {
      std::lock_guard guard(lock_);
      // After this, emitFrame() returns false for the channel instead of calling a sink that may
      // be gone.
      sinks_.erase(c);
    }
    log_->add("close " + std::to_string(c));
  }
  void recover() override { log_->add("recover"); }
  int setDecoderFlag(int c, std::uint8_t f) override {
    log_->add("decoder " + std::to_string(c) + " " + std::to_string(f));
    return 0;
  }
  int setWindow(int c, confvideo::WindowId w) override {
    // Logged as "preview", while setRenderWindow() logs "window", so the two kinds of channel can
    // be told apart.
    log_->add("preview " + std::to_string(c) + " " + std::to_string(w));
    return 0;
  }
  void detachWindow(int c) override { log_->add("detach " + std::to_string(c)); }
  void setCaptureFormat(int c, std::int32_t w, std::int32_t h, std::int32_t fps, std::int32_t) override {
    // Gives for example "capture format 0 640x480@15". The last argument is not logged.
    log_->add("capture format " + std::to_string(c) + " " + std::to_string(w) + "x" + std::to_string(h) + "@" +
              std::to_string(fps));
  }
  void play(int c) override { log_->add("play " + std::to_string(c)); }
  void pause(int c) override { log_->add("pause " + std::to_string(c)); }
  void start(int c) override { log_->add("start " + std::to_string(c)); }
  // Neither half of the stop is logged, so a test can't count stops of a capture channel by them.
  void stopBegin(int) override {}
  void stopEnd(int) override {}
  // "missing" is a camera that is not there.
  int bindDevice(int c, const std::u16string& name) override {
    // Logged before the answer is known, so a failed bind leaves a line as well.
    log_->add("bind " + std::to_string(c));
    return name == u"missing" ? 1 : 0;
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> deviceFormats(int) override { return {{640, 480}, {320, 240}}; }
  std::int32_t deviceProperty(int) override { return 7; }
  void setDeviceProperty(int c, std::int32_t v) override {
    log_->add("property " + std::to_string(c) + " " + std::to_string(v));
  }
  std::u16string currentInput(int) override { return u"in0"; }
  int deviceDialog(int, int, std::uint8_t* answer) override {
    *answer = 0;
    return 0;
  }
  std::u16string codecName(int) override { return u"H.264"; }
  void chooseCodec(int c, std::int32_t index, std::int32_t rate) override {
    log_->add("codec " + std::to_string(c) + " " + std::to_string(index) + " " + std::to_string(rate));
  }
  void setFrameSink(int c, confvideo::FrameSink* sink) override {
    std::lock_guard guard(lock_);
    // Replaces an earlier sink of the channel. The pointer is not owned, and a null one counts as
    // no sink in emitFrame().
    sinks_[c] = sink;
  }
  std::vector<std::u16string> inputs(int) override { return {u"in0", u"in1"}; }
  void selectInput(int c, int mode, int index) override {
    log_->add("input " + std::to_string(c) + " " + std::to_string(mode) + " " + std::to_string(index));
  }
  // The path tells what the file holds: "av" both, "v" video, "a" audio,
  // anything else nothing.
  int openFile(int c, const std::u16string& path, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
               confvideo::FileAudioSink* audio) override {
    std::lock_guard guard(lock_);
    // The path is kept for fileStreams(). Opening succeeds for every path, so a file with nothing
    // to play is only found out by asking for its streams.
    files_[c] = path;
    fileAudio_ = audio;
    return 0;
  }
  void filePlay(int c) override { log_->add("file play " + std::to_string(c)); }
  void filePause(int c) override { log_->add("file pause " + std::to_string(c)); }
  void fileClose(int c) override { log_->add("file close " + std::to_string(c)); }
  void fileStreams(int c, bool* video, bool* audio) override {
    std::lock_guard guard(lock_);
    // A channel that was never opened gets an empty path here, which matches none of the names and
    // so reports neither stream.
    const std::u16string& path = files_[c];
    *video = path == u"av" || path == u"v";
    *audio = path == u"av" || path == u"a";
  }
  // This value reappears as the 5000 in the file length event.
  std::int64_t fileLength(int) override { return 5000; }
  void fileSeek(int c, std::int32_t percent) override {
    log_->add("seek " + std::to_string(c) + " " + std::to_string(percent));
  }
  std::int64_t filePosition(int) override { return 2500; }
  void applyOverlay(int c, const std::int32_t*) override { log_->add("overlay " + std::to_string(c)); }
  void disableOverlay(int) override {}
  void applyCaption(int c, int block, const confvideo::CaptionBlock&) override {
    log_->add("caption " + std::to_string(c) + " " + std::to_string(block));
  }
  void disableCaption(int, int) override {}
  int allocateRenderChannel(int* channel) override {
    *channel = next_++;
    log_->add("allocate " + std::to_string(*channel));
    return 0;
  }
  // Render channels log "release", capture channels "close".
  void releaseRenderChannel(int c) override { log_->add("release " + std::to_string(c)); }
  void setRenderFormat(int c, std::uint32_t format, std::uint8_t flag) override {
    char text[64];
    // The format is printed as eight lower-case hex digits: channel 1 with 0x2801E063 and flag 0
    // gives "format 1 2801e063 0". The longest possible line fits well within 64 bytes.
    std::snprintf(text, sizeof text, "format %d %08x %u", c, format, flag);
    log_->add(text);
  }
  void setRenderWindow(int c, confvideo::WindowId w) override {
    log_->add("window " + std::to_string(c) + " " + std::to_string(w));
  }
  void stopRender(int c) override { log_->add("stop " + std::to_string(c)); }
  void deliverRender(int c, confvideo::IXMediaSample* sample, std::int64_t time) override {
    // Only the length and the time are recorded; the sample is neither read nor kept.
    log_->add("deliver " + std::to_string(c) + " " + std::to_string(sample->GetActualDataLength()) + " " +
              std::to_string(time));
  }
  std::vector<std::uint8_t> snapshot(int) override { return {1, 2, 3}; }
  void displayValue(int, const std::int32_t*) override {}
  void displayFlag(int, std::int32_t) override {}
  int joinVideoWall(int, std::int32_t, std::int32_t) override { return 0; }
  void leaveVideoWall(int) override {}
  bool hasRecorder() override { return true; }
  void recorderSetPath(const std::u16string&) override { log_->add("rec path"); }
  void recorderBegin() override { log_->add("rec begin"); }
  void recorderEnd() override { log_->add("rec end"); }
  void recorderAddAudio(int, int) override { log_->add("rec audio"); }
  void recorderRemoveAudio() override { log_->add("rec -audio"); }
  void recorderAddScreen(const std::int32_t*, int, int) override { log_->add("rec screen"); }
  void recorderRemoveScreen() override { log_->add("rec -screen"); }
  void recorderAddWindow(const std::int32_t*, int, int) override { log_->add("rec window"); }
  void recorderRemoveWindow() override { log_->add("rec -window"); }
  void recorderAddChannel(int c, int) override { log_->add("rec channel " + std::to_string(c)); }
  void recorderRemoveChannel(int c) override { log_->add("rec -channel " + std::to_string(c)); }
  void recorderAudioInput(const void*, const void*) override { log_->add("rec audio input"); }
  // Lets a test see in the log when the process gave up its stack.
  ~FakeStack() override { log_->add("stack released"); }

 private:
  CallLog* log_;
  int initResult_;
  // Atomic because channels are numbered without taking lock_.
  std::atomic<int> next_{0};
  // Guards the sinks, the file paths and the file audio pointer below. It is not held while a sink
  // runs or a line is logged.
  std::mutex lock_;
  std::function<void(bool, const std::u16string&)> deviceSink_;
  std::map<int, confvideo::FrameSink*> sinks_;
  std::map<int, std::u16string> files_;
  confvideo::FileAudioSink* fileAudio_ = nullptr;
};

// An encoded frame as a stack hands it over.
class FrameSample final : public confvideo::IXMediaSample {
 public:
  explicit FrameSample(std::int32_t length) : length_(length) {}
  // A refused interface sets *out to null. No reference is counted, in line with the fixed answers
  // of AddRef() and Release().
  confvideo::HResult QueryInterface(const confvideo::Guid& iid, void** out) override {
    *out = iid == confvideo::kIidXMediaSample || iid == confvideo::kIidUnknown ? this : nullptr;
    return *out != nullptr ? confvideo::kOk : confvideo::kNoInterface;
  }
  // The counts are constants, since the sample lives on the stack of emitFrame(). A receiver must
  // not keep the pointer after frameDelivered() returns, whatever it adds here.
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  // There are no bytes behind the sample, so only its length may be used.
  std::uint8_t* GetPointer() override { return nullptr; }
  std::int32_t GetSize() override { return length_; }
  std::int32_t GetActualDataLength() override { return length_; }
  void GetTime(std::int64_t*, std::int64_t*) override {}

 private:
  std::int32_t length_;
};

inline bool FakeStack::emitFrame(int channel, std::int32_t length, std::int64_t time, std::uint32_t format) {
  confvideo::FrameSink* sink = nullptr;
  {
    std::lock_guard guard(lock_);
    // find() adds no entry for an unknown channel, as the index operator would.
    const auto it = sinks_.find(channel);
    if (it != sinks_.end()) sink = it->second;
  }
  if (sink == nullptr) return false;
  FrameSample sample(length);
  // Runs on the caller's thread without the lock, so the sink may call back into the stack.
  sink->frameDelivered(&sample, time, format);
  return true;
}

class FakeTerminal final : public confvideo::AudioTerminal {
 public:
  explicit FakeTerminal(CallLog* log) : log_(log) {}
  // Only the input index decides the result: -1, the answer for an unknown microphone, gives 0 and
  // another index gives 1. This is the reverse of the stack's calls, where 0 means success.
  int open(std::int32_t, int in, int out, int, std::int32_t, std::int32_t) override {
    log_->add("audio open " + std::to_string(in) + " " + std::to_string(out));
    return in == -1 ? 0 : 1;
  }
  void close() override { log_->add("audio close"); }
  void play(const std::int64_t*) override {}
  void setCodec(std::int32_t, std::int32_t) override {}
  void setting(int, std::int32_t) override {}
  void beginFileAudio() override { log_->add("file audio begin"); }
  void endFileAudio() override { log_->add("file audio end"); }
  void writeFileAudio(const std::uint8_t*, std::int32_t length) override {
    log_->add("file audio " + std::to_string(length));
  }
  void command(std::uint32_t message, std::uint64_t, std::int32_t value) override {
    log_->add("audio " + std::to_string(message) + " " + std::to_string(value));
  }
  int deviceCount(bool) override { return 2; }
  int deviceIndex(const std::u16string& name, bool) override {
    // Reads as a chain: index 1 for mic1 or speaker1, index 0 for mic0 or speaker0, otherwise -1.
    // The direction is not looked at.
    return name == u"mic1" || name == u"speaker1" ? 1 : name == u"mic0" || name == u"speaker0" ? 0 : -1;
  }
  // The two ranges keep inputs and outputs apart: microphone 1 is 101 and speaker 1 is 201.
  int deviceId(int index, bool input) override { return input ? 100 + index : 200 + index; }
  std::u16string deviceName(int index, bool input) override {
    // Adds one digit to the word, so the index must lie between 0 and 9. Index 1 as input gives
    // "mic1".
    return (input ? u"mic" : u"speaker") + std::u16string(1, static_cast<char16_t>(u'0' + index));
  }
  void fileAudioFlag(std::uint8_t flag) override { log_->add("file audio flag " + std::to_string(flag)); }
  void prepareOpen() override { log_->add("audio prepare"); }
  void info(std::int32_t values[3]) override {
    // Three different values, so that a mix-up between the fields filled from them would show.
    values[0] = 11;
    values[1] = 12;
    values[2] = 13;
  }
  std::int32_t stateFlags() override { return 0x7; }

 private:
  CallLog* log_;
};

}  // namespace confvideo_test
