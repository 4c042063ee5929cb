/*
 * Checks the kit's rules for reconnect delays, heartbeats, retries and sequence numbers without
 * any network. Time is passed in as an argument, so no test sleeps and deadlines can be checked to
 * the millisecond. The heartbeat policy is asked what is due and told what was sent or received;
 * its next deadline follows from those reports.
 */
#include <gtest/gtest.h>

#include <set>

#include "net/kit/policy.h"

namespace {

using kit::Millis;
using std::chrono::seconds;

TEST(BackoffTest, FirstRetryIsPromptAndDelaysNeverExceedTheCap) {
  kit::Timings t;
  kit::Backoff backoff(t);
  std::vector<long> delays;
  for (int i = 0; i < 17; ++i) delays.push_back(backoff.nextDelay().count());
  EXPECT_LE(delays.front(), 2000);
  for (size_t i = 1; i < delays.size(); ++i) {
    EXPECT_GE(delays[i], delays[i - 1]);
    EXPECT_LE(delays[i], 20000);
  }
  EXPECT_EQ(delays.back(), 20000);
  // Delays hold at 2000 through the tenth, then grow by half with fractions cut: 10125 gives
  // 15187. The next would be 22780, so the cap applies.
  EXPECT_EQ(delays,
            (std::vector<long>{500, 1000, 1500, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 3000, 4500, 6750, 10125,
                               15187, 20000, 20000}));
  backoff.reset();
  EXPECT_EQ(backoff.nextDelay().count(), 500);
}

TEST(HeartbeatPolicyTest, SendsEveryIntervalAndDropsAHalfOpenLink) {
  kit::HeartbeatPolicy hb(Millis(10000), Millis(25000));
  const kit::SteadyTime t0{};
  using A = kit::HeartbeatPolicy::Action;
  hb.linkUp(t0);
  EXPECT_EQ(hb.due(t0 + Millis(9999)), A::Wait);
  EXPECT_EQ(hb.nextCheck(), t0 + seconds(10));
  EXPECT_EQ(hb.due(t0 + seconds(10)), A::SendHeartbeat);
  hb.heartbeatSent(t0 + seconds(10));
  hb.received(t0 + seconds(10) + Millis(5));  // answered
  // Counted from the send at 10 s, not from the answer 5 ms later.
  EXPECT_EQ(hb.nextCheck(), t0 + seconds(20));
  hb.heartbeatSent(t0 + seconds(20));  // never answered
  EXPECT_EQ(hb.due(t0 + seconds(30)), A::SendHeartbeat);
  hb.heartbeatSent(t0 + seconds(30));
  // The earlier of two deadlines: the next send at 30 + 10 = 40 s, and the drop at 20 + 25 = 45 s.
  EXPECT_EQ(hb.nextCheck(), t0 + seconds(40));
  hb.heartbeatSent(t0 + seconds(40));
  // Measured from the first unanswered heartbeat, not the latest one.
  EXPECT_EQ(hb.nextCheck(), t0 + seconds(45));
  EXPECT_EQ(hb.due(t0 + seconds(45) - Millis(1)), A::Wait);
  EXPECT_EQ(hb.due(t0 + seconds(45)), A::DropLink);
  // Hearing from the server ends the wait begun at 20 s; with the last send at 40 s, nothing is
  // due yet.
  hb.received(t0 + seconds(44));
  EXPECT_EQ(hb.due(t0 + seconds(45)), A::Wait);
}

// While the client itself does not read the link, silence proves nothing:
// the half-open clock stands still and starts anew when reading resumes.
TEST(HeartbeatPolicyTest, APauseInReadingIsNotTakenForAHalfOpenLink) {
  kit::HeartbeatPolicy hb(Millis(10000), Millis(25000));
  const kit::SteadyTime t0{};
  using A = kit::HeartbeatPolicy::Action;
  hb.linkUp(t0);
  hb.heartbeatSent(t0 + seconds(10));
  hb.readingPaused(true, t0 + seconds(11));
  EXPECT_EQ(hb.due(t0 + seconds(20)), A::SendHeartbeat);  // heartbeats still go out
  hb.heartbeatSent(t0 + seconds(20));
  // The heartbeat of 10 s is now 25 s old and unanswered, which would drop the link if reading
  // were not paused.
  EXPECT_EQ(hb.due(t0 + seconds(35)), A::SendHeartbeat);
  EXPECT_EQ(hb.nextCheck(), t0 + seconds(30));
  hb.heartbeatSent(t0 + seconds(35));
  EXPECT_EQ(hb.due(t0 + seconds(44)), A::Wait);
  hb.readingPaused(false, t0 + seconds(44));
  EXPECT_EQ(hb.nextCheck(), t0 + seconds(45));
  hb.heartbeatSent(t0 + seconds(45));
  EXPECT_EQ(hb.due(t0 + seconds(69) - Millis(1)), A::SendHeartbeat);
  EXPECT_EQ(hb.due(t0 + seconds(69)), A::DropLink);  // 25 s after reading resumed
}

TEST(TaskPolicyTest, RetriesOnceByDefault) {
  kit::TaskPolicy p{kit::Timings{}};
  // The first number is the tries made, the second the retries allowed, with -1 for the default of
  // one: 3 tries still fit 3 retries, but 1 does not fit 0.
  EXPECT_TRUE(p.mayRetry(1, -1));
  EXPECT_FALSE(p.mayRetry(2, -1));
  EXPECT_FALSE(p.mayRetry(1, 0));
  EXPECT_TRUE(p.mayRetry(3, 3));
  EXPECT_EQ(p.answerTimeout(-1), kit::Timings{}.taskAnswerTimeout);
  EXPECT_EQ(p.answerTimeout(300), Millis(300));
}

TEST(SequenceTableTest, NeverHandsOutPushOrHeartbeatAndWrapsAroundFreeOnes) {
  kit::SequenceTable table;
  std::set<uint16_t> seen;
  for (uint32_t task = 1; task <= kit::SequenceTable::kCapacity; ++task) {
    const auto seq = table.acquire(task);
    ASSERT_TRUE(seq);
    ASSERT_NE(*seq, 0);
    ASSERT_NE(*seq, 0xFFFF);
    seen.insert(*seq);
  }
  EXPECT_EQ(seen.size(), kit::SequenceTable::kCapacity);
  EXPECT_FALSE(table.acquire(1'000'000));
  table.release(4464);
  // The table is full but for 4464, so the search must find that one free number.
  const auto again = table.acquire(70000);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 4464);
  EXPECT_EQ(table.taskOf(4464), 70000u);
  EXPECT_EQ(table.taskOf(4465), 4465u);
  table.release(4465);
  EXPECT_FALSE(table.taskOf(4465));
}

TEST(SequenceTableTest, TaskIdsPastSixteenBitsStayDistinct) {
  kit::SequenceTable table;
  // Ids 65536 apart, such as 1 and 65537, share their low 16 bits, so the table must give back the
  // whole id.
  for (uint32_t task = 1; task <= 200000; ++task) {
    const auto seq = table.acquire(task);
    ASSERT_TRUE(seq);
    ASSERT_EQ(table.taskOf(*seq), task);
    if (task % 3) table.release(*seq);  // every third task stays in flight for a while
    // Without clearing, the 66666 tasks kept would outnumber the 16-bit sequences. The first clear
    // comes at task 3003, with 1001 held.
    if (table.inUse() > 1000) table.clear();
  }
}

}  // namespace
