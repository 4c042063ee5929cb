/*
 * Drives OutgoingMessageQueue with a fake sender and a fake window, counting timer ticks instead
 * of waiting. One message is in flight at a time: push sends it if nothing is ahead, onTimer
 * resends it or gives up, and onAck stores it, reports it and lets the next one go. FakeIm records
 * what was sent on which tick and FakeWindow what was reported, and the tests compare those
 * records. The last two tests acknowledge from a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg/outgoing_queue.h"
#include "msg_fixture.h"

namespace {

// The IM module as the queue sees it: records each send with the tick it happened on.
class FakeIm : public IMessageSender {
 public:
  // Locked because push and onAck may both send, from different threads; the notify wakes a test
  // thread waiting for a send.
  void sendMsg(std::uint64_t clientId, const MessageEntity&) override {
    std::lock_guard lock(mutex);
    sends.emplace_back(clientId, tick);
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::uint64_t, int>> sends;  // (client id, tick)
  int tick = 0;
};

class FakeWindow : public ISendMsgCallback {
 public:
  void onSendResult(std::uint64_t clientId, const MessageEntity& m) override {
    results.emplace_back(clientId, m.msgId);
    // Runs inside the report, so a test can call back into the queue from there.
    if (onResult) onResult();
  }
  void onSendFail(std::uint64_t clientId, const std::string& key) override { fails.emplace_back(clientId, key); }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> results;
  std::vector<std::pair<std::uint64_t, std::string>> fails;
  std::function<void()> onResult;
};

// Carries no message id: that arrives with the acknowledgement.
MessageEntity outgoing() {
  MessageEntity m;
  m.talkerId = 100;
  m.session = {1, 8};
  m.body = makeTextBody(u"hello");
  return m;
}

class Queue : public msgtest::MessageModelTest {
 protected:
  void SetUp() override {
    MessageModelTest::SetUp();
    queue.setSender(&im);
    queue.setCallback(&window);
  }
  // The counter rises before the timer runs, so a send during the nth call is recorded as n, and
  // tick 0 means it was sent before any timer call.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      ++im.tick;
      queue.onTimer();
    }
  }
  static size_t stored(std::uint64_t msgId) {
    MessageEntity m;
    return TDbMessage().sqlGetMessageById(m, msgId) ? 1 : 0;
  }
  // Declared before the queue, which points to both: members are destroyed in reverse order, so
  // they outlive it.
  FakeIm im;
  FakeWindow window;
  OutgoingMessageQueue queue;
};

TEST_F(Queue, SendsResendsAfterSixTicksAndGivesUpSixTicksLater) {
  queue.push(1, outgoing());
  // Runs well past the give-up at tick 12, so a third send or a second failure would show.
  ticks(20);
  EXPECT_EQ(im.sends, (std::vector<std::pair<std::uint64_t, int>>{{1, 0}, {1, 6}}));
  ASSERT_EQ(window.fails.size(), 1u);
  EXPECT_EQ(window.fails[0], (std::pair<std::uint64_t, std::string>{1, "8_p2p"}));
  EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(Queue, GiveUpHappensOnTheTwelfthTick) {
  queue.push(1, outgoing());
  ticks(11);
  EXPECT_TRUE(window.fails.empty());
  ticks(1);
  EXPECT_EQ(window.fails.size(), 1u);
}

TEST_F(Queue, AckBetweenResendAndGiveUpStoresOnce) {
  queue.push(1, outgoing());
  // Tick 8 lies between the resend at 6 and the give-up at 12. The 20 ticks after the
  // acknowledgement show that no timer is left running for the message.
  ticks(8);
  EXPECT_TRUE(queue.onAck(1, 5001, 1700000000));
  EXPECT_FALSE(queue.onAck(1, 5001, 1700000000));
  ticks(20);
  EXPECT_EQ(window.results, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 5001}}));
  EXPECT_TRUE(window.fails.empty());
  EXPECT_EQ(stored(5001), 1u);
  EXPECT_EQ(im.sends.size(), 2u);
}

TEST_F(Queue, LateAckAfterGiveUpIsStoredAndReportedOnce) {
  queue.push(1, outgoing());
  ticks(12);
  ASSERT_EQ(window.fails.size(), 1u);
  // Giving up does not forget the message: a late acknowledgement still finds it once. Client id
  // 99 was never pushed, so it is refused.
  EXPECT_TRUE(queue.onAck(1, 5002, 1700000000));
  EXPECT_FALSE(queue.onAck(1, 5002, 1700000000));
  EXPECT_EQ(window.results, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 5002}}));
  EXPECT_EQ(stored(5002), 1u);
  EXPECT_FALSE(queue.onAck(99, 5003, 1700000000));
}

TEST_F(Queue, SecondMessageWaitsForTheFirstsAckOrGiveUp) {
  queue.push(1, outgoing());
  queue.push(2, outgoing());
  queue.push(3, outgoing());
  EXPECT_EQ(im.sends.size(), 1u);
  EXPECT_TRUE(queue.onAck(1, 6001, 1));
  EXPECT_EQ(im.sends.back(), (std::pair<std::uint64_t, int>{2, 0}));  // at once
  ticks(12);                                                          // 2 given up
  // Message 2 went out at tick 0 as soon as 1 was acknowledged, so it is resent at 6 and given up
  // at 12. Message 3 follows on the next tick, 13, not within the one that gave up.
  EXPECT_EQ(im.sends.back(), (std::pair<std::uint64_t, int>{2, 6}));
  ticks(1);
  EXPECT_EQ(im.sends.back(), (std::pair<std::uint64_t, int>{3, 13}));  // at the next tick
}

// A queue that held a plain mutex while reporting would deadlock on this push. By then message 1
// must be out of the way, so 2 is sent at once.
TEST_F(Queue, CallbackMayPushAgain) {
  window.onResult = [&] {
    window.onResult = nullptr;
    queue.push(2, outgoing());
  };
  queue.push(1, outgoing());
  EXPECT_TRUE(queue.onAck(1, 7001, 1));
  EXPECT_EQ(im.sends.back().first, 2u);
  EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST_F(Queue, CallbackMayReplaceItselfWithoutWaitingForItself) {
  // setCallback waits for a running report to end, but here it is called by that very report. The
  // second acknowledgement still succeeds and simply has nobody to tell.
  window.onResult = [&] { queue.setCallback(nullptr); };
  queue.push(1, outgoing());
  EXPECT_TRUE(queue.onAck(1, 7001, 1));
  queue.push(2, outgoing());
  EXPECT_TRUE(queue.onAck(2, 7002, 1));
  EXPECT_EQ(window.results.size(), 1u);
}

TEST(MaxMessageId, OnlyRises) {
  raiseMaxMessageId(50);
  // A lower id arriving later must not pull the maximum back.
  raiseMaxMessageId(20);
  EXPECT_EQ(maxMessageId().load(), 50u);
  raiseMaxMessageId(51);
  EXPECT_EQ(maxMessageId().load(), 51u);
}

// One thread pushes, the network thread acknowledges what was sent.
TEST(QueueThreads, TenThousandPushAckPairsAcrossTwoThreads) {
  constexpr std::uint64_t kCount = 10000;
  OutgoingMessageQueue queue;
  FakeIm im;
  FakeWindow window;
  queue.setSender(&im);
  queue.setCallback(&window);
  std::thread acker([&] {
    for (std::uint64_t next = 1; next <= kCount; ++next) {
      {
        // The lock must be released before onAck, which can send the next message and so take this
        // mutex again. The time limit turns a lost send into a failure instead of a hang.
        std::unique_lock lock(im.mutex);
        ASSERT_TRUE(im.cv.wait_for(lock, std::chrono::seconds(60), [&] {
          return !im.sends.empty() && im.sends.back().first >= next;
        }));
      }
      ASSERT_TRUE(queue.onAck(next, next, 1));
    }
  });
  for (std::uint64_t id = 1; id <= kCount; ++id) queue.push(id, outgoing());
  acker.join();
  EXPECT_EQ(window.results.size(), kCount);
  EXPECT_EQ(queue.pendingCount(), 0u);
  std::lock_guard lock(im.mutex);
  // Exactly one send each: the timer never runs here, so nothing is resent.
  EXPECT_EQ(im.sends.size(), kCount);
}

// The main window closes (clears the callback, then is destroyed) while the
// network thread is still inside its report of an acknowledgement.
TEST(QueueThreads, ClearingTheCallbackWaitsForAReportBeingDelivered) {
  struct ClosingWindow : ISendMsgCallback {
    // The flags live outside the window, so they can still be read after it is deleted.
    std::atomic<bool>* entered;
    std::atomic<bool>* cleared;
    std::atomic<bool>* clearedDuringReport;
    std::vector<std::uint64_t> results;
    void onSendResult(std::uint64_t clientId, const MessageEntity&) override {
      entered->store(true);
      entered->notify_all();
      // Long enough for a close that does not wait to get through.
      for (int i = 0; i < 200000 && !cleared->load(); ++i) std::this_thread::yield();
      clearedDuringReport->store(cleared->load());
      results.push_back(clientId);  // the window's own state, freed by a close that did not wait
    }
    void onSendFail(std::uint64_t, const std::string&) override {}
  };
  std::atomic<bool> entered{false}, cleared{false}, clearedDuringReport{false};
  OutgoingMessageQueue queue;
  FakeIm im;
  queue.setSender(&im);
  auto* window = new ClosingWindow;
  window->entered = &entered;
  window->cleared = &cleared;
  window->clearedDuringReport = &clearedDuringReport;
  queue.setCallback(window);
  queue.push(1, outgoing());
  std::thread network([&] { EXPECT_TRUE(queue.onAck(1, 7001, 1)); });
  // Returns once the report has begun, so the callback is cleared while onSendResult is running.
  entered.wait(false);
  // Must not return before the report ends; only then is the flag set and the window deleted.
  queue.setCallback(nullptr);
  cleared.store(true);
  delete window;
  network.join();
  EXPECT_FALSE(clearedDuringReport.load());
  // Later results go nowhere.
  queue.push(2, outgoing());
  EXPECT_TRUE(queue.onAck(2, 7002, 1));
}

}  // namespace
