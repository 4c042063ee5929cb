#pragma once
// Several threads on one database file at once: two batch writers, a
// single-row writer and a reader. A sound store keeps every row and no reader
// ever sees part of a batch; the scenario reports what it saw.
#include <atomic>
#include <barrier>
#include <optional>
#include <thread>
#include <vector>

#include "db_test_util.h"
#include "rows_table.h"

namespace dbtest {

constexpr int kBatchWriters = 2;
constexpr int kBatchesEach = 2;
constexpr int kBatchRows = 5000;
constexpr int kSingleRows = 200;
constexpr int kSingleWriter = 3;

// What the scenario needs of a store.
class RowStore {
 public:
  virtual ~RowStore() = default;
  virtual bool insertBatch(int writer, int batchNo) = 0;
  virtual bool insertOne(int writer, int batchNo) = 0;
  virtual std::optional<BatchCounts> counts() = 0;
};

class TableBaseStore : public RowStore {
 public:
  bool insertBatch(int writer, int batchNo) override { return dbtest::RowsTable().insertBatch(writer, batchNo, kBatchRows); }
  bool insertOne(int writer, int batchNo) override { return dbtest::RowsTable().insertOne(writer, batchNo); }
  std::optional<BatchCounts> counts() override { return dbtest::RowsTable().counts(); }
};

struct Outcome {
  int failedWrites = 0;     // writes that answered false
  int failedReads = 0;
  int partialBatchesSeen = 0;  // by the reader, while the writers ran
  int reads = 0;
  BatchCounts final;
  int errorLines = 0;

  [[nodiscard]] bool sound() const {
    BatchCounts expected;
    for (int w = 1; w <= kBatchWriters; ++w)
      for (int b = 0; b < kBatchesEach; ++b) expected[{w, b}] = kBatchRows;
    expected[{kSingleWriter, 0}] = kSingleRows;
    return failedWrites == 0 && failedReads == 0 && partialBatchesSeen == 0 && final == expected &&
           errorLines == 0;
  }
};

inline int partialBatches(const BatchCounts& counts) {
  int partial = 0;
  for (const auto& [key, rows] : counts)
    if (key.first != kSingleWriter && rows != kBatchRows) ++partial;
  return partial;
}

inline Outcome runScenario(RowStore& store) {
  dbtest::LogCapture log;
  Outcome out;
  std::atomic<int> failedWrites{0};
  std::atomic<int> writersLeft{kBatchWriters + 1};
  std::barrier start(kBatchWriters + 2);
  std::vector<std::thread> threads;
  for (int w = 1; w <= kBatchWriters; ++w)
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int b = 0; b < kBatchesEach; ++b)
        if (!store.insertBatch(w, b)) ++failedWrites;
      --writersLeft;
    });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kSingleRows; ++i)
      if (!store.insertOne(kSingleWriter, 0)) ++failedWrites;
    --writersLeft;
  });
  threads.emplace_back([&] {  // the reader, as the UI thread reads
    start.arrive_and_wait();
    while (writersLeft > 0) {
      ++out.reads;
      const auto seen = store.counts();
      if (!seen) {
        ++out.failedReads;
        continue;
      }
      out.partialBatchesSeen += partialBatches(*seen);
    }
  });
  for (auto& t : threads) t.join();
  out.failedWrites = failedWrites;
  out.final = store.counts().value_or(BatchCounts{});
  out.errorLines = log.errorLines();
  return out;
}

}  // namespace dbtest
