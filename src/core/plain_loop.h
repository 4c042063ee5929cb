#pragma once
// The UI-thread loop of tests and headless tools: a queue of closures and a
// 1000 ms tick on the thread that calls run().
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/ui_events.h"

namespace core {

class PlainLoop final : public IUiLoop {
 public:
  ~PlainLoop() override;

  // Any thread.
  void post(std::function<void()> work) override;
  void quit();

  // Loop thread.
  void startTicks(std::function<void()> tick) override;
  void stopTicks() override;
  // Runs posted work and ticks until quit().
  void run();
  // Runs the work posted so far (not what that work posts); returns how many ran.
  size_t runPending();

 private:
  std::mutex mutex_;  // guards the queue and the flag
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::function<void()> tick_;  // loop thread only
  std::chrono::steady_clock::time_point nextTick_;
};

}  // namespace core
