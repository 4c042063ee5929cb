// The guard of the concurrency scenario: on one bare connection shared by
// the threads (how the file was once used) the same scenario must break, which
// shows that the scenario can see what it looks for.
#include <gtest/gtest.h>

#include "concurrency_scenario.h"
#include "log/log.h"

namespace {
using namespace dbtest;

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

}  // namespace
