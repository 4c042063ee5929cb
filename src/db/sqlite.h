#pragma once
// A small wrapper over the SQLite C interface for the table classes: a
// connection, a prepared statement, the rows of a query and the error they
// throw. Every value enters SQL as a bound parameter; identifiers that come
// from outside go through quoteIdentifier.
//
// Only table classes (on db::TDbBase) use this header; their callers see
// neither SQL nor these types.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// A database error: what() is "<code name>[<code>]: <SQLite's message>".
class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& message);
  [[nodiscard]] int code() const { return code_; }

 private:
  int code_;
};

// The name of a result code ("SQLITE_BUSY"), from its primary code.
[[nodiscard]] std::string resultCodeName(int code);

// "name" with embedded quotes doubled: a table or column name safe in SQL text.
[[nodiscard]] std::string quoteIdentifier(std::string_view name);

class Statement;

// The rows of a running statement; a column read refers to the current row.
class Query {
 public:
  explicit Query(Statement& statement) : statement_(statement) {}

  // Steps to the next row: false after the last one; throws on an error.
  [[nodiscard]] bool next();

  // Column reads by 0-based position. NULL reads as 0 or "".
  [[nodiscard]] bool isNull(int column) const;
  [[nodiscard]] int64_t int64(int column) const;
  [[nodiscard]] uint64_t uint64(int column) const;  // the same 64 bits, unsigned
  [[nodiscard]] int32_t int32(int column) const;
  [[nodiscard]] uint32_t uint32(int column) const;
  [[nodiscard]] std::string text(int column) const;

  // The result's columns, for readers of files whose layout varies.
  [[nodiscard]] int columnCount() const;
  [[nodiscard]] std::string columnName(int column) const;

 private:
  Statement& statement_;
};

// One prepared statement, finalized when it goes. Parameters are "?", bound by
// 1-based position; a text is copied when bound.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  void bind(int index, std::string_view value);
  void bind(int index, const char* value) { bind(index, std::string_view(value)); }
  void bind(int index, int32_t value);
  void bind(int index, uint32_t value);  // stored as its exact value
  void bind(int index, int64_t value);
  void bind(int index, uint64_t value);  // stored as the same 64 bits, read back by Query::uint64
  void bindNull(int index);
  // Binds the values to parameters 1, 2, ... in order.
  template <class... Values>
  void bindAll(const Values&... values) {
    int index = 0;
    (bind(++index, values), ...);
  }

  // Runs the statement to its end and returns the number of rows it changed.
  int execute();
  // Runs the statement as a query; walk it with Query::next.
  [[nodiscard]] Query query() { return Query(*this); }
  // Makes the statement ready to run again; bindings are cleared.
  void reset();

 private:
  friend class Query;
  [[noreturn]] void fail(int rc) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

enum class OpenMode { CreateIfMissing, ExistingOnly };

// One connection. Not shared between threads at the same time: the connection
// holder hands each thread its own.
class Database {
 public:
  // Opens the file; throws DbError when it cannot be opened.
  Database(const std::string& path, OpenMode mode);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs statement text that has no parameters (schema and transaction
  // control); throws on an error.
  void execute(std::string_view sql);
  [[nodiscard]] Statement prepare(std::string_view sql) { return Statement(db_, sql); }

  // The number of rows the last statement changed.
  [[nodiscard]] int changes() const;
  // Whether a transaction is open on this connection.
  [[nodiscard]] bool inTransaction() const;
  void setBusyTimeout(int milliseconds);

  // A condition only the program can decide (what the user may see), callable
  // from SQL on this connection as name(a, b, ...) over integer arguments;
  // its answer is an integer. It must not throw. Kept until removeFunction;
  // `fn` must outlive every statement that names it.
  using IntFunction = std::function<std::int64_t(const std::int64_t* args, int count)>;
  void defineFunction(const char* name, int argCount, const IntFunction* fn);
  void removeFunction(const char* name, int argCount);

 private:
  [[noreturn]] void fail(int rc) const;

  sqlite3* db_ = nullptr;
};

// A function defined on a connection for as long as this object lives.
class ScopedFunction {
 public:
  ScopedFunction(Database& db, const char* name, int argCount, Database::IntFunction fn)
      : db_(db), name_(name), argCount_(argCount), fn_(std::move(fn)) {
    db_.defineFunction(name_, argCount_, &fn_);
  }
  ScopedFunction(const ScopedFunction&) = delete;
  ScopedFunction& operator=(const ScopedFunction&) = delete;
  ~ScopedFunction() { db_.removeFunction(name_, argCount_); }

 private:
  Database& db_;
  const char* name_;
  int argCount_;
  Database::IntFunction fn_;
};

}  // namespace db
