#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "ui/dui_window.h"
#include "ui/main_message_loop.h"

namespace {

// Runs the UI thread's loop until `done` or the time-out; false on time-out.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer check;  // wakes the loop to look; posted work runs in between
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  deadline.start(timeoutMs);
  check.start(1);
  if (!done()) loop.exec();
  return done();
}

TEST(TaskPost, PostsFromFourThreadsRunOnTheUiThreadInPerThreadOrder) {
  constexpr int kThreads = 4, kPerThread = 10000;
  auto* window = new CDuiWnd("PostTarget");
  const ui::Mailbox box = window->mailbox();
  QThread* ui = QThread::currentThread();
  std::vector<int> lastSeen(kThreads, -1);
  std::atomic<int> ran{0};
  int outOfOrder = 0, offThread = 0;

  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        (void)box->post([&, t, i] {
          if (QThread::currentThread() != ui) ++offThread;
          if (i != lastSeen[t] + 1) ++outOfOrder;
          lastSeen[t] = i;
          ++ran;
        });
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_TRUE(runUntil([&] { return ran.load() == kThreads * kPerThread; }));
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(offThread, 0);
  delete window;
}

// A long burst of posted work runs in slices: the thread's other events
// (here a timer due at once) get in before the burst is through.
TEST(TaskPost, ALongBurstLetsTheThreadsOtherEventsIn) {
  constexpr int kPosts = 40;
  auto* window = new CDuiWnd("PostTarget");
  const ui::Mailbox box = window->mailbox();
  int ran = 0, ranWhenTimerFired = -1;
  std::thread([&] {
    for (int i = 0; i < kPosts; ++i) {
      (void)box->post([&] {
        // Each closure holds the thread for longer than half a slice.
        const auto until = std::chrono::steady_clock::now() + ui::TaskMailbox::kSlice * 3 / 4;
        while (std::chrono::steady_clock::now() < until) {
        }
        ++ran;
      });
    }
  }).join();
  QTimer::singleShot(0, [&] { ranWhenTimerFired = ran; });
  EXPECT_TRUE(runUntil([&] { return ran == kPosts && ranWhenTimerFired >= 0; }));
  EXPECT_GE(ranWhenTimerFired, 0);
  EXPECT_LT(ranWhenTimerFired, kPosts);
  delete window;
}

TEST(TaskPost, PostToAClosedWindowIsDroppedAndFreed) {
  auto* window = new CDuiWnd("PostTarget");
  const ui::Mailbox box = window->mailbox();
  auto token = std::make_shared<int>(0);
  bool ran = false;
  // Queued while the window lives, then the window goes before the loop runs.
  std::thread([&] { EXPECT_TRUE(box->post([token, &ran] { ran = true; })); }).join();
  EXPECT_EQ(token.use_count(), 2);
  delete window;
  EXPECT_EQ(token.use_count(), 1);  // the queued closure was destroyed with the window
  // After the window is gone, posts are refused and their closures freed at once.
  std::thread([&] { EXPECT_FALSE(box->post([token, &ran] { ran = true; })); }).join();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);
}

TEST(TaskPost, AWindowThatClosesDropsTheWorkStillQueuedForIt) {
  auto* window = new CDuiWnd("PostTarget");
  window->show();
  const ui::Mailbox box = window->mailbox();
  int ran = 0;
  std::thread([&] {
    for (int i = 0; i < 100; ++i) (void)box->post([&] { ++ran; });
  }).join();
  window->Close();  // deletes itself once the loop gets to it
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(box->post([&] { ++ran; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
}

TEST(MainMessageLoop, RunsPostedTasksAndTicksUntilQuit) {
  EXPECT_EQ(client::MainMessageLoop::Get(), nullptr);
  {
    client::MainMessageLoopQt loop;
    EXPECT_EQ(client::MainMessageLoop::Get(), &loop);
    EXPECT_TRUE(loop.RunsTasksOnCurrentThread());
    std::vector<int> order;
    bool onUi = false;
    std::thread([&] {
      onUi = !loop.RunsTasksOnCurrentThread();
      for (int i = 0; i < 3; ++i) loop.PostTask([&order, i] { order.push_back(i); });
    }).join();
    // The UI-thread event manager on this loop: a one-shot event of one tick.
    UiEventManager events;
    ASSERT_EQ(events.start(loop), UiEventManager::kOk);
    int ran = 0;
    ASSERT_EQ(events.addLambda(1, false, [&] {
      ++ran;
      loop.Quit();
    }), UiEventManager::kOk);
    EXPECT_EQ(loop.Run(), 0);
    events.stop();
    EXPECT_TRUE(onUi);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ran, 1);
  }
  EXPECT_EQ(client::MainMessageLoop::Get(), nullptr);
}

// The measuring probe sees a stretch in which the UI thread was busy: the
// report after it names at least that long a gap.
TEST(UiGapProbe, ReportsAStretchTheUiThreadSpentBusy) {
  static constexpr int64_t kBusyMs = 300;
  std::vector<int64_t> gaps;
  client::UiGapProbe probe([&](int64_t gapMs, int64_t wallMs) {
    EXPECT_GT(wallMs, 0);
    gaps.push_back(gapMs);
  });
  QTimer::singleShot(50, [] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMs);
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  EXPECT_TRUE(runUntil([&] { return !gaps.empty() && gaps.back() >= kBusyMs; }));
  EXPECT_TRUE(runUntil([&] { return gaps.size() >= 2 && gaps.back() < kBusyMs; }))
      << "each report covers only the second before it";
}

TEST(UiGapProbe, ExistsOnlyWhenTheEnvironmentAsksForIt) {
  const char* before = std::getenv("QUORVEL_UI_GAPS");
  const std::string saved = before ? before : "";
  unsetenv("QUORVEL_UI_GAPS");
  EXPECT_EQ(client::UiGapProbe::fromEnvironment([](int64_t, int64_t) {}), nullptr);
  setenv("QUORVEL_UI_GAPS", "1", 1);
  EXPECT_NE(client::UiGapProbe::fromEnvironment([](int64_t, int64_t) {}), nullptr);
  if (before) setenv("QUORVEL_UI_GAPS", saved.c_str(), 1); else unsetenv("QUORVEL_UI_GAPS");
}

}  // namespace
