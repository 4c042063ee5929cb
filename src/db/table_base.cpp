#include "db/table_base.h"

#include "log/log.h"

namespace db {

void TDbBase::logFailure(std::string_view label, const char* what) {
  QLOG_ERROR("%_ failed, error msg %_.", label, what);
}

void TDbBase::logUnknownFailure(std::string_view label) { QLOG_ERROR("%_ failed, unknown exception.", label); }

bool TDbBase::fieldExist(const std::string& table, const std::string& field) {
  bool found = false;
  attempt("exist field", [&](Database& db) {
    Statement st = db.prepare("select name from pragma_table_info(?)");
    st.bind(1, table);
    Query rows = st.query();
    while (!found && rows.next()) found = rows.text(0) == field;
  });
  return found;
}

bool TDbBase::addField(const std::string& table, const std::string& field, std::string_view definition) {
  return attempt("add field", [&](Database& db) {
    std::string sql = "ALTER TABLE " + quoteIdentifier(table) + " ADD " + quoteIdentifier(field) + " ";
    sql += definition;
    db.execute(sql);
  });
}

bool TDbBase::addTextField(const std::string& table, const std::string& field) {
  return addField(table, field, "TEXT DEFAULT NULL;");
}

bool TDbBase::addIntField(const std::string& table, const std::string& field) {
  return addField(table, field, "INTEGER DEFAULT 0 NOT NULL;");
}

bool TDbBase::clearTable(const std::string& table) {
  int deleted = 0;
  attempt("delete table " + table,
          [&](Database& db) { deleted = db.prepare("delete from " + quoteIdentifier(table)).execute(); });
  return deleted > 0;
}

namespace {

// Undoes what the batch wrote; the error that made it fail is the one reported.
void undo(Database& db, bool nested) noexcept {
  try {
    if (nested) {
      db.execute("ROLLBACK TO batch; RELEASE batch;");
    } else if (db.inTransaction()) {
      db.execute("ROLLBACK TRANSACTION");
    }
  } catch (...) {
  }
}

}  // namespace

bool TDbBase::batch(std::string_view label, const std::function<void(Database&)>& work) noexcept {
  try {
    Connection connection = TSqlite::getInstance().connect();
    Database& db = connection.db();
    const bool nested = db.inTransaction();
    // IMMEDIATE takes the write lock at once (waiting out other writers), so the
    // batch never fails half-way for a lock another connection took meanwhile.
    db.execute(nested ? "SAVEPOINT batch;" : "BEGIN IMMEDIATE TRANSACTION;");
    try {
      work(db);
      db.execute(nested ? "RELEASE batch;" : "COMMIT TRANSACTION;");
      return true;
    } catch (...) {
      undo(db, nested);
      throw;
    }
  } catch (const DbError& e) {
    QLOG_ERROR("batch %_ failed,error msg %_.", label, e.what());
  } catch (...) {
    QLOG_ERROR("batch %_ unknown exception.", label);
  }
  return false;
}

void TDbBase::ensureSchema(std::string_view table, const std::function<bool()>& work) {
  TSqlite& holder = TSqlite::getInstance();
  if (!holder.isOpen()) {
    work();
    return;
  }
  if (holder.schemaDone(table)) return;
  bool complete = false;
  std::string label = "create ";
  label += table;
  const bool stored = batch(label, [&](Database&) { complete = work(); });
  if (stored && complete) holder.markSchemaDone(table);
}

}  // namespace db
