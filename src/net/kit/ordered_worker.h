#pragma once
// One thread that runs posted jobs one at a time in the order they were
// posted. A job that throws is logged and the next one runs. Jobs may carry a
// weight (the bytes they hold) so the poster can bound the backlog, and may be
// marked droppable so a backlog that no longer matters is not run.
#include <condition_variable>
#include <cstddef>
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
  // Any thread: the weight of the jobs waiting or running.
  [[nodiscard]] size_t backlog() const;
  // Any thread: `hook` runs once the backlog is at most `weight`: at once on
  // the caller's thread when it already is, else on the worker's thread after
  // the job that brought it there. A later call replaces an earlier hook.
  void whenBacklogAtMost(size_t weight, std::function<void()> hook);
  // Any thread: forgets every droppable job not yet started.
  void dropDroppable();
  [[nodiscard]] bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct Job {
    std::function<void()> run;
    size_t weight = 0;
    bool droppable = false;
  };
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  size_t backlog_ = 0;  // the waiting jobs' weight and the running one's
  size_t hookAt_ = 0;
  std::function<void()> hook_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kit
