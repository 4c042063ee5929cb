/*
 * Stores one rectangle per qid and reads it back through the base class's helpers.
 */
#include "db/note_table.h"

namespace db {
namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS note([id] INTEGER PRIMARY KEY AUTOINCREMENT, [qid] INTEGER NOT NULL UNIQUE, "
    "[left] INTEGER NOT NULL, [top] INTEGER NOT NULL, [right] INTEGER NOT NULL, [bottom] INTEGER NOT NULL);";
// A known qid conflicts with the UNIQUE column, so the old row is deleted and the new one gets a
// new id.
constexpr const char* kInsert = "INSERT OR REPLACE INTO note(qid,left,top,right,bottom) VALUES(?,?,?,?,?);";
constexpr const char* kSelect = "select * from note where qid=?;";

}  // namespace

TDbNote::TDbNote() {
  ensureSchema("note", [this] { return createTable(); });
}

bool TDbNote::createTable() {
  return attempt("create note", [](Database& db) { db.execute(kCreate); });
}

bool TDbNote::sqlInsertNote(unsigned int qid, const NoteRect& rect) {
  return change("insert note", kInsert, qid, rect.left, rect.top, rect.right, rect.bottom) > 0;
}

bool TDbNote::sqlGetNote(unsigned int qid, NoteRect& rect) {
  // Columns 0 and 1 are id and qid, so the rectangle starts at 2.
  return queryFirst(
      "get note", kSelect, [&](const Query& row) { rect = {row.int32(2), row.int32(3), row.int32(4), row.int32(5)}; },
      qid);
}

}  // namespace db
