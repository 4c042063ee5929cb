// Importing an old history file of 100,000 rows (100 partners, 1,000 rows
// each): the readers (rows found by column name, times, ids, the old HTML
// parser) and the batch insert into the message table, beside a bare copy of
// the same rows with the SQLite C interface (select from each old table,
// insert into a table of the message table's layout in one transaction).
// Compare the items_per_second of the two; the two parts of the import
// (reading alone, storing alone) and the bare copy into the client's own
// schema show where its time goes. The import leaves its rows to the search
// index's background build: a figure of its own gives the time until that
// build has ended too.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>

#include "dataupg/data_upgrade.h"
#include "dataupg/old_history.h"
#include "db/database.h"
#include "msg/message_table.h"
#include "util/charset.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPartners = 100;
constexpr int kRowsEach = 1000;
constexpr int kRows = kPartners * kRowsEach;
constexpr const char* kMessageTable =
    "CREATE TABLE message(id INTEGER PRIMARY KEY AUTOINCREMENT, msgid INTEGER NOT NULL, talkerid INTEGER NOT NULL, "
    "sessionid INTEGER NOT NULL, sessiontype INTEGER NOT NULL, content TEXT NOT NULL, msgtime INTEGER DEFAULT 0 NOT "
    "NULL, msgtype INTEGER DEFAULT 1 NOT NULL, forwardsysc Boolean DEFAULT 0, playmark Boolean DEFAULT 0, "
    "fileUnrecvList TEXT DEFAULT NULL, refmsgid INTEGER DEFAULT 0 NOT NULL, searchText TEXT DEFAULT NULL);"
    "CREATE UNIQUE INDEX sessiontype_idx ON message (msgid DESC,sessiontype);";

const fs::path& benchFolder() {
  static const fs::path dir =
      fs::temp_directory_path() / ("quorvel-bench-dataupg-" + std::to_string(std::random_device{}()));
  return dir;
}

std::string freshPath() {
  static int n = 0;
  fs::create_directories(benchFolder());
  return (benchFolder() / ("data" + std::to_string(n++) + ".db")).string();
}

bool step(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

// The old file, written once for both benchmarks.
const std::string& oldFile() {
  static const std::string path = [] {
    const std::string p = freshPath();
    sqlite3* db = nullptr;
    sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    step(db, "BEGIN;");
    step(db, "CREATE TABLE SYS_PARA (PARA_NAME TEXT, PARA_VALUE TEXT);");
    step(db, "INSERT INTO SYS_PARA VALUES ('VERSION', '20170428');");
    std::uint64_t id = 1000000;
    for (int peer = 1; peer <= kPartners; ++peer) {
      const std::string table = "HIST" + std::to_string(peer);
      step(db, "CREATE TABLE " + table + " (ID INTEGER, MSGID INTEGER, SUBMIT INTEGER, TIMESTAMP INTEGER, "
                                         "UPDATETIME TEXT, CONTENT TEXT, MSG_TYPE INTEGER, PLAY_MARK INTEGER, "
                                         "FORWARD_SYSC INTEGER);");
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES (?, ?, ?, ?, '2017-05-02 08:30:00', ?, 1, 1, 1);").c_str(),
                         -1, &insert, nullptr);
      for (int i = 0; i < kRowsEach; ++i) {
        const std::string content = "<div>a message of some ordinary length, number " + std::to_string(i) + "</div>";
        sqlite3_bind_int(insert, 1, i + 1);
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(id++));
        sqlite3_bind_int(insert, 3, i % 2);
        sqlite3_bind_int64(insert, 4, 1493685000 + i);
        sqlite3_bind_text(insert, 5, content.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    step(db, "COMMIT;");
    sqlite3_close_v2(db);
    return p;
  }();
  return path;
}

// The import as the upgrade worker runs it: read and stored batch by batch;
// with `indexed`, until the search index's background build has ended too.
void importOldHistory(benchmark::State& state, bool indexed) {
  const std::u16string old = util::pathToWide(oldFile());
  for (auto _ : state) {
    state.PauseTiming();
    if (!db::openDatabase(freshPath())) state.SkipWithError("cannot open");
    state.ResumeTiming();
    CKXSQlite reader;
    if (!reader.Open(old, 7)) state.SkipWithError("cannot open the old file");
    const dataupg::SaveCounts counts = dataupg::importOpenedFile(reader, nullptr);
    if (counts.imported != static_cast<std::size_t>(kRows)) state.SkipWithError("rows missing");
    if (!indexed) state.PauseTiming();
    TDbMessage::waitSearchIndexBuild();
    if (!indexed) state.ResumeTiming();
  }
  db::TSqlite::getInstance().close();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ImportOldHistory(benchmark::State& state) { importOldHistory(state, false); }
BENCHMARK(BM_ImportOldHistory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same, until every imported row is in the search index as well.
void BM_ImportPart_UntilSearchIndexBuilt(benchmark::State& state) { importOldHistory(state, true); }
BENCHMARK(BM_ImportPart_UntilSearchIndexBuilt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Its two halves. Reading: the rows turned into records, nothing stored.
void BM_ImportPart_ReadOnly(benchmark::State& state) {
  const std::u16string old = util::pathToWide(oldFile());
  for (auto _ : state) {
    CKXSQlite reader;
    if (!reader.Open(old, 7)) state.SkipWithError("cannot open the old file");
    std::size_t read = 0;
    reader.setSink([&read](std::vector<MessageEntity>& batch) { read += batch.size(); });
    std::vector<MessageEntity> messages;
    reader.importAllTables(messages, nullptr);
    if (read != static_cast<std::size_t>(kRows)) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ImportPart_ReadOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Storing: the same records, read beforehand, saved in the reader's batches.
void BM_ImportPart_StoreOnly(benchmark::State& state) {
  std::vector<std::vector<MessageEntity>> batches;
  {
    CKXSQlite reader;
    if (!reader.Open(util::pathToWide(oldFile()), 7)) state.SkipWithError("cannot open the old file");
    reader.setSink([&batches](std::vector<MessageEntity>& batch) { batches.push_back(batch); });
    std::vector<MessageEntity> messages;
    reader.importAllTables(messages, nullptr);
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!db::openDatabase(freshPath())) state.SkipWithError("cannot open");
    state.ResumeTiming();
    std::size_t stored = 0;
    TDbMessage table;  // as the worker does: the search index is built afterwards
    (void)table.sqlLeaveNewRowsToIndexBuild();
    for (const auto& batch : batches) stored += dataupg::saveUpgradedMessages(batch, nullptr).imported;
    if (stored != static_cast<std::size_t>(kRows)) state.SkipWithError("rows missing");
  }
  db::TSqlite::getInstance().close();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ImportPart_StoreOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A new file with the message table alone, or with everything the client
// keeps beside it (its indexes, the session summary and the search index with
// their triggers), made by the client and closed again.
std::string targetFile(bool clientSchema) {
  const std::string path = freshPath();
  if (clientSchema) {
    if (db::openDatabase(path)) (void)TDbMessage();
    db::TSqlite::getInstance().close();
    return path;
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  step(db, kMessageTable);
  sqlite3_close_v2(db);
  return path;
}

void bareCopy(benchmark::State& state, bool clientSchema) {
  const std::string old = oldFile();
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(targetFile(clientSchema).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        !step(db, "PRAGMA journal_mode=WAL;"))
      state.SkipWithError("cannot open");
    state.ResumeTiming();
    sqlite3* source = nullptr;
    sqlite3_open_v2(old.c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
    step(db, "BEGIN IMMEDIATE TRANSACTION;");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR IGNORE INTO message(msgid, talkerid, sessionid, sessiontype, content, msgtime, "
                       "msgtype, forwardsysc) VALUES(?,?,?,1,?,?,1,?)",
                       -1, &insert, nullptr);
    int copied = 0;
    for (int peer = 1; peer <= kPartners; ++peer) {
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(source, ("SELECT MSGID, SUBMIT, TIMESTAMP, CONTENT, FORWARD_SYSC FROM HIST" +
                                  std::to_string(peer) + ";").c_str(),
                         -1, &select, nullptr);
      while (sqlite3_step(select) == SQLITE_ROW) {
        sqlite3_bind_int64(insert, 1, sqlite3_column_int64(select, 0));
        sqlite3_bind_int64(insert, 2, sqlite3_column_int(select, 1) ? 7 : peer);
        sqlite3_bind_int(insert, 3, peer);
        sqlite3_bind_text(insert, 4, reinterpret_cast<const char*>(sqlite3_column_text(select, 3)), -1,
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, sqlite3_column_int64(select, 2));
        sqlite3_bind_int(insert, 6, sqlite3_column_int(select, 4) > 0);
        copied += sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
      }
      sqlite3_finalize(select);
    }
    sqlite3_finalize(insert);
    if (!step(db, "COMMIT TRANSACTION;") || copied != kRows) state.SkipWithError("copy failed");
    sqlite3_close_v2(source);
    state.PauseTiming();
    sqlite3_close_v2(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Baseline_BareSqliteCopy(benchmark::State& state) { bareCopy(state, false); }
BENCHMARK(BM_Baseline_BareSqliteCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same bare copy into the client's schema, its triggers firing row by
// row: what SQLite spends on what the client keeps beside each message.
void BM_Baseline_BareSqliteCopyClientSchema(benchmark::State& state) { bareCopy(state, true); }
BENCHMARK(BM_Baseline_BareSqliteCopyClientSchema)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The files go when the program ends.
struct RemoveFiles {
  RemoveFiles() { (void)benchFolder(); }  // made first, so it is still there at the end
  ~RemoveFiles() {
    std::error_code ec;
    fs::remove_all(benchFolder(), ec);
  }
} removeFiles;

}  // namespace
