// What the library's core takes from its surroundings: the video stack, the
// audio terminal and the worker's one-second timer. The shared library uses
// the real ones; tests link the core directly and put in fakes.
#pragma once

#include <functional>
#include <memory>

#include "confvideo/video_stack.h"

namespace confvideo {

class AudioTerminal {
 public:
  virtual ~AudioTerminal() = default;
  // Non-zero when audio started.
  virtual int open(std::int32_t mode, int inputId, int outputId, int one, std::int32_t a, std::int32_t b) = 0;
  virtual void close() = 0;
  virtual void play(const std::int64_t values[7]) = 0;
  virtual void setCodec(std::int32_t code, std::int32_t flags) = 0;
  virtual void setting(int which, std::int32_t value) = 0;
  virtual void beginFileAudio() = 0;
  virtual void endFileAudio() = 0;
  virtual void writeFileAudio(const std::uint8_t* data, std::int32_t length) = 0;
  // The commands of the media interface's audio slots, by message id.
  virtual void command(std::uint32_t message, std::uint64_t mediaId, std::int32_t value) = 0;
  virtual int deviceCount(bool input) = 0;
  virtual int deviceIndex(const std::u16string& name, bool input) = 0;
  virtual int deviceId(int index, bool input) = 0;
  virtual std::u16string deviceName(int index, bool input) = 0;
  virtual void fileAudioFlag(std::uint8_t flag) = 0;
  // Asked for before an open when the settings carry 0x800.
  virtual void prepareOpen() = 0;
  // The three values and the state flags that GetAudioInfo reports.
  virtual void info(std::int32_t values[3]) = 0;
  virtual std::int32_t stateFlags() = 0;
};

struct MediaHooks {
  std::function<std::unique_ptr<VideoStack>()> makeStack;
  std::function<std::unique_ptr<AudioTerminal>(AudioNetAgent* agent, std::int32_t a, std::int32_t b)> makeTerminal;
  // When set, the worker's timer does not run by itself: tickNow() fires it.
  bool manualTimer = false;
};

// Replaces the hooks for media processes started afterwards.
void setMediaHooks(MediaHooks hooks);
MediaHooks mediaHooks();

}  // namespace confvideo
