#include "net/kit/ordered_worker.h"

#include "log/log.h"

namespace kit {

OrderedWorker::OrderedWorker() : thread_([this] { run(); }) {}

OrderedWorker::~OrderedWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void OrderedWorker::post(std::function<void()> job, size_t weight, bool droppable) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(job), weight, droppable});
    backlog_ += weight;
  }
  wake_.notify_one();
}

size_t OrderedWorker::backlog() const {
  std::lock_guard lock(mutex_);
  return backlog_;
}

void OrderedWorker::whenBacklogAtMost(size_t weight, std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (backlog_ > weight) {
      hookAt_ = weight;
      hook_ = std::move(hook);
      return;
    }
    hook_ = nullptr;
  }
  hook();
}

void OrderedWorker::dropDroppable() {
  std::deque<Job> dropped;  // destroyed outside the lock: a job's captures may be large
  {
    std::lock_guard lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (!it->droppable) {
        ++it;
        continue;
      }
      backlog_ -= it->weight;
      dropped.push_back(std::move(*it));
      it = jobs_.erase(it);
    }
  }
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (hook_ && backlog_ <= hookAt_) hook = std::move(hook_);
    hook_ = nullptr;
  }
  if (hook) hook();
}

void OrderedWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping and drained
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    qlog::runGuarded("kit callback", job.run);
    job.run = nullptr;  // its captures go before the backlog says they went
    lock.lock();
    backlog_ -= job.weight;
    if (hook_ && backlog_ <= hookAt_) {
      std::function<void()> hook = std::move(hook_);
      hook_ = nullptr;
      lock.unlock();
      qlog::runGuarded("kit backlog hook", hook);
      lock.lock();
    }
  }
}

}  // namespace kit
