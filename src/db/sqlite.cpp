/*
 * Wraps SQLite's C interface in objects that free their handles and turn failures into DbError. A
 * Database holds the connection; a Statement compiled on it takes bound values and is either
 * executed or stepped row by row through a Query. The Query reads columns straight from the
 * statement, so they belong to the row of the last next. Error messages come from the connection
 * and are fetched before another call can replace them.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

#include <array>

namespace db {
namespace {

std::string formatError(int code, const std::string& message) {
  return resultCodeName(code) + "[" + std::to_string(code) + "]: " + message;
}

}  // namespace

DbError::DbError(int code, const std::string& message)
    : std::runtime_error(formatError(code, message)), code_(code) {}

std::string resultCodeName(int code) {
  // The index is the result code, so the order must not change; ROW and DONE lie far outside the
  // table and are handled below.
  static constexpr std::array<const char*, 29> kPrimary = {
      "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
      "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
      "SQLITE_IOERR",    "SQLITE_CORRUPT",  "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
      "SQLITE_PROTOCOL", "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
      "SQLITE_RANGE",    "SQLITE_NOTADB",   "SQLITE_NOTICE",   "SQLITE_WARNING"};
  // The low byte is the primary code and extended codes add detail above it: 2067 & 0xff = 19
  // gives SQLITE_CONSTRAINT.
  const int primary = code & 0xff;
  if (primary >= 0 && primary < static_cast<int>(kPrimary.size())) return kPrimary[primary];
  if (primary == SQLITE_ROW) return "SQLITE_ROW";
  if (primary == SQLITE_DONE) return "SQLITE_DONE";
  return "SQLITE_UNKNOWN";
}

std::string quoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    // An inner quote is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

// ---- Query

bool Query::next() {
  // Callers stop at the first false, because stepping a finished statement again runs it from the
  // start.
  const int rc = sqlite3_step(statement_.stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  statement_.fail(rc);
}

bool Query::isNull(int column) const { return sqlite3_column_type(statement_.stmt_, column) == SQLITE_NULL; }

int64_t Query::int64(int column) const { return sqlite3_column_int64(statement_.stmt_, column); }

uint64_t Query::uint64(int column) const { return static_cast<uint64_t>(int64(column)); }

int32_t Query::int32(int column) const { return static_cast<int32_t>(int64(column)); }

// Keeps the low 32 bits, so a stored -1 reads as 4294967295.
uint32_t Query::uint32(int column) const { return static_cast<uint32_t>(int64(column)); }

std::string Query::text(int column) const {
  // The text is fetched before its length, since fetching may convert the value and change the
  // byte count. Using that length keeps NUL bytes inside the text.
  const auto* bytes = sqlite3_column_text(statement_.stmt_, column);
  if (!bytes) return {};
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<size_t>(sqlite3_column_bytes(statement_.stmt_, column)));
}

int Query::columnCount() const { return sqlite3_column_count(statement_.stmt_); }

std::string Query::columnName(int column) const {
  const char* name = sqlite3_column_name(statement_.stmt_, column);
  return name ? name : "";
}

// ---- Statement

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

// The source gives up its handle, and finalizing null does nothing, so the statement is finalized
// once.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::fail(int rc) const { throw DbError(rc, sqlite3_errmsg(db_)); }

void Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may go away before the statement
  // runs. Indexes start at 1.
  const int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(rc);
}

void Statement::bind(int index, int32_t value) {
  const int rc = sqlite3_bind_int(stmt_, index, value);
  if (rc != SQLITE_OK) fail(rc);
}

// Widened to 64 bits, so values above 2147483647 stay positive.
void Statement::bind(int index, uint32_t value) { bind(index, static_cast<int64_t>(value)); }

void Statement::bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(rc);
}

void Statement::bind(int index, uint64_t value) { bind(index, static_cast<int64_t>(value)); }

void Statement::bindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) fail(rc);
}

int Statement::execute() {
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw DbError(rc, message);
  }
  // This is the count of the connection's latest insert, update or delete, so a statement such as
  // CREATE TABLE answers an earlier number.
  return sqlite3_changes(db_);
}

void Statement::reset() {
  // A reset alone keeps the bound values; clearing them makes each parameter NULL until it is
  // bound again.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// ---- Database

Database::Database(const std::string& path, OpenMode mode) {
  int flags = SQLITE_OPEN_READWRITE;
  if (mode == OpenMode::CreateIfMissing) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle, null only when memory ran out. It is closed here
    // because the destructor does not run for a constructor that throws.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    throw DbError(rc, message);
  }
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::fail(int rc) const { throw DbError(rc, sqlite3_errmsg(db_)); }

void Database::execute(std::string_view sql) {
  // One statement at a time, so that an error reports the code of the one that failed.
  const char* rest = sql.data();
  const char* const end = sql.data() + sql.size();
  // Statements before a failing one stay done unless a surrounding transaction is undone.
  while (rest < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &stmt, &tail);
    if (rc != SQLITE_OK) fail(rc);
    if (!stmt) break;  // only blanks or comments were left
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      const std::string message = sqlite3_errmsg(db_);
      sqlite3_finalize(stmt);
      throw DbError(rc, message);
    }
    sqlite3_finalize(stmt);
    rest = tail;
  }
}

int Database::changes() const { return sqlite3_changes(db_); }

bool Database::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Database::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

namespace {

constexpr int kMaxFunctionArgs = 8;

void callIntFunction(sqlite3_context* context, int count, sqlite3_value** values) {
  const auto* fn = static_cast<const Database::IntFunction*>(sqlite3_user_data(context));
  std::int64_t args[kMaxFunctionArgs];
  for (int i = 0; i < count; ++i) args[i] = sqlite3_value_int64(values[i]);
  sqlite3_result_int64(context, (*fn)(args, count));
}

}  // namespace

void Database::defineFunction(const char* name, int argCount, const IntFunction* fn) {
  // To SQLite a negative count means any number of arguments, which the fixed array in
  // callIntFunction could not hold.
  if (argCount < 0 || argCount > kMaxFunctionArgs) throw DbError(SQLITE_MISUSE, "too many function arguments");
  // Only the pointer is kept, so *fn must live until the function is removed or the connection
  // closes.
  const int rc = sqlite3_create_function_v2(db_, name, argCount, SQLITE_UTF8 | SQLITE_DIRECTONLY, const_cast<IntFunction*>(fn),
                                            callIntFunction, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

void Database::removeFunction(const char* name, int argCount) {
  sqlite3_create_function_v2(db_, name, argCount, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace db
