// The video stack and audio terminal under the media process: our own
// interfaces, with a GStreamer implementation and a recording fake for tests.
// Codec codes are the stack's (1 = H.264); the library translates them for
// the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "confvideo/confvideo.h"

namespace confvideo {

class VideoStack {
 public:
  virtual ~VideoStack() = default;
  // 0 on success.
  virtual int initialize() = 0;
  virtual void setDeviceChangeSink(std::function<void(bool arrived, const std::u16string& name)> sink) = 0;
  virtual int deviceCount() = 0;
  // 0 when `index` names a device.
  virtual int deviceName(int index, std::u16string* name) = 0;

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
};

// The audio terminal's callbacks into the media process.
class AudioNetAgent {
 public:
  virtual ~AudioNetAgent() = default;
  virtual int encodedAudio(const std::uint8_t* data, std::int32_t length, std::uint32_t timeMs,
                           std::int32_t stop, const std::uint64_t* mediaId) = 0;
  // p, q as the terminal passes them (pointers or plain values).
  virtual int levels(std::intptr_t p, std::intptr_t q) = 0;
};

}  // namespace confvideo
