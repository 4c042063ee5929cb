#include "db/table_base.h"

#include <vector>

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

// The batches open on this thread, innermost last: whether an operation that
// joined one of them failed. Schema work is lenient (its work answers itself).
struct OpenBatch {
  bool strict = true;
  bool stepFailed = false;
};
thread_local std::vector<OpenBatch> tOpenBatches;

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

void TDbBase::failOpenBatch() noexcept {
  if (!tOpenBatches.empty() && tOpenBatches.back().strict) tOpenBatches.back().stepFailed = true;
}

bool TDbBase::batch(std::string_view label, const std::function<void(Database&)>& work) noexcept {
  return runBatch(label, work, /*strict=*/true);
}

bool TDbBase::runBatch(std::string_view label, const std::function<void(Database&)>& work, bool strict) noexcept {
  try {
    Connection connection = TSqlite::getInstance().connect();
    Database& db = connection.db();
    const bool nested = db.inTransaction();
    // IMMEDIATE takes the write lock at once (waiting out other writers), so the
    // batch never fails half-way for a lock another connection took meanwhile.
    db.execute(nested ? "SAVEPOINT batch;" : "BEGIN IMMEDIATE TRANSACTION;");
    tOpenBatches.push_back(OpenBatch{strict, false});
    try {
      work(db);
    } catch (...) {
      tOpenBatches.pop_back();
      undo(db, nested);
      throw;
    }
    const bool stepFailed = tOpenBatches.back().stepFailed;
    tOpenBatches.pop_back();
    if (stepFailed) {
      undo(db, nested);
      QLOG_ERROR("batch %_ failed,a step failed.", label);
      return false;
    }
    try {
      db.execute(nested ? "RELEASE batch;" : "COMMIT TRANSACTION;");
    } catch (...) {
      undo(db, nested);
      throw;
    }
    return true;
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
  const bool stored = runBatch(label, [&](Database&) { complete = work(); }, /*strict=*/false);
  if (stored && complete) holder.markSchemaDone(table);
}

}  // namespace db
