#include "sessions/recent_session_table.h"

namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS recentSession(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, "
    "sessionType INTEGER DEFAULT 0, sessionId INTEGER DEFAULT 0, updatedTime INTEGER DEFAULT 0, "
    "latestmsgType INTEGER DEFAULT 0, lastMsgContent TEXT DEFAULT NULL, latestmsgId INTEGER DEFAULT 0, "
    "latestTalkerId INTEGER DEFAULT 0);";
constexpr const char* kIndex = "create unique index if not exists sessionId_idx ON recentSession(key);";
constexpr const char* kSelect = "select * from recentSession order by updatedTime desc limit 100";
constexpr const char* kInsert =
    "INSERT OR REPLACE into "
    "recentSession(key,sessionType,sessionId,updatedTime,latestmsgType,lastMsgContent,latestmsgId,latestTalkerId) "
    "VALUES(?,?,?,?,?,?,?,?);";
constexpr const char* kDelete = "delete from recentSession where key=?";

constexpr const char* kCreateStick = "CREATE TABLE IF NOT EXISTS stick([key] char(200) NOT NULL DEFAULT '' PRIMARY KEY);";
constexpr const char* kInsertStick = "INSERT OR REPLACE into stick(key) VALUES(?);";
constexpr const char* kSelectStick = "select * from stick where 1";
constexpr const char* kDeleteStick = "delete from stick where key=?";

}  // namespace

TDbRecentSession::TDbRecentSession() {
  ensureSchema("recentSession", [this] { return createTable() && addLatestTalkerIdField(); });
}

bool TDbRecentSession::createTable() {
  return attempt("create recentSession", [](db::Database& db) {
    db.execute(kCreate);
    db.execute(kIndex);
  });
}

bool TDbRecentSession::addLatestTalkerIdField() {
  return fieldExist("recentSession", "latestTalkerId") || addIntField("recentSession", "latestTalkerId");
}

SessionVector TDbRecentSession::sqlGetAllRecentSessionInfo() {
  SessionVector entries;
  query("select recentSession", kSelect, [&](const db::Query& row) { entries.emplace_back(row); });
  return entries;
}

bool TDbRecentSession::sqlInsertRecentSessionInfoEntity(const SessionEntity& entry) {
  int written = 0;
  attempt("insert recentSession", [&](db::Database& db) {
    db::Statement st = db.prepare(kInsert);
    entry.bindStatement(st);
    written = st.execute();
  });
  return written > 0;
}

bool TDbRecentSession::sqlBatchInsertRecentSessionInfos(const SessionVector& entries, bool clearFirst) {
  return batch("insert recentSession", [&](db::Database& db) {
    if (clearFirst) db.execute("delete from recentSession;");
    db::Statement st = db.prepare(kInsert);
    for (const SessionEntity& entry : entries) {
      entry.bindStatement(st);
      st.execute();
      st.reset();
    }
  });
}

bool TDbRecentSession::sqlDeleteRecentSessionInfoEntity(const std::string& key) {
  return change("delete recentSession", kDelete, key) > 0;
}

TDbStick::TDbStick() {
  ensureSchema("stick", [this] { return createTable(); });
}

bool TDbStick::createTable() {
  return attempt("create stick", [](db::Database& db) { db.execute(kCreateStick); });
}

bool TDbStick::sqlInsertStick(const std::string& key) { return change("insert stick", kInsertStick, key) > 0; }

bool TDbStick::sqlGetAllStick(std::vector<std::string>& keys) {
  return query("get stick", kSelectStick, [&](const db::Query& row) { keys.push_back(row.text(0)); });
}

bool TDbStick::sqlDeleteStick(const std::string& key) { return change("delete stick", kDeleteStick, key) > 0; }
