// Several threads on one database file at once: batch writers, a single-row
// writer and a reader. Run through the table base every row is stored and no
// reader ever sees part of a batch; run through one bare connection shared by
// the threads (how the file was once used) the same scenario breaks, which
// shows that the scenario can see what it looks for.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "db_test_util.h"
#include "log/log.h"
#include "rows_table.h"

namespace {
using dbtest::BatchCounts;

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

// One connection shared by every thread without a lock of its own, each batch
// begun, written row by row and committed on it, each failure logged.
class SharedConnectionStore : public RowStore {
 public:
  explicit SharedConnectionStore(const std::string& path) : db_(path, db::OpenMode::CreateIfMissing) {
    db_.setBusyTimeout(60000);
    db_.execute("PRAGMA synchronous=OFF;");  // rows that escape their batch commit one by one: keep that quick
    db_.execute("CREATE TABLE IF NOT EXISTS rows(writer INTEGER NOT NULL, batch INTEGER NOT NULL, "
                "seq INTEGER NOT NULL, payload TEXT);");
  }
  bool insertBatch(int writer, int batchNo) override {
    try {
      db_.execute("BEGIN TRANSACTION;");
      for (int seq = 1; seq <= kBatchRows; ++seq) insertRow(writer, batchNo, seq);
      db_.execute("COMMIT TRANSACTION;");
      return true;
    } catch (const db::DbError& e) {
      QLOG_ERROR("batch insert rows failed,error msg %_.", e.what());
      try {
        db_.execute("ROLLBACK TRANSACTION");
      } catch (const db::DbError&) {
      }
      return false;
    }
  }
  bool insertOne(int writer, int batchNo) override {
    try {
      insertRow(writer, batchNo, 1);
      return true;
    } catch (const db::DbError& e) {
      QLOG_ERROR("insert row failed, error msg %_.", e.what());
      return false;
    }
  }
  std::optional<BatchCounts> counts() override {
    try {
      BatchCounts out;
      db::Statement st = db_.prepare("select writer, batch, count(*) from rows group by writer, batch");
      db::Query rows = st.query();
      while (rows.next()) out[{rows.int32(0), rows.int32(1)}] = rows.int32(2);
      return out;
    } catch (const db::DbError& e) {
      QLOG_ERROR("count rows failed, error msg %_.", e.what());
      return std::nullopt;
    }
  }

 private:
  void insertRow(int writer, int batchNo, int seq) {
    db::Statement insert = db_.prepare("insert into rows(writer, batch, seq, payload) values(?,?,?,?)");
    insert.bind(1, writer);
    insert.bind(2, batchNo);
    insert.bind(3, seq);
    insert.bind(4, "payload of a row");
    insert.execute();
  }

  db::Database db_;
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

int partialBatches(const BatchCounts& counts) {
  int partial = 0;
  for (const auto& [key, rows] : counts)
    if (key.first != kSingleWriter && rows != kBatchRows) ++partial;
  return partial;
}

Outcome runScenario(RowStore& store) {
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

// The guard: on one bare connection shared by the threads, batches run into
// each other (a second BEGIN fails and its ROLLBACK ends the first batch's
// transaction), and the scenario must notice.
TEST(Concurrency, BareSharedConnectionFailsTheSameScenario) {
  bool broke = false;
  for (int round = 0; round < 3 && !broke; ++round) {
    SharedConnectionStore store(testsupport::makeTempDir("bare") + "data.db");
    broke = !runScenario(store).sound();
  }
  EXPECT_TRUE(broke);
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
