/*
 * Opens one database file and lends out connections to it. Opening prepares the file, switches it
 * to WAL with a first connection and puts that one into a new pool; connect then takes an idle
 * connection or opens another, and the Connection gives it back when destroyed. A thread-local
 * record lets nested Connection objects on one thread share a single connection. Holders keep the
 * pool alive through a shared pointer, so close only drops the reference TSqlite has.
 */
#include "db/database.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "log/log.h"

namespace db {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 60000;

// The folder 0700 and the file 0600 before SQLite first writes to it; the WAL
// and shared-memory files take the file's mode.
void prepareFile(const fs::path& file) {
  const fs::path folder = file.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  }
  // Append mode creates the file without truncating an existing one; SQLite takes an empty file as
  // a new database.
  if (!fs::exists(file)) std::ofstream(file, std::ios::binary | std::ios::app);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

std::unique_ptr<Database> openFirst(const std::string& path) {
  prepareFile(fs::path(path));
  auto db = std::make_unique<Database>(path, OpenMode::CreateIfMissing);
  db->setBusyTimeout(kBusyTimeoutMs);
  Statement mode = db->prepare("PRAGMA journal_mode=WAL;");
  Query row = mode.query();
  if (!row.next() || row.text(0) != "wal") throw DbError(SQLITE_ERROR, "the file cannot use WAL mode");
  return db;
}

struct ThreadConnection {
  const ConnectionPool* pool = nullptr;
  Database* db = nullptr;
  int depth = 0;
};

thread_local ThreadConnection tConnection;

}  // namespace

// Idle connections to one open file, and the tables whose schema work was done on it.
struct ConnectionPool {
  explicit ConnectionPool(std::string path, std::unique_ptr<Database> first) : path(std::move(path)) {
    idle.push_back(std::move(first));
  }

  std::unique_ptr<Database> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto db = std::move(idle.back());
        idle.pop_back();
        return db;
      }
    }
    // Opened outside the lock, so that other threads can take and give meanwhile.
    auto db = std::make_unique<Database>(path, OpenMode::ExistingOnly);
    db->setBusyTimeout(kBusyTimeoutMs);
    return db;
  }

  void give(std::unique_ptr<Database> db) {
    if (db->inTransaction()) {
      // A transaction never outlives the work that opened it; should one be
      // left, it is undone here rather than handed to the next thread.
      try {
        db->execute("ROLLBACK TRANSACTION");
      } catch (const DbError&) {
        return;  // the connection closes
      }
    }
    std::lock_guard lock(mutex);
    idle.push_back(std::move(db));
  }

  const std::string path;
  std::mutex mutex;
  std::vector<std::unique_ptr<Database>> idle;
  // Kept per pool, so the next opened file starts with no table marked.
  std::set<std::string, std::less<>> schemaDone;
};

// ---- Connection

Connection::Connection(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {
  ThreadConnection& mine = tConnection;
  // Depth counts the Connection objects sharing the registered connection: its owner sets 1 and a
  // nested one raises it to 2. If another file was opened in between, the pool differs and the
  // thread gets a separate, unregistered connection.
  if (mine.depth > 0 && mine.pool == pool_.get()) {
    db_ = mine.db;
    ++mine.depth;
    return;
  }
  owned_ = pool_->take();
  db_ = owned_.get();
  if (mine.depth == 0) {
    mine = {pool_.get(), db_, 1};
    registered_ = true;
  }
}

Connection::~Connection() {
  if (!owned_) {
    --tConnection.depth;
    return;
  }
  if (registered_) tConnection = {};
  pool_->give(std::move(owned_));
}

// ---- TSqlite

TSqlite& TSqlite::getInstance() {
  static TSqlite instance;
  return instance;
}

bool TSqlite::open(const std::string& path) {
  // Closing first means that a failed open leaves no file open.
  close();
  try {
    auto pool = std::make_shared<ConnectionPool>(path, openFirst(path));
    std::lock_guard lock(mutex_);
    pool_ = std::move(pool);
  } catch (const std::exception& e) {
    QLOG_ERROR("open db %_ failed,error msg:%_.", path, e.what());
    return false;
  }
  QLOG_INFO("open database done");
  return true;
}

bool TSqlite::close() {
  // Declared before the lock, so it is destroyed after the unlock and connections do not close
  // under the mutex.
  std::shared_ptr<ConnectionPool> old;
  std::lock_guard lock(mutex_);
  old.swap(pool_);
  return true;
}

bool TSqlite::isOpen() const { return pool() != nullptr; }

std::shared_ptr<ConnectionPool> TSqlite::pool() const {
  std::lock_guard lock(mutex_);
  return pool_;
}

Connection TSqlite::connect() {
  auto current = pool();
  if (!current) throw DbError(SQLITE_MISUSE, "Database not open");
  return Connection(std::move(current));
}

bool TSqlite::schemaDone(std::string_view table) const {
  const auto current = pool();
  if (!current) return false;
  std::lock_guard lock(current->mutex);
  return current->schemaDone.find(table) != current->schemaDone.end();
}

void TSqlite::markSchemaDone(std::string_view table) {
  const auto current = pool();
  if (!current) return;
  std::lock_guard lock(current->mutex);
  current->schemaDone.emplace(table);
}

bool openDatabase(const std::string& path) { return TSqlite::getInstance().open(path); }

}  // namespace db
