// Bit rate over the last ten seconds, fed per frame and read once a second.
#pragma once

#include <cstdint>
#include <mutex>

namespace confvideo {

class BitRateMeter {
 public:
  void add(std::int32_t bytes, std::int64_t time) {
    std::lock_guard guard(lock_);
    bits_ += static_cast<std::int64_t>(bytes) * 8;
    lastTime_ = time;
  }
  // Bits per second averaged over the ten slots, taken before the newest
  // second enters them.
  std::int32_t tick() {
    std::lock_guard guard(lock_);
    std::int64_t sum = 0;
    for (const std::int64_t slot : slots_) sum += slot;
    slots_[ticks_ % 10] = bits_;
    bits_ = 0;
    ++ticks_;
    return static_cast<std::int32_t>(sum / 10);
  }

 private:
  std::mutex lock_;
  std::int64_t slots_[10] = {};
  std::int64_t bits_ = 0;
  std::uint64_t ticks_ = 0;
  std::int64_t lastTime_ = 0;
};

}  // namespace confvideo
