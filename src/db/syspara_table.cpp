#include "db/syspara_table.h"

namespace db {
namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS syspara([name] char(200) NOT NULL DEFAULT '' PRIMARY KEY, "
    "[value] TEXT DEFAULT NULL);";
constexpr const char* kInsert = "INSERT OR REPLACE into syspara(name,value) VALUES(?,?);";
constexpr const char* kSelect = "select value from syspara where name=?";

}  // namespace

TDbSysPara::TDbSysPara() {
  ensureSchema("syspara", [this] { return createTable(); });
}

bool TDbSysPara::createTable() {
  return attempt("create sysPara", [](Database& db) { db.execute(kCreate); });
}

bool TDbSysPara::sqlInsertSysPara(const std::string& name, const std::string& value) {
  return change("insert sysPara", kInsert, name, value) > 0;
}

bool TDbSysPara::sqlInsertSysIntValue(const std::string& name, unsigned int value) {
  return sqlInsertSysPara(name, std::to_string(value));
}

std::string TDbSysPara::sqlGetSysStringValue(const std::string& name) {
  return queryText("get sysPara", kSelect, name);
}

void TDbSysPara::sqlClearSysPara() { clearTable("syspara"); }

}  // namespace db
