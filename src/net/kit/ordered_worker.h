#pragma once
// One thread that runs posted jobs one at a time in the order they were
// posted. A job that throws is logged and the next one runs. Jobs may carry a
// weight (the bytes they hold) so the poster can bound the backlog, and may be
// marked droppable so a backlog that no longer matters is not run.
//
// The poster may close an era (a link that dropped): the droppable jobs of
// that era still waiting then yield to every job that is not droppable, so
// news of the present never waits behind a backlog of bulk from the past.
// Jobs that are not droppable keep their order among themselves, droppable
// ones among themselves, and the current era keeps its whole order.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kit {

class OrderedWorker {
 public:
  OrderedWorker();
  // Runs the jobs already posted (droppable ones too, unless dropped first),
  // then ends the thread. Not from the worker's own thread.
  ~OrderedWorker();
  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;

  // Any thread.
  void post(std::function<void()> job) { post(std::move(job), 0, false); }
  void post(std::function<void()> job, size_t weight, bool droppable);
  // Any thread: the jobs posted so far belong to the past era.
  void closeEra();
  // Any thread: the weight of the jobs waiting or running, all of them or
  // those posted since the era last closed.
  [[nodiscard]] size_t backlog() const;
  [[nodiscard]] size_t eraBacklog() const;
  // Any thread: `hook` runs once the backlog is at most `weight` and the
  // era's at most `eraWeight`: at once on the caller's thread when they
  // already are, else on the worker's thread after the job that brought them
  // there. A later call replaces an earlier hook.
  void whenBacklogAtMost(size_t weight, size_t eraWeight, std::function<void()> hook);
  // Any thread: forgets every droppable job not yet started.
  void dropDroppable();
  [[nodiscard]] bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct Job {
    std::function<void()> run;
    size_t weight = 0;
    bool droppable = false;
    uint64_t era = 0;
  };
  void run();
  Job takeNext();
  void finished(const Job& job);
  [[nodiscard]] bool hookDue() const { return hook_ && backlog_ <= hookAt_ && eraBacklog_ <= hookEraAt_; }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;        // posted in the current era
  std::deque<Job> pastKept_;    // posted before the era last closed, not droppable
  std::deque<Job> pastDropped_;  // posted before the era last closed, droppable
  uint64_t era_ = 0;
  size_t backlog_ = 0;     // the waiting jobs' weight and the running one's
  size_t eraBacklog_ = 0;  // the same for the current era
  size_t hookAt_ = 0;
  size_t hookEraAt_ = 0;
  std::function<void()> hook_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kit
