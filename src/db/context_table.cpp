/*
 * Stores text values one row per name, where writing a known name replaces its row, and spreads
 * the unit information over three such rows.
 */
#include "db/context_table.h"

namespace db {
namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS context(    [name]                         char(200) NOT NULL DEFAULT '' "
    "PRIMARY KEY,    [value]\t\t\t\t        TEXT DEFAULT NULL);";
constexpr const char* kSelect = "select value from context where name=?";
constexpr const char* kInsert = "INSERT OR REPLACE into context(name,value) VALUES(?,?);";

}  // namespace

TDbContext::TDbContext() {
  ensureSchema("context", [this] { return createTable(); });
}

bool TDbContext::createTable() {
  return attempt("create context", [](Database& db) { db.execute(kCreate); });
}

bool TDbContext::sqlInsertContext(const std::string& name, const std::string& value) {
  return change("insert context", kInsert, name, value) > 0;
}

std::string TDbContext::sqlGetContextByName(const std::string& name) {
  return queryText("get context", kSelect, name);
}

bool TDbContext::sqlInsertUnitInfo(const UnitInfo& unit) {
  // The && chain stops at the first failed write, so the names after it are not tried and keep
  // their previous values. The names must match those read in sqlGetUnitInfo.
  return sqlInsertContext("unitshowname", unit.name) && sqlInsertContext("unitchilduser", unit.childUsers) &&
         sqlInsertContext("unitchilddept", unit.childDepts);
}

bool TDbContext::sqlGetUnitInfo(UnitInfo& unit) {
  unit.name = sqlGetContextByName("unitshowname");
  unit.childUsers = sqlGetContextByName("unitchilduser");
  unit.childDepts = sqlGetContextByName("unitchilddept");
  return true;
}

// The unit values live in this table too, so clearing it concerns them as well.
void TDbContext::sqlClearContext() { clearTable("context"); }

}  // namespace db
