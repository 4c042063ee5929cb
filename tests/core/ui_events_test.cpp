#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "core/plain_loop.h"
#include "core/ui_events.h"

namespace {

// A loop the test drives by hand: ticks are calls of onTimer, posts wait in a queue.
class HandLoop final : public core::IUiLoop {
 public:
  void post(std::function<void()> work) override { plain.post(std::move(work)); }
  void startTicks(std::function<void()>) override { ++ticksStarted; }
  void stopTicks() override { ++ticksStopped; }
  core::PlainLoop plain;
  int ticksStarted = 0;
  int ticksStopped = 0;
};

// Records the ticks at which it ran and whether it was released.
struct Probe final : module::ITimerEvent {
  std::vector<int>* runs;
  int* now;
  int* released;
  bool throwPtr = false;
  imcore::Exception* caught = nullptr;
  Probe(std::vector<int>* r, int* n, int* rel) : runs(r), now(n), released(rel) {}
  void run() override {
    runs->push_back(*now);
    if (throwPtr) throw new imcore::Exception("boom");
  }
  void onException(imcore::Exception* e) override {
    delete caught;
    caught = e;
  }
  void release() override {
    ++*released;
    delete caught;
    delete this;
  }
};

struct Fixture : ::testing::Test {
  HandLoop loop;
  UiEventManager manager;
  int now = 0;
  int released = 0;
  void SetUp() override { ASSERT_EQ(manager.start(loop), UiEventManager::kOk); }
  void TearDown() override { manager.stop(); }
  Probe* probe(std::vector<int>& runs) { return new Probe(&runs, &now, &released); }
  void tickTo(int t) {
    while (now < t) {
      ++now;
      manager.onTimer();
    }
  }
};

TEST_F(Fixture, TickTable) {
  struct Row {
    unsigned period;
    bool repeat;
    std::vector<int> runs;  // ticks at which the event runs within 35 ticks
  };
  const Row rows[] = {
      {1, false, {1}},
      {1, true, {}},  // filled below: every tick
      {10, true, {10, 20, 30}},
      {30, true, {30}},
      {30, false, {30}},
      {10, false, {10}},
  };
  std::vector<std::vector<int>> got(std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i)
    ASSERT_EQ(manager.addEvent(probe(got[i]), rows[i].period, rows[i].repeat), UiEventManager::kOk);
  tickTo(35);
  for (size_t i = 0; i < std::size(rows); ++i) {
    std::vector<int> want = rows[i].runs;
    if (rows[i].period == 1 && rows[i].repeat)
      for (int t = 1; t <= 35; ++t) want.push_back(t);
    EXPECT_EQ(got[i], want) << "row " << i;
  }
  EXPECT_EQ(released, 3);  // the three one-shots
  EXPECT_EQ(manager.size(), 3u);
  manager.clear();
  EXPECT_EQ(released, 6);
  EXPECT_EQ(manager.size(), 0u);
  tickTo(70);
  EXPECT_EQ(got[2].size(), 3u);  // nothing runs after clear
}

TEST_F(Fixture, ReRegistrationRestartsTheCountAndKeepsThePlace) {
  std::vector<int> a, b, order;
  Probe* pa = probe(a);
  manager.addEvent(pa, 10, true);
  manager.addLambda(5, true, [&] { order.push_back(2); });
  tickTo(6);
  manager.addEvent(pa, 4, false);  // now one-shot, 4 ticks from tick 6
  tickTo(9);
  EXPECT_EQ(a, std::vector<int>{});
  tickTo(10);
  EXPECT_EQ(a, std::vector<int>{10});
  EXPECT_EQ(released, 1);
  EXPECT_EQ(manager.size(), 1u);
}

TEST_F(Fixture, RefusesNullAndOutOfRangePeriods) {
  std::vector<int> runs;
  EXPECT_EQ(manager.addEvent(nullptr, 1, false), UiEventManager::kNullEvent);
  EXPECT_EQ(manager.addEvent(probe(runs), 1001, true), UiEventManager::kBadPeriod);
  EXPECT_EQ(released, 1);  // refused events are released, never run
  module::ITimerEvent* created = reinterpret_cast<module::ITimerEvent*>(1);
  EXPECT_EQ(manager.addLambda(5000, true, [] {}, &created), UiEventManager::kBadPeriod);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(manager.addEvent(probe(runs), 1000, false), UiEventManager::kOk);
  tickTo(1000);
  EXPECT_EQ(runs, std::vector<int>{1000});
}

TEST_F(Fixture, PostedEventsRunOnceAtTheNextTurnAndMayAddEvents) {
  std::vector<int> runs;
  int inner = 0;
  manager.addLambda(0, false, [&] { manager.addLambda(1, false, [&] { ++inner; }); });
  manager.addEvent(probe(runs), 0, false);
  EXPECT_EQ(runs.size(), 0u);
  EXPECT_EQ(loop.plain.runPending(), 2u);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(released, 1);
  tickTo(1);
  EXPECT_EQ(inner, 1);
}

TEST_F(Fixture, TickedEventsMayAddEventsAndClearWithoutDeadlock) {
  int ran = 0;
  manager.addLambda(1, true, [&] {
    ++ran;
    manager.addLambda(1, false, [&] { ran += 100; });
  });
  tickTo(1);
  EXPECT_EQ(ran, 1);
  tickTo(2);
  EXPECT_EQ(ran, 102);
  // An event clearing the manager releases the others only after the tick, and they do not run.
  std::vector<int> later, once;
  manager.clear();
  manager.addLambda(1, true, [&] { manager.clear(); });
  manager.addEvent(probe(later), 1, true);
  manager.addEvent(probe(once), 1, false);  // a one-shot due in the same tick
  tickTo(3);
  EXPECT_TRUE(later.empty());
  EXPECT_TRUE(once.empty());
  EXPECT_EQ(released, 2);
  EXPECT_EQ(manager.size(), 0u);
}

TEST_F(Fixture, ExceptionsStayInTheManager) {
  std::vector<int> runs;
  Probe* p = probe(runs);
  p->throwPtr = true;
  manager.addEvent(p, 2, true);
  tickTo(4);
  EXPECT_EQ(runs, (std::vector<int>{2, 4}));  // the repeating event stays registered
  ASSERT_NE(p->caught, nullptr);
  EXPECT_EQ(p->caught->message(), "boom");
  // An empty closure throws std::bad_function_call: one-shot released, repeating kept.
  manager.addLambda(1, false, nullptr);
  manager.addLambda(1, true, nullptr);
  tickTo(5);
  EXPECT_EQ(manager.size(), 2u);
}

TEST(UiEventManager, BeforeStartAndAfterStop) {
  UiEventManager manager;
  auto loop = std::make_unique<HandLoop>();
  int ran = 0, now = 0, released = 0;
  std::vector<int> runs;
  manager.addLambda(0, false, [&] { ++ran; });  // a one-shot added before start runs at start
  manager.addEvent(new Probe(&runs, &now, &released), 3, true);
  ASSERT_EQ(manager.start(*loop), UiEventManager::kOk);
  EXPECT_EQ(manager.start(*loop), UiEventManager::kOk);
  EXPECT_EQ(loop->ticksStarted, 1);
  loop->plain.runPending();
  EXPECT_EQ(ran, 1);
  manager.addEvent(new Probe(&runs, &now, &released), 0, false);
  manager.stop();
  EXPECT_EQ(loop->ticksStopped, 1);
  EXPECT_EQ(released, 1);  // the registered one
  manager.onTimer();
  loop.reset();  // the loop goes away with a post unrun: released, not run
  EXPECT_EQ(released, 2);
  manager.addEvent(new Probe(&runs, &now, &released), 0, false);  // waits for a start that never comes
  manager.stop();
  EXPECT_EQ(released, 3);
  EXPECT_TRUE(runs.empty());
}

TEST(UiEventManager, ManyThreadsAddEventsEachRunsAndIsReleasedOnce) {
  constexpr int kThreads = 8, kPerThread = 10000;
  UiEventManager manager;
  HandLoop loop;
  ASSERT_EQ(manager.start(loop), UiEventManager::kOk);
  std::atomic<int> runs{0}, releases{0};
  struct Counted final : module::IEvent {
    std::atomic<int>* runs;
    std::atomic<int>* releases;
    int ranHere = 0;
    void run() override {
      ++ranHere;
      ++*runs;
    }
    void onException(imcore::Exception* e) override { delete e; }
    void release() override {
      EXPECT_EQ(ranHere, 1);
      ++*releases;
      delete this;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto* e = new Counted;
        e->runs = &runs;
        e->releases = &releases;
        manager.addEvent(e, (i + t) % 3, false);  // posts and one-shots of 1 and 2 ticks
      }
    });
  // The UI thread keeps ticking and pumping while the others add; every event is due within two ticks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (runs < kThreads * kPerThread && std::chrono::steady_clock::now() < deadline) {
    manager.onTimer();
    loop.plain.runPending();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), kThreads * kPerThread);
  EXPECT_EQ(releases.load(), kThreads * kPerThread);
  manager.stop();
}

// Other threads post while the UI loop shuts down: once stop() has returned,
// no post reaches the loop any more (it is destroyed right after).
TEST(UiEventManager, NoPostReachesTheLoopAfterStop) {
  struct ShutLoop final : core::IUiLoop {
    void post(std::function<void()>) override {
      std::this_thread::yield();  // gives a stop() that does not wait for this post its chance
      if (gone) ++late;
    }
    void startTicks(std::function<void()>) override {}
    void stopTicks() override {}
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};
  };
  struct Dropped final : module::IEvent {
    void run() override {}
    void onException(imcore::Exception* e) override { delete e; }
    void release() override { delete this; }
  };
  UiEventManager manager;
  ShutLoop loop;
  // Every post yields while the manager's lock is held, so on a loaded
  // machine each costs a time slice: enough rounds to meet the race, few
  // enough to end.
  for (int round = 0; round < 50; ++round) {
    loop.gone = false;
    ASSERT_EQ(manager.start(loop), UiEventManager::kOk);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
      posters.emplace_back([&] {
        for (int i = 0; i < 50; ++i) manager.addEvent(new Dropped, 0, false);  // period 0: a post
      });
    manager.stop();
    loop.gone = true;
    for (auto& t : posters) t.join();
  }
  EXPECT_EQ(loop.late.load(), 0);
}

TEST(PlainLoop, RunsPostsFromOtherThreadsUntilQuit) {
  core::PlainLoop loop;
  std::promise<std::thread::id> ranOn;
  std::thread other([&] {
    loop.post([&] { ranOn.set_value(std::this_thread::get_id()); });
    loop.post([&] { loop.quit(); });
  });
  loop.run();
  other.join();
  auto f = ranOn.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), std::this_thread::get_id());
}

}  // namespace
