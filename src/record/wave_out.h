#pragma once
// Plays one sound on the default output device from its own thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "record/pulse_stream.h"
#include "record/wave.h"

namespace kxrecord {

class CWaveOut {
 public:
  // The sound goes to the server in chunks of this size, at most three queued.
  static constexpr size_t kChunkBytes = 4096;
  static constexpr size_t kQueuedChunks = 3;

  // `report` is called on the playback thread when the server fails mid-way.
  explicit CWaveOut(ErrorReport report);
  ~CWaveOut();
  CWaveOut(const CWaveOut&) = delete;
  CWaveOut& operator=(const CWaveOut&) = delete;

  // Caller thread. Opens the default output device in the wave's format and
  // starts playing it; returns once the playback thread is under way. On
  // failure `error` holds the text for the user.
  [[nodiscard]] bool Play(const CWave& wave, std::string& error);
  // Caller thread. Drops what is still queued and closes the device, whether
  // the sound is playing or has ended. Nothing when no device is open.
  void Stop();
  [[nodiscard]] bool isOpen() const { return stream_.isOpen(); }

 private:
  void run();  // playback thread

  const ErrorReport report_;
  PulseStream stream_;  // playback thread while it runs, else the caller's
  CWave wave_;          // likewise
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kxrecord
