/*
 * Decides when to reconnect, when a heartbeat is due, when a link is given up, whether a task is
 * retried and which wire sequence it borrows. Nothing here waits: the caller reports events with
 * the current time, then asks for a delay or an action. `due` and `nextCheck` work from the same
 * two deadlines, so a caller that sleeps until `nextCheck` finds something to do.
 */
#include "net/kit/policy.h"

#include <algorithm>

namespace kit {

// With the default timings the delays run 500, 1000, 1500, then 2000 ms up to the tenth failure,
// then 3000, 4500, 6750, 10125, 15187 and 20000 ms from there on.
Millis Backoff::nextDelay() {
  const int n = failures_++;
  if (n < timings_.promptRetries)
    return std::min(timings_.firstReconnectDelay * (n + 1), timings_.promptRetryDelayCap);
  Millis delay = timings_.promptRetryDelayCap;
  for (int i = timings_.promptRetries; i <= n && delay < timings_.maxReconnectDelay; ++i) delay = delay * 3 / 2;
  return std::min(delay, timings_.maxReconnectDelay);
}

void HeartbeatPolicy::linkUp(SteadyTime now) {
  nextHeartbeat_ = now + interval_;
  unansweredSince_.reset();
  readingPaused_ = false;
}

void HeartbeatPolicy::readingPaused(bool paused, SteadyTime now) {
  if (readingPaused_ && !paused && unansweredSince_) unansweredSince_ = now;
  readingPaused_ = paused;
}

void HeartbeatPolicy::heartbeatSent(SteadyTime now) {
  nextHeartbeat_ = now + interval_;
  // Only the first unanswered heartbeat starts the clock. If later ones moved it, an interval
  // shorter than the time-out would push the deadline away for good.
  if (!unansweredSince_) unansweredSince_ = now;
}

void HeartbeatPolicy::received(SteadyTime) { unansweredSince_.reset(); }

HeartbeatPolicy::Action HeartbeatPolicy::due(SteadyTime now) const {
  if (unansweredSince_ && !readingPaused_ && now >= *unansweredSince_ + answerTimeout_) return Action::DropLink;
  if (now >= nextHeartbeat_) return Action::SendHeartbeat;
  return Action::Wait;
}

SteadyTime HeartbeatPolicy::nextCheck() const {
  if (unansweredSince_ && !readingPaused_) return std::min(nextHeartbeat_, *unansweredSince_ + answerTimeout_);
  return nextHeartbeat_;
}

Millis TaskPolicy::answerTimeout(int taskTimeoutMs) const {
  return taskTimeoutMs >= 0 ? Millis(taskTimeoutMs) : timings_.taskAnswerTimeout;
}

bool TaskPolicy::mayRetry(int triesSoFar, int taskRetries) const {
  const int retries = taskRetries >= 0 ? taskRetries : timings_.taskRetries;
  // With 1 retry, one try so far allows another and two end the task.
  return triesSoFar <= retries;
}

std::optional<uint16_t> SequenceTable::acquire(uint32_t taskId) {
  // This check also keeps the loop below finite: with every usable sequence bound it would find no
  // free one.
  if (bound_.size() >= kCapacity) return std::nullopt;
  uint16_t seq = last_;
  do {
    seq = static_cast<uint16_t>(seq + 1);
  } while (seq == kPush || seq == kHeartbeat || bound_.count(seq));
  last_ = seq;
  bound_.emplace(seq, taskId);
  return seq;
}

void SequenceTable::release(uint16_t seq) { bound_.erase(seq); }

std::optional<uint32_t> SequenceTable::taskOf(uint16_t seq) const {
  const auto it = bound_.find(seq);
  if (it == bound_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kit
