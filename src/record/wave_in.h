#pragma once
// Captures the default input device into memory on its own thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record/pulse_stream.h"
#include "record/wave.h"

namespace kxrecord {

class CWaveIn {
 public:
  // Captured sound is kept in blocks of this size.
  static constexpr size_t kBlockBytes = 4096;
  // The server hands captured sound over in pieces this small, so a stop
  // keeps what was recorded up to a few milliseconds before it.
  static constexpr size_t kPieceBytes = 256;

  // `maxBytes` caps a recording; capture ends by itself when it is reached.
  // `report` is called on the capture thread when the server fails mid-way.
  CWaveIn(ErrorReport report, size_t maxBytes);
  ~CWaveIn();
  CWaveIn(const CWaveIn&) = delete;
  CWaveIn& operator=(const CWaveIn&) = delete;

  // Caller thread. Opens the default input device and starts capturing into
  // an emptied sample list; on failure `error` holds the text for the user.
  [[nodiscard]] bool Record(const WaveFormat& format, std::string& error);
  // Caller thread. Ends the capture, keeping the partly filled last block,
  // and closes the device. Nothing when not capturing.
  void Stop();
  [[nodiscard]] bool isOpen() const { return stream_.isOpen(); }
  // Caller thread, after Stop: the samples captured, in order.
  [[nodiscard]] std::vector<uint8_t> MakeWave();
  // Any thread: waits until the running capture holds at least `bytes` (true)
  // or has ended by itself or `timeout` passed with fewer (false). Each piece
  // the server hands over is a notice, as each filled buffer is on a sound card.
  [[nodiscard]] bool waitCaptured(size_t bytes, std::chrono::milliseconds timeout);

 private:
  void run();  // capture thread
  void notice(size_t captured, bool ended);  // capture thread

  const ErrorReport report_;
  const size_t maxBytes_;
  PulseStream stream_;      // capture thread while it runs, else the caller's
  std::vector<uint8_t> samples_;  // likewise
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex progressMutex_;
  std::condition_variable progress_;
  size_t captured_ = 0;  // guarded by progressMutex_, like ended_
  bool ended_ = false;
};

}  // namespace kxrecord
