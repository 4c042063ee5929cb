/*
 * Counts openings per menu id together with the time of the last one, and lists the ids by either
 * value.
 */
#include "db/menu_table.h"

namespace db {
namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS menu([menuid] char(200) NOT NULL DEFAULT '' PRIMARY KEY, "
    "[count] INTEGER DEFAULT 0, [time] INTEGER DEFAULT 0);";
// REPLACE rewrites the whole row, so count and time have to be given together.
constexpr const char* kInsert = "INSERT OR REPLACE into menu(menuid,count,time) VALUES(?,?,?);";
constexpr const char* kSelectCount = "select count from menu where menuid=?";
// Ids with equal counts come in no fixed order.
constexpr const char* kSelectFrequent = "select menuid from menu where 1 order by count desc";
constexpr const char* kSelectRecent = "select menuid from menu where 1 order by time desc";

}  // namespace

TDbMenu::TDbMenu() {
  ensureSchema("menu", [this] { return createTable(); });
}

bool TDbMenu::createTable() {
  return attempt("create menu", [](Database& db) { db.execute(kCreate); });
}

bool TDbMenu::sqlInsertMenu(const std::string& menuid, unsigned int count, int64_t time) {
  return change("insert menu", kInsert, menuid, count, time) > 0;
}

unsigned int TDbMenu::sqlGetMenuCount(const std::string& menuid) {
  unsigned int count = 0;
  // Without a row the 0 set above stays, and SQLite reads a NULL count as 0.
  queryFirst("get menu count", kSelectCount, [&](const Query& row) { count = row.uint32(0); }, menuid);
  return count;
}

bool TDbMenu::sqlIncreaseMenuCount(const std::string& menuid, int64_t time) {
  if (menuid.empty()) return true;
  // A first opening stores 0 + 1 = 1, and a stored 4 becomes 5. Read and write are two calls,
  // which relies on one thread doing the counting.
  return sqlInsertMenu(menuid, sqlGetMenuCount(menuid) + 1, time);
}

std::list<std::string> TDbMenu::sqlGetFrequentMenu() {
  std::list<std::string> ids;
  query("get frequent menu", kSelectFrequent, [&](const Query& row) { ids.push_back(row.text(0)); });
  return ids;
}

std::list<std::string> TDbMenu::sqlGetRecentMenu() {
  std::list<std::string> ids;
  query("get recent menu", kSelectRecent, [&](const Query& row) { ids.push_back(row.text(0)); });
  return ids;
}

}  // namespace db
