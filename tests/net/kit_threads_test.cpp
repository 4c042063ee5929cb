// The kit with tasks started from several threads at once: a starting thread
// may write its task's frame itself, beside the I/O thread's writes and its
// reconnects.
#include <set>
#include <thread>

#include "net/kit_fixture.h"

namespace testsupport {
namespace {

using KitThreadsTest = KitFixture;

// The task id's digits over and over, so a frame cut into or mixed with
// another shows in its echo.
std::string bodyOf(uint32_t id) {
  const std::string digits = std::to_string(id) + ".";
  std::string body;
  const size_t size = 1000 + (size_t{id} * 7919) % 300000;
  while (body.size() < size) body += digits;
  return body;
}

// Bodies large enough that the socket takes only part of some frames, so the
// rest is written by the I/O thread while other threads start tasks.
TEST_F(KitThreadsTest, TasksStartedFromManyThreadsAtOnceKeepEveryFrameWhole) {
  sim->ok("answer 2100 echo");
  transport.makeBody = bodyOf;
  connect();
  constexpr uint32_t kThreads = 4, kEach = 25, kTasks = kThreads * kEach;
  std::vector<std::thread> starters;
  for (uint32_t t = 0; t < kThreads; ++t)
    starters.emplace_back([&, t] {
      for (uint32_t i = 1; i <= kEach; ++i) kit->startTask(task(t * kEach + i));
    });
  for (std::thread& s : starters) s.join();
  ASSERT_TRUE(transport.waitFor([&] { return transport.ends.size() == kTasks; }, 60s)) << transport.ends.size();
  std::lock_guard lock(transport.mutex);
  for (uint32_t id = 1; id <= kTasks; ++id) {
    EXPECT_TRUE(ended(id, kit::kTaskOk)) << id;
    EXPECT_TRUE(transport.answers[id] == bodyOf(id)) << "task " << id << " got another body back";
  }
  EXPECT_EQ(transport.countStatus(kit::kLinkLost), 0);
}

// Threads keep starting tasks while the link is made anew again and again.
// Each body names the links the client had heard of when it was made: a frame
// made for one link and written on the next would name the wrong one.
TEST_F(KitThreadsTest, EveryFrameCarriesTheKeyOfTheLinkItGoesOutOn) {
  sim->ok("answer 2100 echo");
  transport.makeBody = [&](uint32_t) { return "key-" + std::to_string(transport.connectedHeard.load()); };
  connect();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> nextId{1};
  std::vector<std::thread> starters;
  for (int t = 0; t < 3; ++t)
    starters.emplace_back([&] {
      while (!done.load()) {
        const uint32_t id = nextId.fetch_add(1);
        kit->startTask(task(id));
        // One task at a time from each thread, so the link is often idle
        // and the starting thread writes the frame itself.
        transport.waitFor([&] { return ended(id, kit::kTaskOk) || ended(id, kit::kTaskLinkLost); });
      }
    });
  constexpr int kLinks = 6;
  for (int link = 1; link < kLinks; ++link) {
    size_t endsBefore = 0;
    ASSERT_TRUE(transport.waitFor([&] {
      endsBefore = transport.ends.size();
      return transport.countStatus(kit::kLinkConnected) >= link;
    }));
    // Some tasks go out on this link before it is remade.
    ASSERT_TRUE(transport.waitFor([&] { return transport.ends.size() >= endsBefore + 10; }));
    kit->onNetworkChange();
  }
  ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkConnected) >= kLinks; }));
  done = true;
  for (std::thread& s : starters) s.join();

  const auto frames = sim->frames(2100);
  std::set<int> links;
  for (const SimServer::Frame& f : frames) {
    links.insert(f.link);
    EXPECT_EQ(f.bodyHex, hexArg("key-" + std::to_string(f.link))) << "a frame on link " << f.link;
  }
  EXPECT_GE(links.size(), size_t{kLinks - 1});
  std::lock_guard lock(transport.mutex);
  EXPECT_EQ(transport.ends.size(), nextId.load() - 1);
}

}  // namespace
}  // namespace testsupport
