// 100,000 rows in batches of 1,000: through a table class on the table base
// (connection lease, BEGIN IMMEDIATE, one prepared insert per batch, every
// value bound, errors caught) beside the same inserts written straight against
// the SQLite C interface on a connection set up the same way (WAL, busy
// timeout). Compare the items_per_second of the two.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>

#include "db/table_base.h"

namespace {

namespace fs = std::filesystem;

// Keep this a multiple of kBatch: insertBatch writes a full batch each time, so 100,000 / 1,000
// gives exactly 100 calls and the item count reported at the end holds.
constexpr int kRows = 100000;
constexpr int kBatch = 1000;
constexpr const char* kCreate = "CREATE TABLE IF NOT EXISTS rows(id INTEGER NOT NULL, n INTEGER, payload TEXT);";
constexpr const char* kInsert = "insert into rows(id, n, payload) values(?,?,?)";
const std::string kPayload = "a message body of a typical length, some sixty bytes or so...";

class BenchRows : public db::TDbBase {
 public:
  BenchRows() {
    ensureSchema("rows", [this] { return attempt("create rows", [](db::Database& db) { db.execute(kCreate); }); });
  }
  // Writes ids first to first + kBatch - 1, so first = 99000 ends at 99999. One prepared statement
  // serves the whole batch and is reset after each row so that it can run again.
  bool insertBatch(int first) {
    return batch("insert rows", [&](db::Database& db) {
      db::Statement insert = db.prepare(kInsert);
      for (int i = first; i < first + kBatch; ++i) {
        insert.bindAll(int64_t{i}, i, kPayload);
        insert.execute();
        insert.reset();
      }
    });
  }
};

const fs::path& benchFolder() {
  // Static, so the random suffix is drawn once and later calls name the same folder.
  static const fs::path dir = fs::temp_directory_path() / ("quorvel-bench-db-" + std::to_string(std::random_device{}()));
  return dir;
}

// The counter yields data0.db, data1.db and so on, so a pass does not meet rows from an earlier
// one. The folder is created on each call because removeBenchFiles deletes it when a benchmark
// ends.
std::string freshPath() {
  static int n = 0;
  fs::create_directories(benchFolder());
  return (benchFolder() / ("data" + std::to_string(n++) + ".db")).string();
}

void removeBenchFiles() {
  std::error_code ec;
  fs::remove_all(benchFolder(), ec);
}

void BM_TableBaseBatchInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Opening the file and creating the table happen while the timer is paused; only the batches
    // are timed.
    if (!db::openDatabase(freshPath())) state.SkipWithError("cannot open");
    BenchRows rows;
    state.ResumeTiming();
    for (int first = 0; first < kRows; first += kBatch)
      if (!rows.insertBatch(first)) state.SkipWithError("batch failed");
  }
  // The connection is closed before its files are deleted.
  db::TSqlite::getInstance().close();
  removeBenchFiles();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TableBaseBatchInsert)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

bool step(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void BM_Baseline_SqliteCBatchInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(freshPath().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        !step(db, "PRAGMA journal_mode=WAL;") || !step(db, kCreate))
      state.SkipWithError("cannot open");
    sqlite3_busy_timeout(db, 60000);
    state.ResumeTiming();
    for (int first = 0; first < kRows; first += kBatch) {
      // One transaction per batch means one commit for 1,000 rows instead of one per row.
      step(db, "BEGIN IMMEDIATE TRANSACTION;");
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
      for (int i = first; i < first + kBatch; ++i) {
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_int(insert, 2, i);
        // SQLITE_TRANSIENT makes SQLite copy the text at each bind, so that copy is part of the
        // baseline's cost.
        sqlite3_bind_text64(insert, 3, kPayload.data(), kPayload.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
        sqlite3_reset(insert);
        // sqlite3_reset keeps the bound values; this sets them back to NULL.
        sqlite3_clear_bindings(insert);
      }
      sqlite3_finalize(insert);
      if (!step(db, "COMMIT TRANSACTION;")) state.SkipWithError("commit failed");
    }
    state.PauseTiming();
    // Closing the last connection to a WAL database can run a checkpoint, so it stays outside the
    // measured time.
    sqlite3_close_v2(db);
    state.ResumeTiming();
  }
  removeBenchFiles();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Baseline_SqliteCBatchInsert)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
