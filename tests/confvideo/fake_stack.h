// A video stack and audio terminal that only record what they are asked.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "confvideo/hooks.h"

namespace confvideo_test {

class CallLog {
 public:
  void add(std::string call) {
    {
      std::lock_guard guard(lock_);
      calls_.push_back(std::move(call));
    }
    if (onChange) onChange();
  }
  std::function<void()> onChange;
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
  FakeStack(CallLog* log, int initResult) : log_(log), initResult_(initResult) {}
  int initialize() override { return initResult_; }
  void setDeviceChangeSink(std::function<void(bool, const std::u16string&)>) override {}
  int deviceCount() override { return 0; }
  int deviceName(int, std::u16string*) override { return 1; }
  int allocateRenderChannel(int* channel) override {
    *channel = next_++;
    log_->add("allocate " + std::to_string(*channel));
    return 0;
  }
  void releaseRenderChannel(int c) override { log_->add("release " + std::to_string(c)); }
  void setRenderFormat(int c, std::uint32_t format, std::uint8_t flag) override {
    char text[64];
    std::snprintf(text, sizeof text, "format %d %08x %u", c, format, flag);
    log_->add(text);
  }
  void setRenderWindow(int c, confvideo::WindowId w) override {
    log_->add("window " + std::to_string(c) + " " + std::to_string(w));
  }
  void stopRender(int c) override { log_->add("stop " + std::to_string(c)); }
  void deliverRender(int c, confvideo::IXMediaSample* sample, std::int64_t time) override {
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
  ~FakeStack() override { log_->add("stack released"); }

 private:
  CallLog* log_;
  int initResult_;
  int next_ = 0;
};

class FakeTerminal final : public confvideo::AudioTerminal {
 public:
  explicit FakeTerminal(CallLog* log) : log_(log) {}
  int open(std::int32_t, int, int, int, std::int32_t, std::int32_t) override { return 1; }
  void close() override { log_->add("audio close"); }
  void play(const std::int64_t*) override {}
  void setCodec(std::int32_t, std::int32_t) override {}
  void setting(int, std::int32_t) override {}
  void beginFileAudio() override {}
  void endFileAudio() override {}
  void writeFileAudio(const std::uint8_t*, std::int32_t) override {}
  void command(std::uint32_t message, std::uint64_t, std::int32_t value) override {
    log_->add("audio " + std::to_string(message) + " " + std::to_string(value));
  }
  int deviceCount(bool) override { return 0; }
  int deviceIndex(const std::u16string&, bool) override { return -1; }
  int deviceId(int, bool) override { return -1; }

 private:
  CallLog* log_;
};

}  // namespace confvideo_test
