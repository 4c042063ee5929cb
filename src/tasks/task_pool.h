#pragma once
// The pool of four worker threads on which every HTTP job of the client runs.
// Each worker has its own queue; a task runs on the worker it was given to,
// after the tasks queued there before it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// One job. Runs once on a worker thread and is deleted there afterwards.
class CTask {
 public:
  virtual ~CTask() = default;
  // Worker thread.
  virtual void run() = 0;
  // Any thread, while run() may be running: true when the task accepted the
  // request and is stopping itself. Only file transfers accept.
  virtual bool cancel(uint64_t key);

  // 0 unless the task is a message-file transfer (then its client id).
  [[nodiscard]] uint64_t key() const { return key_; }

 protected:
  uint64_t key_ = 0;
};

class CThreadPool {
 public:
  static constexpr int kWorkers = 4;

  CThreadPool() = default;
  // Stops the workers (see stop) and waits for the running tasks.
  virtual ~CThreadPool();
  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

  // Owner thread, once: starts the workers; 0.
  int start();
  // Any thread: each worker ends after the task it runs now; the tasks still
  // queued, and any pushed later, are deleted unrun. Does not wait.
  void stop();
  // Owner thread, after stop(): waits until every worker has ended.
  void join();
  // Any thread: queues the task on worker `index` (0 to kWorkers-1).
  void push(int index, std::unique_ptr<CTask> task);
  // Any thread: a queued task with this key is deleted unrun, a running one is
  // asked to stop. Nothing is remembered for later tasks. Key 0 (every task
  // that is not a transfer) is refused.
  void cancel(uint64_t key);

 private:
  struct TaskWorker {
    std::mutex lock;  // guards queue, current and stopping
    std::condition_variable signal;
    std::deque<std::unique_ptr<CTask>> queue;
    CTask* current = nullptr;
    bool stopping = false;
    std::thread thread;
  };
  static void work(TaskWorker& worker);

  TaskWorker workers_[kWorkers];
};
