#pragma once
// The base of every table class. A table class holds no data and is made as a
// local object wherever its table is used; its constructor ensures the table
// (ensureSchema), and each of its operations runs on the calling thread's
// connection (attempt, batch), catches every error itself, logs it with the
// operation's label and answers its failure value.
//
// To add a table: derive from TDbBase, keep the statement texts as constants,
// call ensureSchema from the constructor with the create, index and column
// catch-up work, and write each operation as attempt(label, work) or, for
// several rows at once, batch(label, work). Bind every value.
#include <functional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/sqlite.h"

namespace db {

class TDbBase {
 public:
  virtual ~TDbBase() = default;

  // Whether the table has a column of exactly that name (false for a missing table).
  [[nodiscard]] bool fieldExist(const std::string& table, const std::string& field);
  // Add one column at the end of the table; true when it was added.
  bool addTextField(const std::string& table, const std::string& field);  // TEXT DEFAULT NULL
  bool addIntField(const std::string& table, const std::string& field);   // INTEGER DEFAULT 0 NOT NULL
  // Deletes every row; true when at least one row was deleted. Inside a batch
  // it is part of the batch's transaction, so a failed refill keeps the rows.
  bool clearTable(const std::string& table);

 protected:
  TDbBase() = default;

  // Runs `work(Database&)` on this thread's connection. A failure is logged as
  // "<label> failed, error msg <error>." (or "..., unknown exception.") and
  // answers false; nothing escapes. Inside an open batch the failure also
  // fails the batch, which is then undone whole.
  template <class Work>
  bool attempt(std::string_view label, Work&& work) noexcept {
    try {
      Connection connection = TSqlite::getInstance().connect();
      work(connection.db());
      return true;
    } catch (const DbError& e) {
      logFailure(label, e.what());
    } catch (...) {
      logUnknownFailure(label);
    }
    failOpenBatch();
    return false;
  }

  // Runs one statement with its values bound in order; the number of rows it
  // changed, 0 after a failure (logged with the label).
  template <class... Values>
  int change(std::string_view label, std::string_view sql, const Values&... values) noexcept {
    int changed = 0;
    attempt(label, [&](Database& db) { changed = bound(db, sql, values...).execute(); });
    return changed;
  }

  // The same where a statement that changed no row still succeeded: false
  // only after a failure.
  template <class... Values>
  bool run(std::string_view label, std::string_view sql, const Values&... values) noexcept {
    return attempt(label, [&](Database& db) { bound(db, sql, values...).execute(); });
  }

  // Runs a query with its values bound in order and hands each row to
  // `onRow`; false after a failure (logged with the label), the rows handed
  // over until then kept.
  template <class OnRow, class... Values>
  bool query(std::string_view label, std::string_view sql, OnRow&& onRow, const Values&... values) noexcept {
    return attempt(label, [&](Database& db) {
      Statement st = bound(db, sql, values...);
      Query rows = st.query();
      while (rows.next()) onRow(rows);
    });
  }

  // The same for the first row alone: `onRow` is not called when there is none.
  template <class OnRow, class... Values>
  bool queryFirst(std::string_view label, std::string_view sql, OnRow&& onRow, const Values&... values) noexcept {
    return attempt(label, [&](Database& db) {
      Statement st = bound(db, sql, values...);
      Query rows = st.query();
      if (rows.next()) onRow(rows);
    });
  }

  // The first column of the first row as text; "" when there is no row, the
  // value is NULL or the query failed.
  template <class... Values>
  std::string queryText(std::string_view label, std::string_view sql, const Values&... values) noexcept {
    std::string text;
    queryFirst(label, sql, [&](const Query& row) { text = row.text(0); }, values...);
    return text;
  }

  // Runs `work` in one transaction that is stored whole, or undone whole when
  // anything in it throws (logged as "batch <label> failed,error msg ...") or
  // an operation that joined it failed.
  // Operations of any table called by `work` on this thread join it. A batch
  // inside a batch is a savepoint: its failure undoes only its own rows.
  bool batch(std::string_view label, const std::function<void(Database&)>& work) noexcept;

  // Runs the table's schema work (create, index, column catch-up) once per
  // table per open file, in one transaction; `work` answers whether all of it
  // succeeded, else it runs again at the next construction. Without an open
  // file the work still runs, so that its failures are logged.
  void ensureSchema(std::string_view table, const std::function<bool()>& work);

 private:
  template <class... Values>
  static Statement bound(Database& db, std::string_view sql, const Values&... values) {
    Statement st = db.prepare(sql);
    st.bindAll(values...);
    return st;
  }
  static void logFailure(std::string_view label, const char* what);
  static void logUnknownFailure(std::string_view label);
  // Marks the innermost batch open on this thread, if any, as failed.
  static void failOpenBatch() noexcept;
  // A batch; with `strict` an operation that joins it and fails fails it.
  bool runBatch(std::string_view label, const std::function<void(Database&)>& work, bool strict) noexcept;
  bool addField(const std::string& table, const std::string& field, std::string_view definition);
};

}  // namespace db
