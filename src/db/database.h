#pragma once
// The signed-in user's database file and the connections to it.
//
// Threads: the file is in WAL mode and every thread that works on it holds a
// connection of its own while it works (a Connection, taken per operation
// from a pool). So a batch on one thread is one transaction of its own
// connection, other writers wait for it (busy timeout 60000 ms) instead of
// joining or breaking it, and readers read the last committed state without
// waiting for it.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace db {

struct ConnectionPool;

// This thread's connection to the open file, held while the object lives.
// Connections taken on a thread while another of its Connection objects lives
// share that one connection, so work nested in a batch joins the batch's
// transaction instead of waiting for it. Not movable; lives on one thread.
class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] Database& db() { return *db_; }

 private:
  friend class TSqlite;
  explicit Connection(std::shared_ptr<ConnectionPool> pool);

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Database> owned_;  // empty when sharing this thread's connection
  Database* db_ = nullptr;
  bool registered_ = false;          // this object made db_ the thread's connection
};

// The holder of the process's database file. Any thread.
class TSqlite {
 public:
  static TSqlite& getInstance();

  // Opens (creating when missing) the file at `path` (UTF-8): the file 0600,
  // its folder 0700, WAL mode, busy timeout 60000 ms. A file already open is
  // closed first. False when the file cannot be opened or is no database; every
  // table operation then answers its failure value.
  [[nodiscard]] bool open(const std::string& path);
  // Closes the file; connections still held close when they are given back.
  bool close();
  [[nodiscard]] bool isOpen() const;

  // This thread's connection to the open file; throws DbError
  // ("Database not open") when none is open.
  [[nodiscard]] Connection connect();

  // Whether a table's schema work was done on the open file in this process.
  [[nodiscard]] bool schemaDone(std::string_view table) const;
  void markSchemaDone(std::string_view table);

 private:
  TSqlite() = default;
  [[nodiscard]] std::shared_ptr<ConnectionPool> pool() const;

  mutable std::mutex mutex_;
  std::shared_ptr<ConnectionPool> pool_;
};

// Opens the signed-in user's database (TSqlite::open).
[[nodiscard]] bool openDatabase(const std::string& path);

}  // namespace db
