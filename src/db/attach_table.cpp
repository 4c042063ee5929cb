/*
 * Keeps a table of downloaded files and reads it back in pages, newest first. The constructor
 * prepares the table, including a time column for tables made without one. Each operation pairs a
 * fixed SQL text with values bound in the order of its question marks and leaves running it to the
 * base class. Rows reach the caller as entities, which turn themselves into JSON.
 */
#include "db/attach_table.h"

#include "fs/paths.h"

namespace db {
namespace {

// AUTOINCREMENT never reuses the id of a deleted row, so a higher id means a later insert and
// paging can sort by id.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS attach(    [id]             INTEGER PRIMARY KEY AUTOINCREMENT,    [name]    "
    "       TEXT NOT NULL,    [path]           TEXT NOT NULL,    [url]            TEXT NOT NULL,    [time]    "
    "       INTEGER DEFAULT 0 NOT NULL);";
constexpr const char* kCreateIndex = "create unique index if not exists attachid_idx ON attach(id);";
constexpr const char* kInsert = "insert into attach(name, path, url, time) values(?,?,?,?);";
constexpr const char* kFirstPage = "select * from attach order by id desc limit 20;";
// With ids 1 to 45 the first page gives 45 to 26; lastId 26 then gives 25 to 6. Rows added or
// deleted in between do not shift the pages.
constexpr const char* kNextPage = "select * from attach where id < ? order by id desc limit 20;";
// instr() matches the words as typed, as the message search does: no
// wildcards, and a word with a NUL in it is compared whole. ASCII letters
// match in either case.
constexpr const char* kSearchFirstPage =
    "select * from attach where instr(lower(name), lower(?)) > 0 order by id desc limit 20;";
constexpr const char* kSearchNextPage =
    "select * from attach where id < ? and instr(lower(name), lower(?)) > 0 order by id desc limit 20;";
constexpr const char* kDeleteOne = "delete from attach where id=?";
constexpr const char* kDeleteAll = "delete from attach";

// Rows are read by position: id, name, path, url, time.
AttachEntity readAttach(const Query& row) {
  return {row.uint32(0), row.text(1), row.text(2), row.text(3), row.uint32(4)};
}

}  // namespace

TJson AttachEntity::toJson() const {
  TJson json;
  json.value["id"] = id;
  json.value["name"] = name;
  json.value["path"] = path;
  json.value["url"] = url;
  json.value["time"] = time;
  json.value["deleted"] = !util::isPathExist(path);
  return json;
}

DbAttach::DbAttach() {
  ensureSchema("attach", [this] { return createTable() && addTimeField(); });
}

bool DbAttach::createTable() {
  return attempt("create attach", [](Database& db) {
    db.execute(kCreate);
    db.execute(kCreateIndex);
  });
}

// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a missing column is added here.
// SQLite appends it last, which keeps time at position 4.
bool DbAttach::addTimeField() { return fieldExist("attach", "time") || addIntField("attach", "time"); }

bool DbAttach::Insert(const AttachEntity& entity) {
  return change("insert attach", kInsert, entity.name, entity.path, entity.url, entity.time) > 0;
}

bool DbAttach::GetPage(std::vector<AttachEntity>& out, unsigned int lastId) {
  const auto append = [&](const Query& row) { out.push_back(readAttach(row)); };
  // 0 is free to mean the first page because generated ids start at 1.
  if (lastId == 0) return query("get attach", kFirstPage, append);
  return query("get attach", kNextPage, append, lastId);
}

bool DbAttach::SearchPage(std::vector<AttachEntity>& out, unsigned int lastId, const std::string& word) {
  const auto append = [&](const Query& row) { out.push_back(readAttach(row)); };
  if (lastId == 0) return query("search attach", kSearchFirstPage, append, word);
  return query("search attach", kSearchNextPage, append, lastId, word);
}

bool DbAttach::DeleteById(unsigned int id) { return change("delete attach", kDeleteOne, id) > 0; }

bool DbAttach::DeleteAll() { return change("delete attach", kDeleteAll) > 0; }

}  // namespace db
