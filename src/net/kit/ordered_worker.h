#pragma once
// One thread that runs posted jobs one at a time in the order they were
// posted. A job that throws is logged and the next one runs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kit {

class OrderedWorker {
 public:
  OrderedWorker();
  // Runs the jobs already posted, then ends the thread. Not from the worker's own thread.
  ~OrderedWorker();
  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;

  // Any thread.
  void post(std::function<void()> job);
  [[nodiscard]] bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kit
