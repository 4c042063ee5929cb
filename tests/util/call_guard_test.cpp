#include "util/call_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Receiver {
  int calls = 0;
};

// Waits for a flag another thread raises; yields rather than sleeps.
void awaitFlag(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

// Long enough for a replacement that does not wait to get through.
bool seenWithin(const std::atomic<bool>& flag) {
  for (int i = 0; i < 200000; ++i) {
    if (flag.load()) return true;
    std::this_thread::yield();
  }
  return flag.load();
}

// Two threads are inside calls at once when a third clears the receiver: the
// clear must outlast both, and later calls go nowhere.
TEST(CallGuard, ClearingWaitsForEveryThreadInsideACall) {
  util::CallGuard<Receiver> guard;
  Receiver receiver;
  guard.set(&receiver);
  std::atomic<int> inside{0};
  std::atomic<bool> cleared{false}, clearedDuringACall{false};
  auto caller = [&] {
    EXPECT_TRUE(guard.call([&](Receiver&) {
      ++inside;
      // Stay until the clear has swapped the receiver out, then give it time to return.
      while (guard.call([](Receiver&) {})) std::this_thread::yield();
      if (seenWithin(cleared)) clearedDuringACall.store(true);
    }));
  };
  std::thread first(caller), second(caller);
  while (inside.load() < 2) std::this_thread::yield();
  std::thread clearer([&] {
    guard.set(nullptr);
    cleared.store(true);
  });
  first.join();
  second.join();
  clearer.join();
  EXPECT_FALSE(clearedDuringACall.load());
  EXPECT_FALSE(guard.call([](Receiver& r) { ++r.calls; }));
  EXPECT_EQ(receiver.calls, 0);
}

// A receiver clearing itself from inside its own call waits for the other
// thread inside, never for itself.
TEST(CallGuard, AReceiverClearingItselfWaitsOnlyForTheOthers) {
  util::CallGuard<Receiver> guard;
  Receiver receiver;
  guard.set(&receiver);
  std::atomic<bool> otherInside{false}, otherLeft{false}, selfCleared{false}, otherLeftFirst{false};
  std::thread other([&] {
    guard.call([&](Receiver&) {
      otherInside.store(true);
      while (guard.call([](Receiver&) {})) std::this_thread::yield();
      seenWithin(selfCleared);
      otherLeft.store(true);
    });
  });
  awaitFlag(otherInside);
  EXPECT_TRUE(guard.call([&](Receiver&) {
    guard.set(nullptr);
    otherLeftFirst.store(otherLeft.load());
    selfCleared.store(true);
  }));
  other.join();
  EXPECT_TRUE(otherLeftFirst.load());
}

// With no call inside, set returns at once; calls go to the newest receiver,
// and a call into that one does not hold up the replacement of the one before.
TEST(CallGuard, AReplacementWaitsOnlyForCallsIntoTheReceiverItReplaced) {
  util::CallGuard<Receiver> guard;
  Receiver a, b;
  EXPECT_FALSE(guard.call([](Receiver&) {}));
  guard.set(&a);
  EXPECT_TRUE(guard.call([](Receiver& r) { ++r.calls; }));
  EXPECT_EQ(a.calls, 1);

  std::atomic<bool> inA{false}, swapped{false}, inB{false}, replaced{false};
  std::thread intoA([&] {
    guard.call([&](Receiver&) {
      inA.store(true);
      awaitFlag(inB);  // leaves only once a call into b is inside
    });
  });
  awaitFlag(inA);
  std::thread replacer([&] {
    guard.set(&b);
    replaced.store(true);
  });
  // A call into b that stays until the replacement returns: the replacement
  // must not wait for it, or neither would ever end.
  std::thread intoB([&] {
    bool called = false;
    while (!called) {
      guard.call([&](Receiver& r) {
        if (&r != &b) return;
        called = true;
        ++r.calls;
        inB.store(true);
        awaitFlag(replaced);
      });
      std::this_thread::yield();
    }
  });
  intoA.join();
  replacer.join();
  intoB.join();
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
}

}  // namespace
