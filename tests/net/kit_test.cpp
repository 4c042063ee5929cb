// The kit against the simulated message server: the quick cases.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "net/kit_fixture.h"
#include "support/log_capture.h"

namespace testsupport {
namespace {

using KitTest = KitFixture;

TEST_F(KitTest, TasksGetTheirOwnAnswersAndOneEndReportEach) {
  sim->ok("answer 2100 echo");
  connect();
  for (uint32_t id = 1; id <= 50; ++id) kit->startTask(task(id));
  ASSERT_TRUE(transport.waitFor([&] { return transport.ends.size() == 50; }));
  std::lock_guard lock(transport.mutex);
  for (uint32_t id = 1; id <= 50; ++id) {
    EXPECT_EQ(transport.answers[id], "task-" + std::to_string(id));
    EXPECT_TRUE(ended(id, kit::kTaskOk)) << id;
  }
  ASSERT_GE(transport.statuses.size(), 2u);
  EXPECT_EQ(transport.statuses[0].status, kit::kLinkConnecting);
  EXPECT_EQ(transport.statuses[1].status, kit::kLinkConnected);
}

TEST_F(KitTest, SendOnlyTasksEndAfterSendingWithoutDecode) {
  sim->ok("answer 2104 echo");  // an answer the kit must not hand on
  connect();
  kit::Task t = task(7, 2104);
  t.send_only = true;
  kit->startTask(t);
  ASSERT_TRUE(transport.waitFor([&] { return ended(7, kit::kTaskOk); }));
  sim->ok("wait-frames 2104 1 5000");
  sim->ok("answer 2100 echo");
  kit->startTask(task(8, 2100));  // a barrier: its answer comes after any answer to 7
  ASSERT_TRUE(transport.waitFor([&] { return ended(8, kit::kTaskOk); }));
  std::lock_guard lock(transport.mutex);
  EXPECT_FALSE(transport.answers.count(7));
  EXPECT_EQ(transport.ends.size(), 2u);
}

TEST_F(KitTest, NeedsAuthTasksWaitUntilAuthed) {
  connect();
  transport.onDecode = [&](uint32_t id, const std::string&) {
    if (id == 2) transport.authed = true;  // the login answer
  };
  kit->startTask(task(1, 2100, /*needAuth=*/true));
  kit->startTask(task(2, 2002));
  sim->ok("wait-frames 2002 1 5000");
  // Task 1 was queued first: had it not been held, it would be on the wire before the login.
  EXPECT_TRUE(sim->frames(2100).empty());
  const auto login = sim->frames(2002);
  ASSERT_EQ(login.size(), 1u);
  sim->ok("frame 2003 " + std::to_string(login[0].seq) + " -");
  sim->ok("wait-frames 2100 1 5000");
  EXPECT_EQ(sim->frames(2100)[0].bodyHex, "7461736b2d31");  // "task-1"
}

TEST_F(KitTest, ClearTasksDropsQueuedAndRunningTasksWithoutEndReports) {
  sim->ok("answer 2100 none");
  connect();
  kit->startTask(task(1, 2100));  // sent, never answered
  for (uint32_t id = 2; id <= 5; ++id) kit->startTask(task(id, 2100, /*needAuth=*/true));  // held
  sim->ok("wait-frames 2100 1 5000");
  kit->clearTasks();
  transport.authed = true;
  sim->ok("answer 2107 echo");
  kit->startTask(task(6, 2107));  // started after the clear: runs normally
  ASSERT_TRUE(transport.waitFor([&] { return ended(6, kit::kTaskOk); }));
  std::lock_guard lock(transport.mutex);
  ASSERT_EQ(transport.ends.size(), 1u);
  EXPECT_EQ(transport.ends[0].taskid, 6u);
  EXPECT_EQ(sim->frames(2100).size(), 1u);
}

TEST_F(KitTest, UnansweredTaskIsSentOnceMoreThenTimesOut) {
  sim->ok("answer 2100 none");
  connect();
  kit::Task t = task(3);
  t.total_timeout = 300;
  kit->startTask(t);
  ASSERT_TRUE(transport.waitFor([&] { return ended(3, kit::kTaskTimeout); }));
  const auto sent = sim->frames(2100);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].seq, sent[1].seq);
  EXPECT_EQ(sent[0].bodyHex, sent[1].bodyHex);
}

TEST_F(KitTest, FailedEncodeEndsTheTask) {
  connect();
  transport.failEncode = [](uint32_t id) { return id == 4; };
  kit->startTask(task(4));
  ASSERT_TRUE(transport.waitFor([&] { return ended(4, kit::kTaskEncodeFailed); }));
}

TEST_F(KitTest, PushesArriveWithTaskIdZero) {
  connect();
  sim->ok("push 2300 0801");
  ASSERT_TRUE(transport.waitFor([&] { return transport.pushes.size() == 1; }));
  std::lock_guard lock(transport.mutex);
  EXPECT_EQ(transport.pushes[0].cmd, 2300u);
  EXPECT_EQ(transport.pushes[0].taskid, 0u);
  EXPECT_EQ(transport.pushes[0].body, "\x08\x01");
}

TEST_F(KitTest, SplitAndCoalescedFramesAreCutWhole) {
  connect();
  const std::string body(3000, 'q');
  sim->ok("hold");
  for (int i = 0; i < 3; ++i) sim->ok("frame 2104 0 " + hexArg(body));
  sim->ok("flush split=997");  // pieces that cut through headers and bodies
  ASSERT_TRUE(transport.waitFor([&] { return transport.pushes.size() == 3; }));
  sim->ok("hold");
  for (int i = 0; i < 4; ++i) sim->ok("frame 2107 0 " + hexArg("abc"));
  sim->ok("frame 2107 0 -");
  sim->ok("flush");  // five frames in one write
  ASSERT_TRUE(transport.waitFor([&] { return transport.pushes.size() == 8; }));
  std::lock_guard lock(transport.mutex);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(transport.pushes[i].body, body);
  for (int i = 3; i < 7; ++i) EXPECT_EQ(transport.pushes[i].body, "abc");
  EXPECT_EQ(transport.pushes[7].body, "");
  EXPECT_EQ(transport.countStatus(kit::kLinkLost), 0);
}

TEST_F(KitTest, BadStreamsDropTheLinkAndItIsMadeAgain) {
  const std::vector<std::string> badFrames = {
      "frame 2300 0 - version=2",        // another version
      "frame 2300 0 - total=15",         // shorter than its header
      "frame 2300 0 - total=1048577",    // above 1 MiB
      "frame 2300 0 - total=4294967295"  // would need 4 GiB
  };
  connect();
  int links = 1;
  for (const std::string& bad : badFrames) {
    sim->ok(bad);
    ++links;
    ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkConnected) >= links; }, 15s)) << bad;
    {
      std::lock_guard lock(transport.mutex);
      EXPECT_EQ(transport.countStatus(kit::kLinkLost), links - 1) << bad;
    }
    sim->ok("wait-connections " + std::to_string(links) + " 5000");
    sim->ok("wait-open 1 5000");
  }
  std::lock_guard lock(transport.mutex);
  EXPECT_TRUE(transport.pushes.empty());
}

TEST_F(KitTest, TaskOnADroppedLinkIsSentAgainOnTheNextOne) {
  sim->ok("answer 2100 none");
  connect();
  kit->startTask(task(9));
  sim->ok("wait-frames 2100 1 5000");
  sim->ok("answer 2100 echo");
  sim->ok("drop");
  ASSERT_TRUE(transport.waitFor([&] { return ended(9, kit::kTaskOk); }, 15s));
  const auto sent = sim->frames(2100);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].link, sent[1].link);
}

TEST_F(KitTest, NetworkChangeMakesANewLink) {
  connect();
  kit->onNetworkChange();
  ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkConnected) >= 2; }));
  sim->ok("wait-connections 2 5000");
}

TEST_F(KitTest, DestroyClosesTheLinkAndDropsTasks) {
  sim->ok("answer 2100 none");
  connect();
  kit->startTask(task(1));
  sim->ok("wait-frames 2100 1 5000");
  kit->onDestroy();
  sim->ok("wait-open 0 5000");
  // Barrier: the kit's callback thread has run everything the destroy caused.
  sim->ok("answer 2107 echo");
  kit->makesureLongLinkConnected();
  kit->startTask(task(2, 2107));
  ASSERT_TRUE(transport.waitFor([&] { return ended(2, kit::kTaskOk); }));
  std::lock_guard lock(transport.mutex);
  EXPECT_EQ(transport.ends.size(), 1u);
  EXPECT_EQ(sim->frames(2100).size(), 1u);
}

// Holds the client's callback thread inside the first push until opened.
class PushGate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    if (entered_++ != 0) return;
    opened_.notify_all();
    opened_.wait(lock, [&] { return open_; });
  }
  // Until the callback thread is held inside.
  void waitEntered() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return entered_ > 0; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int entered_ = 0;
  bool open_ = false;
};

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A server (or anyone on the path) streaming pushes at a client whose push
// handler is slow: the kit stops reading instead of queueing without limit,
// the quiet link is not taken for a half-open one meanwhile, and everything
// arrives once the client catches up.
TEST_F(KitTest, APushFloodAtASlowClientKeepsMemoryBounded) {
  timings.heartbeatAnswerTimeout = 300ms;
  timings.callbackBacklogBytes = size_t{8} << 20;
  remake(timings, 100);
  PushGate gate;
  transport.beforePush = [&] { gate.enter(); };
  transport.keepPushes = false;
  connect();
  const long before = residentKb();
  constexpr int kPushes = 800;  // 250 KB each: 200 MB in all
  sim->ok("flood 2300 " + std::to_string(kPushes) + " size=250000");
  std::string status;
  sim->command("wait-flood " + std::to_string(kPushes) + " 2000", &status);
  EXPECT_EQ(status.rfind("err timeout", 0), 0u) << "the client kept reading: " << status;
  const long grown = residentKb() - before;
  EXPECT_LT(grown, 64 * 1024) << "KB";
  gate.open();
  sim->ok("wait-flood " + std::to_string(kPushes) + " 120000");
  ASSERT_TRUE(transport.waitFor([&] { return transport.pushCount == kPushes; }, 120s)) << transport.pushCount;
  std::lock_guard lock(transport.mutex);
  EXPECT_EQ(transport.countStatus(kit::kLinkLost), 0);
}

// onDestroy drops the pushes still queued for the client instead of
// delivering them, and destroying the kit then does not run that backlog.
TEST_F(KitTest, NoPushIsDeliveredAfterOnDestroy) {
  PushGate gate;
  std::atomic<bool> destroyed{false};
  std::atomic<int> afterDestroy{0};
  transport.beforePush = [&] {
    if (destroyed) ++afterDestroy;
    gate.enter();
  };
  transport.keepPushes = false;
  connect();
  constexpr int kPushes = 100000;
  sim->ok("flood 2300 " + std::to_string(kPushes) + " size=16");
  sim->ok("wait-flood " + std::to_string(kPushes) + " 60000");
  destroyed = true;  // the callback thread waits in the first push: none starts before onDestroy
  kit->onDestroy();
  gate.open();
  kit.reset();
  EXPECT_EQ(afterDestroy, 0);
  EXPECT_EQ(transport.pushCount, 1u);
}

// Whatever the test's end, the callback thread is let go before the kit is
// destroyed, and that before the gate it may wait in.
struct LetGo {
  PushGate& gate;
  std::unique_ptr<kit::NetworkKit>& kit;
  ~LetGo() {
    gate.open();
    kit.reset();
  }
};

bool waitForLog(const LogCapture& log, const std::string& line) {
  const auto until = Clock::now() + 30s;
  while (log.text().find(line) == std::string::npos) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The link drops while a push handler holds the callback thread: the kit
// connects again meanwhile, since connecting never waits for the client's
// callbacks; the reports follow, in order, once the thread is free.
TEST_F(KitTest, ALinkThatDropsWhileACallbackHoldsTheThreadIsMadeAgainMeanwhile) {
  PushGate gate;
  LetGo letGo{gate, kit};
  transport.beforePush = [&] { gate.enter(); };
  transport.keepPushes = false;
  connect();
  sim->ok("flood 2300 20 size=16");
  sim->ok("wait-flood 20 10000");
  gate.waitEntered();
  sim->ok("drop");
  sim->ok("wait-connections 2 15000");
  sim->ok("wait-open 1 5000");
  gate.open();
  ASSERT_TRUE(transport.waitFor([&] { return transport.connectedHeard == 2 && transport.pushCount == 20; }));
  std::lock_guard lock(transport.mutex);
  std::vector<int> statuses;
  for (const auto& s : transport.statuses) statuses.push_back(s.status);
  EXPECT_EQ(statuses, (std::vector<int>{kit::kLinkConnecting, kit::kLinkConnected, kit::kLinkLost,
                                        kit::kLinkConnecting, kit::kLinkConnected}));
}

// A burst the client is slow to take fills the backlog to its bound, and the
// link drops. The next link logs in (two round trips, each started from a
// callback as a client's key exchange and login are) before a quarter of
// that backlog is handled; the backlog still arrives whole, and before any
// push of the new link.
TEST_F(KitTest, ANewLinkLogsInWithoutWaitingForTheBacklogOfTheDroppedOne) {
  constexpr size_t kPushSize = 1000;
  timings.callbackBacklogBytes = size_t{1} << 20;
  timings.firstReconnectDelay = 1ms;
  LogCapture log;
  remake(timings, 100);  // quick heartbeats: the drop of a link not being read shows on a write
  sim->ok("answer 2100 echo");
  PushGate gate;
  LetGo letGo{gate, kit};
  transport.beforePush = [&] {
    gate.enter();
    std::this_thread::sleep_for(5ms);  // a client storing each message on its own
  };
  transport.afterStatus = [&](int status) {
    if (status == kit::kLinkConnected && transport.connectedHeard == 2) kit->startTask(task(1));
  };
  transport.afterEnd = [&](uint32_t id) {
    if (id == 1) kit->startTask(task(2));
  };
  connect();
  sim->ok("flood 2300 20000 size=" + std::to_string(kPushSize));
  ASSERT_TRUE(waitForLog(log, "long link: reading paused"));
  // At least this many wait: the kit stops reading only past the bound.
  const size_t waiting = timings.callbackBacklogBytes / (kPushSize + 256);
  sim->ok("drop");
  sim->ok("wait-connections 2 30000");  // made again while the callback thread is still held
  gate.open();
  ASSERT_TRUE(transport.waitFor([&] { return ended(2, kit::kTaskOk); }, 60s));
  {
    std::lock_guard lock(transport.mutex);
    const auto login =
        std::find_if(transport.ends.begin(), transport.ends.end(), [](const auto& e) { return e.taskid == 2; });
    EXPECT_LT(login->pushesBefore, waiting / 4);
  }
  sim->ok("push 2301 " + hexArg("new"));
  ASSERT_TRUE(transport.waitFor(
      [&] { return !transport.pushes.empty() && transport.pushes.back().cmd == 2301; }, 60s));
  std::lock_guard lock(transport.mutex);
  EXPECT_GT(transport.pushes.size(), waiting);
  for (size_t i = 0; i + 1 < transport.pushes.size(); ++i) ASSERT_EQ(transport.pushes[i].cmd, 2300u) << i;
}

// A server that takes the connection and then sends garbage does not get a
// new connection every half second: only an answer proves a link healthy,
// so the back-off keeps growing across such links.
TEST_F(KitTest, ALinkThatNeverAnswersDoesNotResetTheBackoff) {
  timings.firstReconnectDelay = 1ms;
  timings.promptRetryDelayCap = 4ms;
  timings.promptRetries = 2;
  timings.maxReconnectDelay = 10s;
  std::vector<long> delays;
  {
    LogCapture log;
    remake(timings);
    sim->ok("greet " + hexArg("this is no frame at all"));
    kit->makesureLongLinkConnected();
    ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkLost) >= 6; }, 20s));
    kit.reset();
    const std::string text = log.text();
    const std::regex next("next attempt in ([0-9]+) ms");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), next); it != std::sregex_iterator(); ++it)
      delays.push_back(std::stol((*it)[1]));
  }
  ASSERT_GE(delays.size(), 6u);
  EXPECT_EQ(std::vector<long>(delays.begin(), delays.begin() + 6), (std::vector<long>{1, 2, 6, 9, 13, 19}));
}

// A link that answered one of our tasks was healthy: when it drops, the next
// attempt is prompt again.
TEST_F(KitTest, AfterAnAnsweredLinkDropsTheRetryIsPrompt) {
  timings.firstReconnectDelay = 1ms;
  timings.promptRetryDelayCap = 4ms;
  timings.promptRetries = 2;
  sim->ok("answer 2100 echo");
  LogCapture again;
  remake(timings);
  sim->ok("greet " + hexArg("this is no frame at all"));
  kit->makesureLongLinkConnected();
  ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkLost) >= 4; }));
  sim->ok("greet -");
  kit::Task answered = task(1);
  answered.retry_count = 20;  // it may meet a link that was still greeted with garbage
  kit->startTask(answered);
  ASSERT_TRUE(transport.waitFor([&] { return ended(1, kit::kTaskOk); }));
  int lost = 0;
  {
    std::lock_guard lock(transport.mutex);
    lost = transport.countStatus(kit::kLinkLost);
  }
  sim->ok("drop");
  ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkLost) > lost; }));
  kit.reset();
  const std::string text = again.text();
  const size_t last = text.rfind("next attempt in ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(text.substr(last, 20), "next attempt in 1 ms") << text;
}

// Nothing arrives after a heartbeat went out: the link is half-open, dropped
// at the answer time-out (never before) and made again.
TEST_F(KitTest, BlackholedLinkIsDroppedAndMadeAgain) {
  timings.heartbeatAnswerTimeout = 400ms;
  remake(timings, 100);
  connect();
  sim->ok("blackhole on");
  sim->ok("wait-frames 1793 1 15000");
  const auto heartbeatAt = Clock::time_point(Clock::duration(lastHeartbeatNs.load()));
  ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkLost) == 1; }, 30s));
  Clock::time_point lostAt;
  {
    std::lock_guard lock(transport.mutex);
    for (const auto& s : transport.statuses)
      if (s.status == kit::kLinkLost) lostAt = s.at;
  }
  EXPECT_GE(lostAt - heartbeatAt, 400ms - 50ms);
  ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkConnected) == 2; }, 15s));
  sim->ok("wait-connections 2 1000");
}

}  // namespace
}  // namespace testsupport
