/*
 * Runs posted jobs one at a time on its own thread and totals their weights, overall and for the
 * current era. Closing an era moves waiting jobs to two older queues, so droppable leftovers yield
 * to other work while each kind keeps its order. One mutex guards queues, totals and hook; jobs
 * and hooks run with it released, so they can post again.
 */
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
    jobs_.push_back(Job{std::move(job), weight, droppable, era_});
    backlog_ += weight;
    eraBacklog_ += weight;
  }
  wake_.notify_one();
}

void OrderedWorker::closeEra() {
  std::lock_guard lock(mutex_);
  ++era_;
  eraBacklog_ = 0;
  for (Job& job : jobs_) (job.droppable ? pastDropped_ : pastKept_).push_back(std::move(job));
  jobs_.clear();
}

size_t OrderedWorker::backlog() const {
  std::lock_guard lock(mutex_);
  return backlog_;
}

size_t OrderedWorker::eraBacklog() const {
  std::lock_guard lock(mutex_);
  return eraBacklog_;
}

void OrderedWorker::whenBacklogAtMost(size_t weight, size_t eraWeight, std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    hookAt_ = weight;
    hookEraAt_ = eraWeight;
    hook_ = std::move(hook);
    if (!hookDue()) return;
    hook = std::move(hook_);
    // A moved-from std::function has an unspecified value, so it is cleared explicitly.
    hook_ = nullptr;
  }
  hook();
}

void OrderedWorker::dropDroppable() {
  std::deque<Job> dropped;  // destroyed outside the lock: a job's captures may be large
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    for (std::deque<Job>* queue : {&pastDropped_, &jobs_}) {
      for (auto it = queue->begin(); it != queue->end();) {
        if (!it->droppable) {
          ++it;
          continue;
        }
        backlog_ -= it->weight;
        if (it->era == era_) eraBacklog_ -= it->weight;
        dropped.push_back(std::move(*it));
        it = queue->erase(it);
      }
    }
    if (hookDue()) hook = std::move(hook_);
    hook_ = nullptr;
  }
  if (hook) hook();
}

// Needs the lock and a non-empty queue. A new droppable job at the front lets the older droppable
// ones go first; a kept one overtakes them.
OrderedWorker::Job OrderedWorker::takeNext() {
  std::deque<Job>* queue = &jobs_;
  if (!pastKept_.empty())
    queue = &pastKept_;
  else if (!pastDropped_.empty() && (jobs_.empty() || jobs_.front().droppable))
    queue = &pastDropped_;
  Job job = std::move(queue->front());
  queue->pop_front();
  return job;
}

// Runs after the job, so a running job still counts as backlog. If closeEra comes while a job of
// weight 5 runs, eraBacklog_ is already 0 and only backlog_ loses the 5.
void OrderedWorker::finished(const Job& job) {
  backlog_ -= job.weight;
  if (job.era == era_) eraBacklog_ -= job.weight;
}

void OrderedWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto waiting = [this] { return !jobs_.empty() || !pastKept_.empty() || !pastDropped_.empty(); };
    wake_.wait(lock, [&] { return stopping_ || waiting(); });
    // Stopping alone does not end the loop: jobs still queued run before the destructor's join
    // returns.
    if (!waiting()) return;  // stopping and drained
    Job job = takeNext();
    lock.unlock();
    qlog::runGuarded("kit callback", job.run);
    job.run = nullptr;  // its captures go before the backlog says they went
    lock.lock();
    finished(job);
    if (hookDue()) {
      std::function<void()> hook = std::move(hook_);
      hook_ = nullptr;
      lock.unlock();
      qlog::runGuarded("kit backlog hook", hook);
      lock.lock();
    }
  }
}

}  // namespace kit
