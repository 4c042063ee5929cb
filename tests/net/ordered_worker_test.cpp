// The kit's callback thread: order across a closed era and the backlog bound.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "net/kit/ordered_worker.h"

namespace {

// Holds the worker inside a first job until opened, so a test can lay out
// the queue behind it.
class Hold {
 public:
  explicit Hold(kit::OrderedWorker& worker) {
    worker.post([this] {
      std::unique_lock lock(mutex_);
      open_.wait(lock, [&] { return opened_; });
    });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
    }
    open_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool opened_ = false;
};

// Posts the words of `script` behind a held job: "|" closes the era, a word
// starting with "p" is a droppable push, any other a kept job. Answers the
// order the jobs ran in.
std::string runOrder(const std::string& script) {
  std::vector<std::string> ran;
  std::mutex mutex;
  {
    kit::OrderedWorker worker;
    Hold hold(worker);
    std::istringstream words(script);
    for (std::string word; words >> word;) {
      if (word == "|") {
        worker.closeEra();
        continue;
      }
      worker.post(
          [&, word] {
            std::lock_guard lock(mutex);
            ran.push_back(word);
          },
          10, word[0] == 'p');
    }
    hold.open();
  }  // runs everything posted
  std::string order;
  for (const std::string& w : ran) order += (order.empty() ? "" : " ") + w;
  return order;
}

TEST(OrderedWorker, PushesOfAClosedEraYieldToEveryOtherJob) {
  const struct {
    const char* script;
    const char* order;
  } cases[] = {
      // Without a closed era everything keeps its order.
      {"p1 a p2 b", "p1 a p2 b"},
      // Kept jobs of the present pass the pushes of the past; the present's
      // pushes still wait for them.
      {"p1 p2 | r1 p3 r2", "r1 p1 p2 p3 r2"},
      // Kept jobs keep their order: the past's go first.
      {"p1 a p2 | r1 p3", "a r1 p1 p2 p3"},
      {"p1 a | b p2 | r1", "a b r1 p1 p2"},
      // Nothing of the present passes its own era's pushes.
      {"p1 | p2 r1", "p1 p2 r1"},
      {"| r1 p1", "r1 p1"},
  };
  for (const auto& c : cases) EXPECT_EQ(runOrder(c.script), c.order) << c.script;
}

TEST(OrderedWorker, TheEraBacklogCountsOnlyWhatCameSinceItClosed) {
  kit::OrderedWorker worker;
  Hold hold(worker);
  worker.post([] {}, 100, true);
  worker.post([] {}, 50, false);
  worker.closeEra();
  worker.post([] {}, 30, true);
  EXPECT_EQ(worker.backlog(), 180u);
  EXPECT_EQ(worker.eraBacklog(), 30u);
  std::mutex mutex;
  std::condition_variable cv;
  bool resumed = false;
  // Due only once both bounds hold: the past's 150 must go too.
  worker.whenBacklogAtMost(20, 40, [&] {
    std::lock_guard lock(mutex);
    resumed = true;
    cv.notify_all();
  });
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(resumed);
  }
  hold.open();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return resumed; }));
  EXPECT_LE(worker.backlog(), 20u);
  worker.dropDroppable();
}

}  // namespace
