#pragma once
// The kit's decisions as plain classes without sockets or threads: they take
// the current time as an argument, so they are tested without sleeping. Each
// object is used by one thread at a time (the kit's I/O thread).
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "net/kit/timings.h"

namespace kit {

using SteadyTime = std::chrono::steady_clock::time_point;

// Delay before the next connection attempt.
class Backoff {
 public:
  explicit Backoff(const Timings& timings) : timings_(timings) {}
  // A connection attempt failed or an established link was lost.
  [[nodiscard]] Millis nextDelay();
  // The link proved healthy (it answered), or the caller wants the next
  // attempt to be prompt again. A link that merely came up is no proof: a
  // server that accepts and then sends garbage would be hammered.
  void reset() { failures_ = 0; }

 private:
  Timings timings_;
  int failures_ = 0;
};

// Heartbeats on one link: when to send the next one and when the link counts
// as half-open.
class HeartbeatPolicy {
 public:
  HeartbeatPolicy(Millis interval, Millis answerTimeout) : interval_(interval), answerTimeout_(answerTimeout) {}

  void linkUp(SteadyTime now);
  void heartbeatSent(SteadyTime now);
  // Any bytes arrived on the link.
  void received(SteadyTime now);
  // The client itself stopped reading the link (its callbacks lag behind) or
  // started again. Silence while it does not read proves nothing about the
  // link, so the half-open clock stands still and starts anew on resuming.
  void readingPaused(bool paused, SteadyTime now);

  enum class Action { Wait, SendHeartbeat, DropLink };
  [[nodiscard]] Action due(SteadyTime now) const;
  // The next time `due` can give something other than Wait.
  [[nodiscard]] SteadyTime nextCheck() const;

 private:
  Millis interval_;
  Millis answerTimeout_;
  SteadyTime nextHeartbeat_{};
  // The first heartbeat sent since anything last arrived; none while answered.
  std::optional<SteadyTime> unansweredSince_;
  bool readingPaused_ = false;
};

// Whether a task that got no answer, or whose link dropped, is tried again.
class TaskPolicy {
 public:
  explicit TaskPolicy(const Timings& timings) : timings_(timings) {}
  // `retries` and `answerTimeout` below 0 take the kit's values.
  [[nodiscard]] Millis answerTimeout(int taskTimeoutMs) const;
  [[nodiscard]] bool mayRetry(int triesSoFar, int taskRetries) const;

 private:
  Timings timings_;
};

// The wire carries a 16-bit sequence while task ids have 32 bits: each task in
// flight borrows a free sequence. 0 is reserved for pushes and 0xFFFF for the
// heartbeat, so at most 65534 tasks are in flight at once.
class SequenceTable {
 public:
  static constexpr uint16_t kPush = 0;
  static constexpr uint16_t kHeartbeat = 0xFFFF;
  static constexpr size_t kCapacity = 0xFFFE;

  // A free sequence bound to the task, or none when all are taken. Sequences
  // are handed out round-robin, so a late answer to a released one is unlikely
  // to meet a new task.
  [[nodiscard]] std::optional<uint16_t> acquire(uint32_t taskId);
  void release(uint16_t seq);
  [[nodiscard]] std::optional<uint32_t> taskOf(uint16_t seq) const;
  [[nodiscard]] size_t inUse() const { return bound_.size(); }
  void clear() { bound_.clear(); }

 private:
  std::unordered_map<uint16_t, uint32_t> bound_;
  uint16_t last_ = 0;
};

}  // namespace kit
