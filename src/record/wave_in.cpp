/*
 * Captures sound on a thread that appends blocks to a buffer until it is stopped, the stream fails
 * or the cap is reached. Record opens the stream before starting the thread and Stop joins the
 * thread before closing it, so stream and samples need no lock. Progress travels separately, as a
 * count and an end flag under a mutex.
 */
#include "record/wave_in.h"

#include <algorithm>

#include "log/log.h"

namespace kxrecord {

CWaveIn::CWaveIn(ErrorReport report, size_t maxBytes) : report_(std::move(report)), maxBytes_(maxBytes) {}

CWaveIn::~CWaveIn() { Stop(); }

bool CWaveIn::Record(const WaveFormat& format, std::string& error) {
  Stop();
  samples_.clear();
  if (!stream_.open(PulseStream::Direction::Capture, format, kPieceBytes, error)) return false;
  // Clears the last capture's count and end flag before the thread starts; otherwise waitCaptured
  // could answer from old values.
  notice(0, false);
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void CWaveIn::Stop() {
  stop_ = true;
  // A thread that ended by itself is still joinable and is collected here too.
  if (thread_.joinable()) thread_.join();
  stream_.close();
}

std::vector<uint8_t> CWaveIn::MakeWave() { return std::move(samples_); }

bool CWaveIn::waitCaptured(size_t bytes, std::chrono::milliseconds timeout) {
  std::unique_lock lock(progressMutex_);
  progress_.wait_for(lock, timeout, [&] { return captured_ >= bytes || ended_; });
  return captured_ >= bytes;
}

void CWaveIn::notice(size_t captured, bool ended) {
  {
    std::lock_guard lock(progressMutex_);
    captured_ = captured;
    ended_ = ended;
  }
  progress_.notify_all();
}

void CWaveIn::run() {
  std::string error;
  bool failed = false;
  // With a cap of 5000 bytes the second block is 904: three pieces of 256 and one of 136.
  while (!stop_ && !failed && samples_.size() < maxBytes_) {
    // One block, piece by piece; a stop or a failure keeps what was filled.
    const size_t blockBytes = std::min(kBlockBytes, maxBytes_ - samples_.size());
    size_t filled = 0;
    uint8_t block[kBlockBytes];
    while (filled < blockBytes && !stop_) {
      const size_t piece = std::min(kPieceBytes, blockBytes - filled);
      if (!stream_.read(block + filled, piece, error)) {
        failed = true;
        break;
      }
      filled += piece;
      notice(samples_.size() + filled, false);
    }
    samples_.insert(samples_.end(), block, block + filled);
  }
  notice(samples_.size(), true);
  if (failed) {
    report_(error);
  } else if (!stop_) {
    QLOG_INFO("recording reached its cap of %_ bytes", maxBytes_);
  }
}

}  // namespace kxrecord
