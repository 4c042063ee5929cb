#pragma once
// The sound server connection behind the wave devices: one PulseAudio simple
// stream on the default source or sink (PulseAudio and PipeWire both serve
// it). A stream is used by one thread at a time; the owner hands it to its
// capture or playback thread and takes it back after joining that thread.
#include <pulse/simple.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "record/wave.h"

namespace kxrecord {

// Hands a failure text on to the user (see IKXRecordModule's error callback).
using ErrorReport = std::function<void(const std::string& text)>;

// The text shown when no sound device can take a format.
inline constexpr char kNoDeviceText[] = "not found wav device!";

class PulseStream {
 public:
  enum class Direction { Capture, Playback };

  // Opens a stream in `format` on the default device. On failure the stream
  // is closed and `error` holds the text for the user.
  // `fragmentBytes`: how much the server hands over (capture) or keeps queued
  // (playback) at a time.
  [[nodiscard]] bool open(Direction direction, const WaveFormat& format, size_t fragmentBytes, std::string& error);
  void close() { stream_.reset(); }
  [[nodiscard]] bool isOpen() const { return stream_ != nullptr; }

  // Blocking reads and writes of exactly `bytes`; false with `error` set when
  // the server fails or goes away.
  [[nodiscard]] bool read(void* data, size_t bytes, std::string& error);
  [[nodiscard]] bool write(const void* data, size_t bytes, std::string& error);

 private:
  struct Closer {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
  };
  std::unique_ptr<pa_simple, Closer> stream_;
};

}  // namespace kxrecord
