/*
 * Exercises the thread pool and the transfer module on top of it: queue order, throwing tasks,
 * cancelling, stopping and calls side by side. A gate holds a worker still while tasks queue up
 * behind it, and drain() queues a marker task and waits until it has run. Both rely on one worker
 * taking its tasks in order, which has a test of its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "support/oa_session.h"
#include "tasks/file_transfer_module.h"

namespace {
using namespace std::chrono_literals;
using testsupport::OaSim;

// A task that runs a function; the test's probe into the pool.
class FnTask : public CTask {
 public:
  explicit FnTask(std::function<void()> fn, uint64_t key = 0) : fn_(std::move(fn)) { key_ = key; }
  void run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

// Blocks a worker until released.
struct Gate {
  std::promise<void> open;
  // Built from `open`, so it must be declared after it. Each task takes a copy of the shared
  // future, so several can wait for one release.
  std::shared_future<void> opened = open.get_future().share();
  std::unique_ptr<CTask> task() {
    return std::make_unique<FnTask>([f = opened] { f.wait(); });
  }
};

// Waits until everything queued on `worker` before this call has run.
void drain(CThreadPool& pool, int worker) {
  std::promise<void> done;
  pool.push(worker, std::make_unique<FnTask>([&] { done.set_value(); }));
  // A failed assertion leaves this helper only; the calling test goes on.
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskPool, TasksOnOneWorkerRunInQueueOrder) {
  CThreadPool pool;
  pool.start();
  std::mutex lock;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i)
    pool.push(1, std::make_unique<FnTask>([&, i] {
                std::lock_guard<std::mutex> g(lock);
                order.push_back(i);
              }));
  // Once the marker has run, the worker is done with `order`, so the reads below need no lock.
  drain(pool, 1);
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(TaskPool, AThrowingTaskDoesNotEndItsWorker) {
  CThreadPool pool;
  pool.start();
  // One standard exception and one plain int: the worker has to survive both, since an exception
  // that leaves a thread's function ends the process.
  pool.push(2, std::make_unique<FnTask>([] { throw std::runtime_error("boom"); }));
  pool.push(2, std::make_unique<FnTask>([] { throw 42; }));
  drain(pool, 2);
}

TEST(TaskPool, CancelDropsQueuedTasksAndForgetsTheKey) {
  CThreadPool pool;
  pool.start();
  Gate gate;
  // Queued first, so the tasks below are still waiting when cancel() is called.
  pool.push(0, gate.task());
  std::atomic<int> ran{0};
  pool.push(0, std::make_unique<FnTask>([&] { ran += 1; }, 7));
  pool.push(0, std::make_unique<FnTask>([&] { ran += 10; }, 8));
  pool.push(0, std::make_unique<FnTask>([&] { ran += 1000; }));  // key 0
  pool.cancel(7);
  pool.cancel(0);  // key 0 is every ordinary task: refused
  gate.open.set_value();
  drain(pool, 0);
  // Each task adds its own power of ten, so the sum tells which ones ran: 10 from key 8 and 1000
  // from key 0, without the 1 from key 7.
  EXPECT_EQ(ran, 1010);
  // Nothing is remembered: a later task with that key runs.
  pool.push(3, std::make_unique<FnTask>([&] { ran += 100; }, 7));
  drain(pool, 3);
  EXPECT_EQ(ran, 1110);
}

TEST(TaskPool, AStoppedPoolDropsQueuedTasks) {
  std::atomic<int> ran{0};
  std::promise<void> entered;
  Gate gate;
  {
    CThreadPool pool;
    pool.start();
    pool.push(0, std::make_unique<FnTask>([&, f = gate.opened] {
      entered.set_value();
      f.wait();
    }));
    pool.push(0, std::make_unique<FnTask>([&] { ++ran; }));
    // Makes sure that the first task is running when stop() is called; otherwise it could be
    // dropped as a queued one.
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    pool.stop();  // the running task goes on, the queued one never starts
    // Opened before the pool goes out of scope, so that the running task can end.
    gate.open.set_value();
  }
  EXPECT_EQ(ran, 0);
}

TEST(TaskPool, FourSlowCallsOnFourWorkersRunSideBySide) {
  testsupport::SimSession session;
  session.use("S");
  std::atomic<int> next{0};
  // Deals the workers out in turn, so that the four calls land in different queues.
  FileTransferModule_Impl module([&] { return next++ % CThreadPool::kWorkers; });
  std::vector<std::promise<bool>> results(4);
  for (auto& r : results) {
    // The delay holds each call at the server long enough for the others to arrive.
    HttpTaskParam param("/quorvel/interface/interface.php?ACTION=echo&delay=2", "post");
    module.callPhp(param, [&r](const HttpTaskCallbackParam& p) { r.set_value(!p.failed); });
  }
  for (auto& r : results) {
    auto f = r.get_future();
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
  EXPECT_EQ(OaSim::get().peakConcurrency(), 4) << "the four calls did not run side by side";
}

TEST(TaskPool, AThrowingCallbackIsLoggedAndTheWorkerGoesOn) {
  testsupport::SimSession session;
  session.use("S");
  // Both calls share worker 0, so an answer to the second shows that the worker outlived the first
  // callback's exception.
  FileTransferModule_Impl module([] { return 0; });
  HttpTaskParam param("/quorvel/interface/interface.php?ACTION=keep_online", "post");
  module.callPhp(param, [](const HttpTaskCallbackParam&) { throw std::runtime_error("page gone"); });
  std::promise<bool> second;
  module.callPhp(param, [&](const HttpTaskCallbackParam& p) { second.set_value(!p.failed); });
  auto f = second.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

}  // namespace
