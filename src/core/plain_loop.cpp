/*
 * Closures posted from any thread collect in a queue under the mutex, and the thread inside run()
 * takes them out in batches and runs them unlocked, so a closure may itself post. That same thread
 * fires the tick, whose fields have no lock.
 */
#include "core/plain_loop.h"

namespace core {

PlainLoop::~PlainLoop() {
  // Declared before the lock, so the dropped closures are destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(queue_);
}

void PlainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void PlainLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

void PlainLoop::startTicks(std::function<void()> tick) {
  tick_ = std::move(tick);
  nextTick_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
}

void PlainLoop::stopTicks() { tick_ = nullptr; }

size_t PlainLoop::runPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (auto& work : batch) work();
  return batch.size();
}

void PlainLoop::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return quit_ || !queue_.empty(); };
      if (tick_)
        wake_.wait_until(lock, nextTick_, ready);
      else
        wake_.wait(lock, ready);
      if (quit_) {
        quit_ = false;
        return;
      }
    }
    runPending();
    if (tick_ && std::chrono::steady_clock::now() >= nextTick_) {
      // Steps from the due time, not from now, so a tick running 30 ms late does not delay the
      // later ones.
      nextTick_ += std::chrono::milliseconds(1000);
      tick_();
    }
  }
}

}  // namespace core
