// The video stack and audio terminal under the media process: our own
// interfaces, with a GStreamer implementation and a recording fake for tests.
// Codec codes are the stack's (1 = H.264); the library translates them for
// the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "confvideo/confvideo.h"

namespace confvideo {

// Encoded frames of a capture or file channel, on a stack thread. `sample`
// answers kIidXMediaSample; `format` is a composed word with the stack's code.
class FrameSink {
 public:
  virtual void frameDelivered(IUnknownX* sample, std::int64_t time, std::uint32_t format) = 0;

 protected:
  ~FrameSink() = default;
};

// Audio of a file being played, on a stack thread.
class FileAudioSink {
 public:
  virtual void fileAudio(const std::uint8_t* data, std::int32_t length) = 0;

 protected:
  ~FileAudioSink() = default;
};

class VideoStack {
 public:
  virtual ~VideoStack() = default;
  // 0 on success.
  virtual int initialize() = 0;
  virtual void setDeviceChangeSink(std::function<void(bool arrived, const std::u16string& name)> sink) = 0;
  virtual int deviceCount() = 0;
  // 0 when `index` names a device.
  virtual int deviceName(int index, std::u16string* name) = 0;

  // Capture and file channels. Results of 0 are success unless said otherwise.
  virtual int allocateChannel(int* channel) = 0;
  virtual void releaseChannel(int channel) = 0;
  // After a failed channel call.
  virtual void recover() = 0;
  virtual int setDecoderFlag(int channel, std::uint8_t flag) = 0;
  virtual int setWindow(int channel, WindowId window) = 0;
  virtual void detachWindow(int channel) = 0;
  virtual void setCaptureFormat(int channel, std::int32_t width, std::int32_t height, std::int32_t frameRate,
                                std::int32_t formatFlag) = 0;
  virtual void play(int channel) = 0;
  virtual void pause(int channel) = 0;
  virtual void start(int channel) = 0;
  // The two halves of the stop sequence around a pause.
  virtual void stopBegin(int channel) = 0;
  virtual void stopEnd(int channel) = 0;
  virtual int bindDevice(int channel, const std::u16string& name) = 0;
  // The bound device's formats as (width, height).
  virtual std::vector<std::pair<std::int32_t, std::int32_t>> deviceFormats(int channel) = 0;
  virtual std::int32_t deviceProperty(int channel) = 0;
  virtual void setDeviceProperty(int channel, std::int32_t value) = 0;
  virtual std::u16string currentInput(int channel) = 0;
  // One of the bound device's own dialogs; `answer` tells whether it exists.
  virtual int deviceDialog(int channel, int which, std::uint8_t* answer) = 0;
  virtual std::u16string codecName(int index) = 0;
  virtual void chooseCodec(int channel, std::int32_t index, std::int32_t bitRate) = 0;
  virtual void setFrameSink(int channel, FrameSink* sink) = 0;
  // Inputs of every device (channel -1) or of one channel's device.
  virtual std::vector<std::u16string> inputs(int channel) = 0;
  virtual void selectInput(int channel, int mode, int index) = 0;
  virtual int openFile(int channel, const std::u16string& path, std::int32_t width, std::int32_t height,
                       std::int32_t frameRate, std::int32_t formatFlag, FileAudioSink* audio) = 0;
  virtual void filePlay(int channel) = 0;
  virtual void filePause(int channel) = 0;
  virtual void fileClose(int channel) = 0;
  virtual void fileStreams(int channel, bool* video, bool* audio) = 0;
  virtual std::int64_t fileLength(int channel) = 0;
  virtual void fileSeek(int channel, std::int32_t percent) = 0;
  virtual std::int64_t filePosition(int channel) = 0;
  virtual void applyOverlay(int channel, const std::int32_t record[9]) = 0;
  virtual void disableOverlay(int channel) = 0;
  virtual void applyCaption(int channel, int block, const CaptionBlock& caption) = 0;
  virtual void disableCaption(int channel, int block) = 0;

  // Render channels.
  virtual int allocateRenderChannel(int* channel) = 0;
  virtual void releaseRenderChannel(int channel) = 0;
  virtual void setRenderFormat(int channel, std::uint32_t format, std::uint8_t decoderFlag) = 0;
  virtual void setRenderWindow(int channel, WindowId window) = 0;
  virtual void stopRender(int channel) = 0;
  virtual void deliverRender(int channel, IXMediaSample* sample, std::int64_t time) = 0;
  // Still picture of a channel; empty when there is none.
  virtual std::vector<std::uint8_t> snapshot(int channel) = 0;
  virtual void displayValue(int channel, const std::int32_t record[4]) = 0;
  virtual void displayFlag(int channel, std::int32_t flag) = 0;
  virtual int joinVideoWall(int channel, std::int32_t a, std::int32_t b) = 0;
  virtual void leaveVideoWall(int channel) = 0;

  // Recorder; false when the stack has none.
  virtual bool hasRecorder() = 0;
  virtual void recorderSetPath(const std::u16string& path) = 0;
  virtual void recorderBegin() = 0;
  virtual void recorderEnd() = 0;
  virtual void recorderAddAudio(int a, int b) = 0;
  virtual void recorderRemoveAudio() = 0;
  virtual void recorderAddScreen(const std::int32_t region[7], int a, int b) = 0;
  virtual void recorderRemoveScreen() = 0;
  virtual void recorderAddWindow(const std::int32_t region[7], int a, int b) = 0;
  virtual void recorderRemoveWindow() = 0;
  virtual void recorderAddChannel(int channel, int flag) = 0;
  virtual void recorderRemoveChannel(int channel) = 0;
  // Audio the terminal hands over for the recording.
  virtual void recorderAudioInput(const void* a, const void* b) = 0;
};

// The audio terminal's callbacks into the media process.
class AudioNetAgent {
 public:
  virtual ~AudioNetAgent() = default;
  virtual int encodedAudio(const std::uint8_t* data, std::int32_t length, std::uint32_t timeMs,
                           std::int32_t stop, const std::uint64_t* mediaId) = 0;
  // p, q as the terminal passes them (pointers or plain values).
  virtual int levels(std::intptr_t p, std::intptr_t q) = 0;
  virtual int recorderAudio(const void* a, const void* b) = 0;
};

}  // namespace confvideo
