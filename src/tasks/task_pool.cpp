#include "tasks/task_pool.h"

#include <algorithm>

#include "log/log.h"

bool CTask::cancel(uint64_t) { return false; }

CThreadPool::~CThreadPool() {
  stop();
  join();
}

void CThreadPool::join() {
  for (auto& w : workers_)
    if (w.thread.joinable()) w.thread.join();
}

void CThreadPool::stop() {
  for (auto& w : workers_) {
    std::lock_guard<std::mutex> lock(w.lock);
    w.stopping = true;
    w.signal.notify_one();
  }
}

int CThreadPool::start() {
  for (auto& w : workers_) w.thread = std::thread([&w] { work(w); });
  return 0;
}

void CThreadPool::push(int index, std::unique_ptr<CTask> task) {
  TaskWorker& w = workers_[index % kWorkers];
  std::lock_guard<std::mutex> lock(w.lock);
  w.queue.push_back(std::move(task));
  w.signal.notify_one();
}

void CThreadPool::cancel(uint64_t key) {
  if (key == 0) return;
  for (auto& w : workers_) {
    std::deque<std::unique_ptr<CTask>> removed;
    {
      // The worker clears `current` under this lock before it deletes the
      // task, so a task reached here is alive for the whole cancel() call.
      std::lock_guard<std::mutex> lock(w.lock);
      if (w.current && w.current->key() == key) (void)w.current->cancel(key);
      auto keep = std::stable_partition(w.queue.begin(), w.queue.end(),
                                        [key](const std::unique_ptr<CTask>& t) { return t->key() != key; });
      std::move(keep, w.queue.end(), std::back_inserter(removed));
      w.queue.erase(keep, w.queue.end());
    }
    // Deleted outside the lock: a task's destructor may be slow.
  }
}

void CThreadPool::work(TaskWorker& w) {
  for (;;) {
    std::unique_ptr<CTask> task;
    {
      std::unique_lock<std::mutex> lock(w.lock);
      w.signal.wait(lock, [&] { return w.stopping || !w.queue.empty(); });
      if (w.stopping) break;
      task = std::move(w.queue.front());
      w.queue.pop_front();
      w.current = task.get();
    }
    qlog::runGuarded("pool task", [&] { task->run(); });  // a task's failure never ends its worker
    {
      std::lock_guard<std::mutex> lock(w.lock);
      w.current = nullptr;
    }
  }
  std::deque<std::unique_ptr<CTask>> left;
  {
    std::lock_guard<std::mutex> lock(w.lock);
    left.swap(w.queue);
  }
}
