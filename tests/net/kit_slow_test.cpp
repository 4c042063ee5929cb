// The kit against the simulated message server: the cases that take real
// time (the real heartbeat interval, a server restart, 70,000 tasks). Each is
// its own CTest test, so they run side by side. Half-open links are tested
// with short timings among the quick cases.
#include <signal.h>

#include "net/kit_fixture.h"

namespace testsupport {
namespace {

using KitSlowTest = KitFixture;

TEST_F(KitSlowTest, HeartbeatEveryTenSecondsWhileConnected) {
  connect();
  sim->ok("wait-frames 1793 3 35000");
  const auto beats = sim->frames(1793);
  ASSERT_GE(beats.size(), 3u);
  for (size_t i = 1; i < beats.size(); ++i) {
    EXPECT_NEAR(beats[i].time - beats[i - 1].time, 10.0, 0.1);
    EXPECT_EQ(beats[i].seq, 0xFFFFu);
    EXPECT_EQ(beats[i].length, 0u);
  }
  EXPECT_GE(heartbeats.load(), 3);
  EXPECT_EQ(transport.countStatus(kit::kLinkLost), 0);  // every heartbeat was answered
}

TEST_F(KitSlowTest, RestartedServerIsReconnectedWithinTwoSeconds) {
  connect();
  const uint16_t port = sim->port();
  sim->kill();
  ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkLost) == 1; }));
  // The server stays away for a few attempts, so the back-off has grown.
  ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkConnectFailed) >= 3; }, 10s));
  sim = std::make_unique<SimServer>(port);
  const auto restartedAt = Clock::now();
  ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkConnected) == 2; }, 5s));
  std::lock_guard lock(transport.mutex);
  EXPECT_LE(transport.statuses.back().at - restartedAt, 2s);
}

TEST_F(KitSlowTest, SeventyThousandTasksAllGetTheirOwnAnswers) {
  sim->ok("answer 2100 echo");
  connect();
  constexpr uint32_t kTasks = 70000;
  for (uint32_t id = 1; id <= kTasks; ++id) kit->startTask(task(id));
  ASSERT_TRUE(transport.waitFor([&] { return transport.ends.size() == kTasks; }, 50s));
  std::lock_guard lock(transport.mutex);
  ASSERT_EQ(transport.answers.size(), kTasks);
  for (uint32_t id = 1; id <= kTasks; ++id) {
    ASSERT_EQ(transport.answers[id], "task-" + std::to_string(id)) << id;
  }
  for (const auto& e : transport.ends) ASSERT_EQ(e.errtype, kit::kTaskOk) << e.taskid;
}

}  // namespace
}  // namespace testsupport
