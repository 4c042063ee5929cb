// The table base under the concurrency scenario; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "concurrency_scenario.h"

namespace {
using namespace dbtest;

TEST(Concurrency, TableBaseStoresEveryRowAndNoBatchHalf) {
  ASSERT_TRUE(db::openDatabase(dbtest::freshDbPath()));
  TableBaseStore store;
  const Outcome out = runScenario(store);
  EXPECT_EQ(out.failedWrites, 0);
  EXPECT_EQ(out.failedReads, 0);
  EXPECT_EQ(out.partialBatchesSeen, 0);
  EXPECT_EQ(out.errorLines, 0);
  EXPECT_GT(out.reads, 0);
  EXPECT_TRUE(out.sound());
}

// A reader is not held up while another thread's batch is open: it reads the
// state before the batch while the batch waits for it.
TEST(Concurrency, ReaderDoesNotWaitForAnOpenBatch) {
  ASSERT_TRUE(db::openDatabase(dbtest::freshDbPath()));
  dbtest::RowsTable rows;
  ASSERT_TRUE(rows.insertOne(7, 0));
  std::promise<void> batchOpen;
  std::promise<void> readDone;
  auto readDoneFuture = readDone.get_future();
  auto writer = std::async(std::launch::async, [&] {
    return dbtest::RowsTable().insertBatch(1, 0, 10, [&](int seq) {
      if (seq != 1) return;
      batchOpen.set_value();
      if (readDoneFuture.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        throw std::runtime_error("the reader did not get through");
    });
  });
  batchOpen.get_future().wait();
  EXPECT_EQ(rows.counts(), (BatchCounts{{{7, 0}, 1}}));
  readDone.set_value();
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(rows.counts(), (BatchCounts{{{7, 0}, 1}, {{1, 0}, 10}}));
}

}  // namespace
