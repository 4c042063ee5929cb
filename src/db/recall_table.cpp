/*
 * Keeps message ids in a one-column table and loads them all into a set.
 */
#include "db/recall_table.h"

namespace db {
namespace {

constexpr const char* kCreate = "CREATE TABLE IF NOT EXISTS recall([msgid] INTEGER NOT NULL PRIMARY KEY);";
constexpr const char* kInsert = "INSERT OR REPLACE into recall(msgid) VALUES(?);";
constexpr const char* kSelectAll = "select * from recall where 1";

}  // namespace

TDbRecall::TDbRecall() {
  ensureSchema("recall", [this] { return createTable(); });
}

bool TDbRecall::createTable() {
  return attempt("create recall", [](Database& db) { db.execute(kCreate); });
}

// SQLite integers are signed, so an id from 2^63 up is stored as a negative number; reading it
// with uint64 gives the same id back.
bool TDbRecall::sqlInsertRecall(uint64_t msgid) { return change("insert recall", kInsert, msgid) > 0; }

bool TDbRecall::sqlGetAllRecall(std::set<uint64_t>& ids) {
  return query("get recall", kSelectAll, [&](const Query& row) { ids.insert(row.uint64(0)); });
}

}  // namespace db
