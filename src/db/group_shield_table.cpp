/*
 * Keeps a set of keys in a one-column table, with the key as primary key, and inserts, lists and
 * deletes them through the base class's helpers.
 */
#include "db/group_shield_table.h"

namespace db {
namespace {

constexpr const char* kCreate = "CREATE TABLE IF NOT EXISTS groupShield([key] char(200) NOT NULL DEFAULT '' PRIMARY KEY);";
// Replacing an existing key still counts as one changed row, which is why a repeated insert
// succeeds.
constexpr const char* kInsert = "INSERT OR REPLACE into groupShield(key) VALUES(?);";
constexpr const char* kSelectAll = "select * from groupShield where 1";
constexpr const char* kDelete = "delete from groupShield where key=?";

}  // namespace

TDbGroupShield::TDbGroupShield() {
  ensureSchema("groupShield", [this] { return createTable(); });
}

bool TDbGroupShield::createTable() {
  return attempt("create groupShield", [](Database& db) { db.execute(kCreate); });
}

bool TDbGroupShield::sqlInsertGroupShield(const std::string& key) {
  return change("insert groupShield", kInsert, key) > 0;
}

bool TDbGroupShield::sqlGetAllGroupShield(std::vector<std::string>& keys) {
  // The query asks for no order, so callers must not rely on one.
  return query("get groupShield", kSelectAll, [&](const Query& row) { keys.push_back(row.text(0)); });
}

bool TDbGroupShield::sqlDeleteGroupShield(const std::string& key) {
  return change("delete groupShield", kDelete, key) > 0;
}

}  // namespace db
