// The kit against the simulated message server: the quick cases.
#include "net/kit_fixture.h"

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
    EXPECT_EQ(transport.countStatus(kit::kLinkLost), links - 1) << bad;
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

}  // namespace
}  // namespace testsupport
