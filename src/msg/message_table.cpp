#include "msg/message_table.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "db/progress.h"
#include "db/recall_table.h"
#include "msg/message_vector.h"
#include "msg/search.h"
#include "log/log.h"

namespace {

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS message(    [id]                           INTEGER PRIMARY KEY AUTOINCREMENT,"
    "    [msgid]\t\t\t\t\t\tINTEGER NOT NULL,    [talkerid]\t\t\t\t\t\tINTEGER NOT NULL,     [sessionid]     "
    "               INTEGER NOT NULL,    [sessiontype]                  INTEGER NOT NULL,    [content]         "
    "             TEXT NOT NULL,    [msgtime]                      INTEGER DEFAULT 0 NOT NULL,    [msgtype]    "
    "                  INTEGER DEFAULT 1 NOT NULL,    [forwardsysc]                  Boolean DEFAULT 0,    "
    "[playmark]                     Boolean DEFAULT 0,    [fileUnrecvList]               TEXT DEFAULT NULL,    "
    "[refmsgid]                     INTEGER DEFAULT 0 NOT NULL,    [searchText]                   TEXT DEFAULT "
    "NULL);";
constexpr char kCreateUniqueIndex[] =
    "CREATE UNIQUE INDEX IF NOT EXISTS sessiontype_idx ON message (msgid DESC,sessiontype);";
// Per-session pages walk one session by id; the recent-session rows below
// take a session's newest id from here by one seek.
constexpr char kCreateSessionIndex[] =
    "CREATE INDEX IF NOT EXISTS session_msgid_idx ON message (sessiontype, sessionid, msgid);";
// The recent-session rows below take a session's newest time from here by
// one seek, instead of reading every row of the session.
constexpr char kCreateSessionTimeIndex[] =
    "CREATE INDEX IF NOT EXISTS session_msgtime_idx ON message (sessiontype, sessionid, msgtime);";
// The recent-session list reads one row per session from "messageSession":
// walking the sessions of a kind in the indexes costs two seeks a session,
// about 20-40 ms at 500,000 messages in 2,000 sessions, however the cache is
// set. Triggers keep the rows exact on every insert, delete and update of a
// message, and a file that has none gets them, filled from the indexes, in
// the schema transaction: the rows exist only complete.
constexpr const char* kSessionSummaryParts[] = {"messageSession", "messageSession_insert", "messageSession_delete",
                                                "messageSession_update"};
constexpr char kDropSessionSummary[] =
    "DROP TRIGGER IF EXISTS messageSession_insert; DROP TRIGGER IF EXISTS messageSession_delete;"
    "DROP TRIGGER IF EXISTS messageSession_update; DROP TABLE IF EXISTS messageSession;";
// A session's newest id and newest time rise with an inserted row ("$"
// stands for the trigger's row); a removed row that held either has them read
// again from the indexes, and a session left without messages loses its row.
constexpr char kSessionRaise[] =
    "INSERT INTO messageSession(sessiontype, sessionid, msgid, msgtime) VALUES ($.sessiontype, $.sessionid, "
    "$.msgid, $.msgtime) ON CONFLICT (sessiontype, sessionid) DO UPDATE SET msgid = max(msgid, excluded.msgid), "
    "msgtime = max(msgtime, excluded.msgtime);";
constexpr char kSessionRecount[] =
    "DELETE FROM messageSession WHERE sessiontype = $.sessiontype AND sessionid = $.sessionid AND NOT EXISTS "
    "(SELECT 1 FROM message WHERE sessiontype = $.sessiontype AND sessionid = $.sessionid);"
    "UPDATE messageSession SET "
    "msgid = (SELECT max(msgid) FROM message WHERE sessiontype = $.sessiontype AND sessionid = $.sessionid), "
    "msgtime = (SELECT max(msgtime) FROM message WHERE sessiontype = $.sessiontype AND sessionid = $.sessionid) "
    "WHERE sessiontype = $.sessiontype AND sessionid = $.sessionid AND (msgid = $.msgid OR msgtime = $.msgtime);";
constexpr char kCreateSessionSummary[] =
    "CREATE TABLE messageSession(sessiontype INTEGER NOT NULL, sessionid INTEGER NOT NULL, msgid INTEGER NOT NULL, "
    "msgtime INTEGER NOT NULL, PRIMARY KEY (sessiontype, sessionid)) WITHOUT ROWID;";

std::string forRow(std::string_view text, std::string_view row) {
  std::string out;
  for (const char c : text) {
    if (c == '$') out += row;
    else out += c;
  }
  return out;
}

std::string sessionInsertTrigger() {
  return "CREATE TRIGGER messageSession_insert AFTER INSERT ON message BEGIN " + forRow(kSessionRaise, "new") +
         " END;";
}

std::string sessionSummaryTriggers() {
  return sessionInsertTrigger() +
         "CREATE TRIGGER messageSession_delete AFTER DELETE ON message BEGIN " +
         forRow(kSessionRecount, "old") +
         " END;"
         "CREATE TRIGGER messageSession_update AFTER UPDATE OF msgid, msgtime, sessionid, sessiontype ON message "
         "BEGIN " +
         forRow(kSessionRaise, "new") + forRow(kSessionRecount, "old") + " END;";
}
// Every kind, then every session of it, is found by one seek from the one
// above; each session's newest id and time by one seek each.
constexpr char kFillSessionSummary[] =
    "WITH RECURSIVE "
    "kinds(kind) AS (SELECT max(sessiontype) FROM message UNION ALL "
    "SELECT (SELECT max(sessiontype) FROM message WHERE sessiontype < kinds.kind) FROM kinds WHERE kind IS NOT NULL), "
    "sessions(kind, id) AS ("
    "SELECT kind, (SELECT max(sessionid) FROM message WHERE sessiontype = kinds.kind) FROM kinds "
    "WHERE kind IS NOT NULL UNION ALL "
    "SELECT kind, (SELECT max(sessionid) FROM message WHERE sessiontype = sessions.kind AND sessionid < sessions.id) "
    "FROM sessions WHERE id IS NOT NULL) "
    "INSERT INTO messageSession(sessiontype, sessionid, msgid, msgtime) SELECT kind, id, "
    "(SELECT max(msgid) FROM message WHERE sessiontype = sessions.kind AND sessionid = sessions.id), "
    "(SELECT max(msgtime) FROM message WHERE sessiontype = sessions.kind AND sessionid = sessions.id) "
    "FROM sessions WHERE id IS NOT NULL;";
constexpr char kInsert[] =
    "INSERT OR IGNORE INTO message(msgid, talkerid, sessionid, sessiontype, content, msgtime, msgtype, "
    "forwardsysc, fileUnrecvList, refmsgid, searchText) VALUES(?,?,?,?,?,?,?,?,?,?,?)";
constexpr char kUpdateSearchText[] = "update message set searchText=? where msgid=? and sessiontype=?;";
constexpr char kSessionCondition[] = "select * from message where sessionid=? and sessiontype = ?";

// Messages written per transaction by the search-text back-fill, so the
// UI thread's writes never wait long behind it.
constexpr size_t kFillBatch = 500;

// The side index of the search text: every three-character run of each
// message's text, so a search reads the rows that hold its keyword instead of
// every row. It only names candidates (case folded wider than the searches
// match); each search checks its candidates with its own exact match. The
// text lives in the message table alone (external content), and the index
// keeps no positions: a search asks for all of its keyword's runs at once.
constexpr char kCreateSearchIndex[] =
    "CREATE VIRTUAL TABLE IF NOT EXISTS message_search USING fts5(searchText, content='message', "
    "content_rowid='id', tokenize='trigram case_sensitive 0', detail=none);";
// How far the index is built: rows with ids up to `upto` are in it, but for
// those waiting in message_search_pending, and the triggers keep those rows
// alone, so a row the build has not reached yet is never taken out of the
// index before it was put in. kIndexComplete marks an index that covers every
// row; only then do searches trust it.
constexpr char kCreateSearchState[] = "CREATE TABLE IF NOT EXISTS message_search_state(upto INTEGER NOT NULL);";
constexpr std::int64_t kIndexComplete = std::numeric_limits<std::int64_t>::max();
// Rows whose text the index does not hold yet. A write to the index flushes
// it to disk at every statement, so one row a statement costs several times
// the insert itself; the triggers only note the row, and the writer adds the
// noted rows in one statement when its batch ends (drainSearchPending).
// Searches read the noted rows beside the index's candidates.
constexpr char kCreateSearchPending[] =
    "CREATE TABLE IF NOT EXISTS message_search_pending(id INTEGER PRIMARY KEY);";
constexpr const char* kSearchTriggerNames[] = {"message_search_insert", "message_search_delete",
                                               "message_search_update"};
constexpr char kCreateSearchTriggers[] =
    "CREATE TRIGGER IF NOT EXISTS message_search_insert AFTER INSERT ON message "
    "WHEN new.id <= (SELECT upto FROM message_search_state) BEGIN "
    "INSERT OR IGNORE INTO message_search_pending(id) VALUES (new.id); END;"
    "CREATE TRIGGER IF NOT EXISTS message_search_delete AFTER DELETE ON message "
    "WHEN old.id <= (SELECT upto FROM message_search_state) BEGIN "
    "INSERT INTO message_search(message_search, rowid, searchText) SELECT 'delete', old.id, old.searchText "
    "WHERE NOT EXISTS (SELECT 1 FROM message_search_pending WHERE id = old.id); "
    "DELETE FROM message_search_pending WHERE id = old.id; END;"
    "CREATE TRIGGER IF NOT EXISTS message_search_update AFTER UPDATE OF searchText ON message "
    "WHEN old.id <= (SELECT upto FROM message_search_state) BEGIN "
    "INSERT INTO message_search(message_search, rowid, searchText) SELECT 'delete', old.id, old.searchText "
    "WHERE NOT EXISTS (SELECT 1 FROM message_search_pending WHERE id = old.id); "
    "INSERT OR IGNORE INTO message_search_pending(id) VALUES (new.id); END;";
constexpr char kDrainSearchPending[] =
    "INSERT INTO message_search(rowid, searchText) SELECT message.id, message.searchText "
    "FROM message_search_pending CROSS JOIN message ON message.id = message_search_pending.id; "
    "DELETE FROM message_search_pending;";
// A batch of this many rows or more suspends the two per-row insert triggers
// and brings the session summary and the search index up to date once, for
// all of its rows: row by row they cost about three times the insert itself.
// Both are back before the batch commits, so no other connection sees them gone.
constexpr std::size_t kSetBasedRows = 500;
constexpr const char* kInsertTriggerNames[] = {"messageSession_insert", "message_search_insert"};
constexpr char kDropInsertTriggers[] =
    "DROP TRIGGER messageSession_insert; DROP TRIGGER message_search_insert;";
// The batch's rows are those above the newest id before it (ids only grow).
// They are found by id: grouped through a session index, every row of the
// table would be read at every batch.
constexpr char kRaiseSessionsAbove[] =
    "INSERT INTO messageSession(sessiontype, sessionid, msgid, msgtime) SELECT sessiontype, sessionid, max(msgid), "
    "max(msgtime) FROM message NOT INDEXED WHERE id > ? GROUP BY sessiontype, sessionid "
    "ON CONFLICT (sessiontype, sessionid) "
    "DO UPDATE SET msgid = max(msgid, excluded.msgid), msgtime = max(msgtime, excluded.msgtime);";
// As the trigger notes them: rows above the built range are the build's.
constexpr char kIndexRowsAbove[] =
    "INSERT INTO message_search(rowid, searchText) SELECT id, searchText FROM message "
    "WHERE id > ? AND id <= (SELECT upto FROM message_search_state);";
// Rows indexed per transaction by the build, so other writers never wait long behind it.
constexpr std::int64_t kIndexChunk = 10000;

// One background job on the table at a time per kind (the search-text
// back-fill, the search index build); a new one stops the last, and the
// process's end stops and waits for it.
class Background {
 public:
  ~Background() { stop(); }

  void start(std::function<void(const std::atomic<bool>& stopping)> work) {
    stop();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    worker_ = std::thread([this, work = std::move(work)] { qlog::runGuarded("background", [&] { work(stopping_); }); });
  }

  void stop() {
    stopping_ = true;
    wait();
  }

  void wait() {
    std::lock_guard lock(mutex_);
    if (worker_.joinable()) worker_.join();
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

Background& searchTextFill() {
  static Background fill;
  return fill;
}

Background& searchIndexBuild() {
  static Background build;
  return build;
}

std::optional<std::int64_t> firstInt(db::Database& d, const char* sql) {
  auto s = d.prepare(sql);
  auto q = s.query();
  if (!q.next() || q.isNull(0)) return std::nullopt;
  return q.int64(0);
}

// Whether searches may read candidates from the side index: it is complete.
bool searchIndexReady(db::Database& d) {
  try {
    return firstInt(d, "SELECT upto FROM message_search_state") == kIndexComplete;
  } catch (const db::DbError&) {
    return false;  // a file whose schema work failed: read the table itself
  }
}

// Puts the rows the triggers noted into the index, in the caller's
// transaction. A failure leaves them noted for the next writer: the rows
// themselves are stored either way.
void drainSearchPending(db::Database& d) {
  try {
    d.execute(kDrainSearchPending);
  } catch (const db::DbError& e) {
    QLOG_ERROR("update message search failed, error msg %_.", e.what());
  }
}

// Whether reading the index's candidates costs less than one pass over the
// table: a lookup a candidate costs more than reading a row in the pass, so a
// keyword that most of the newest rows hold is read by the pass.
bool indexPays(db::Database& d, const std::string& match) {
  constexpr std::int64_t kSample = 4000;
  const std::int64_t from = firstInt(d, "SELECT max(id) FROM message").value_or(0) - kSample;
  auto s = d.prepare(
      "SELECT (SELECT count(*) FROM message_search WHERE message_search MATCH ? AND rowid > ?), "
      "(SELECT count(*) FROM message WHERE id > ?)");
  s.bindAll(match, from, from);
  auto q = s.query();
  return !q.next() || q.int64(0) * 2 <= q.int64(1);
}

// Adds the next rows above the built range to the index, in the caller's
// transaction; true once every row is in.
bool indexNextRows(db::Database& d) {
  const std::int64_t upto = firstInt(d, "SELECT upto FROM message_search_state").value_or(kIndexComplete);
  drainSearchPending(d);  // built rows whose text changed meanwhile
  if (upto == kIndexComplete) return true;
  const std::int64_t newest = firstInt(d, "SELECT max(id) FROM message").value_or(0);
  const std::int64_t next = std::min(newest, upto + kIndexChunk);
  auto add = d.prepare(
      "INSERT INTO message_search(rowid, searchText) SELECT id, searchText FROM message WHERE id > ? AND id <= ?");
  add.bindAll(upto, next);
  add.execute();
  auto mark = d.prepare("UPDATE message_search_state SET upto = ?");
  mark.bindAll(next >= newest ? kIndexComplete : next);
  mark.execute();
  return next >= newest;
}

}  // namespace

TDbMessage::TDbMessage() {
  bool searchTextAdded = false;
  bool buildIndex = false;
  ensureSchema("message", [&] {
    bool ok = createTable();
    ok = ensureSessionSummary() && ok;
    if (!fieldExist("message", "fileUnrecvList")) ok = addTextField("message", "fileUnrecvList") && ok;
    if (!fieldExist("message", "refmsgid")) ok = addIntField("message", "refmsgid") && ok;
    if (!fieldExist("message", "searchText")) {
      searchTextAdded = addTextField("message", "searchText");
      ok = searchTextAdded && ok;
    }
    // After the columns: the index and its triggers read the search text.
    return ensureSearchIndex(buildIndex) && ok;
  });
  // After the schema work has committed, so the workers find every column.
  if (searchTextAdded) fillSearchText();
  if (buildIndex) buildSearchIndex();
}

bool TDbMessage::createTable() {
  return attempt("create message", [](db::Database& d) {
    d.execute(kCreateTable);
    d.execute(kCreateUniqueIndex);
    d.execute(kCreateSessionIndex);
    d.execute(kCreateSessionTimeIndex);
  });
}

void TDbMessage::fillSearchText() {
  std::vector<MessageEntity> messages;
  if (!sqlGetSearchableMessage(messages) || messages.empty()) return;
  QLOG_INFO("search text back-fill of %_ messages", messages.size());
  searchTextFill().start([messages = std::move(messages)](const std::atomic<bool>& stopping) mutable {
    for (size_t from = 0; from < messages.size() && !stopping; from += kFillBatch) {
      const auto begin = messages.begin() + static_cast<std::ptrdiff_t>(from);
      const auto end = messages.begin() + static_cast<std::ptrdiff_t>(std::min(messages.size(), from + kFillBatch));
      MessageVector batch;
      batch.assign(std::make_move_iterator(begin), std::make_move_iterator(end));
      if (!batch.updateSearchText()) return;
    }
  });
}

void TDbMessage::stopSearchTextFill() { searchTextFill().stop(); }
void TDbMessage::waitSearchTextFill() { searchTextFill().wait(); }

bool TDbMessage::ensureSearchIndex(bool& build) {
  return attempt("create message search", [&](db::Database& d) {
    int triggers = 0;
    {
      auto s = d.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?, ?, ?)");
      s.bindAll(kSearchTriggerNames[0], kSearchTriggerNames[1], kSearchTriggerNames[2]);
      auto q = s.query();
      if (q.next()) triggers = q.int32(0);
    }
    d.execute(kCreateSearchIndex);
    d.execute(kCreateSearchState);
    d.execute(kCreateSearchPending);
    d.execute(kCreateSearchTriggers);
    std::optional<std::int64_t> upto = firstInt(d, "SELECT upto FROM message_search_state");
    // Rows written while a trigger was missing (a copy of the table, a tool
    // that dropped them) may be missing from the index; so may rows newer than
    // any the index or its notes know: a program wrote them without the
    // triggers. Such an index is built again. (A search text changed in place
    // without the triggers is not seen here.)
    bool rebuild = triggers < static_cast<int>(std::size(kSearchTriggerNames));
    if (upto == kIndexComplete && !rebuild) {
      rebuild = firstInt(d, "SELECT max(id) FROM message").value_or(0) >
                firstInt(d,
                         "SELECT max(coalesce((SELECT max(id) FROM message_search_docsize), 0), "
                         "coalesce((SELECT max(id) FROM message_search_pending), 0))")
                    .value_or(0);
    }
    if (!upto) {
      // A new file needs no build: the triggers note every row from its first.
      const bool empty = !firstInt(d, "SELECT 1 FROM message LIMIT 1");
      upto = empty ? kIndexComplete : 0;
      auto s = d.prepare("INSERT INTO message_search_state(upto) VALUES (?)");
      s.bindAll(*upto);
      s.execute();
      rebuild = !empty;
    }
    if (rebuild) {
      if (upto != 0) QLOG_INFO("message search index is out of date; it is built again");
      d.execute("INSERT INTO message_search(message_search) VALUES ('delete-all'); "
                "DELETE FROM message_search_pending; UPDATE message_search_state SET upto = 0;");
      upto = 0;
    } else if (upto == kIndexComplete) {
      drainSearchPending(d);  // rows another program noted
    }
    build = upto != kIndexComplete;
  });
}

void TDbMessage::buildSearchIndex() {
  searchIndexBuild().start([](const std::atomic<bool>& stopping) {
    // The worker keeps the connection to the file it started on: a file
    // opened meanwhile is not this build's.
    try {
      db::Connection connection = db::TSqlite::getInstance().connect();
      db::Database& d = connection.db();
      const auto started = std::chrono::steady_clock::now();
      for (bool done = false; !done;) {
        if (stopping) return;
        d.execute("BEGIN IMMEDIATE TRANSACTION;");
        try {
          done = indexNextRows(d);
          d.execute("COMMIT TRANSACTION;");
        } catch (...) {
          if (d.inTransaction()) d.execute("ROLLBACK TRANSACTION;");
          throw;
        }
      }
      QLOG_INFO("message search index built in %_ ms",
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count());
    } catch (const db::DbError& e) {
      // Searches go on reading the table; the next open resumes the build.
      QLOG_ERROR("build message search failed, error msg %_.", e.what());
    }
  });
}

void TDbMessage::waitSearchIndexBuild() { searchIndexBuild().wait(); }

bool TDbMessage::sqlLeaveNewRowsToIndexBuild() {
  // The rows noted before stay noted: the build adds them first.
  return attempt("defer message search", [](db::Database& d) {
    auto s = d.prepare("UPDATE message_search_state SET upto = (SELECT coalesce(max(id), 0) FROM message) "
                       "WHERE upto = ?");
    s.bindAll(kIndexComplete);
    s.execute();
  });
}

// --- insertion and update ---

bool TDbMessage::insertRows(const std::vector<MessageEntity>& messages,
                            const std::function<bool(const MessageEntity&)>& skip,
                            const std::function<void(std::size_t, bool)>& onRow,
                            const std::function<void()>& then) {
  return batch("insert message", [&](db::Database& d) {
    const std::optional<std::int64_t> before =
        messages.size() >= kSetBasedRows ? suspendInsertTriggers(d) : std::nullopt;
    auto s = d.prepare(kInsert);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (skip && skip(messages[i])) {
        onRow(i, false);
        continue;
      }
      messages[i].bindInsert(s);
      onRow(i, s.execute() > 0);
      s.reset();
    }
    if (before) resumeInsertTriggers(d, *before);
    drainSearchPending(d);
    if (then) then();
  });
}

bool TDbMessage::sqlBatchInsertMessage(const std::vector<MessageEntity>& messages,
                                       std::shared_ptr<db::CProgressLeaf> leaf, std::size_t* added) {
  if (added) *added = 0;
  if (messages.empty()) {
    QLOG_ERROR("msgList is empty!");
    return false;
  }
  if (leaf) leaf->setTotal(messages.size());
  std::size_t stored = 0;
  const bool ok = insertRows(messages, {}, [&](std::size_t, bool isNew) {
    stored += isNew ? 1 : 0;
    if (leaf) {
      leaf->advance();
      leaf->update();
    }
  });
  // A batch that failed stored nothing: it was undone whole.
  if (ok && added) *added = stored;
  return ok;
}

std::optional<std::int64_t> TDbMessage::suspendInsertTriggers(db::Database& d) {
  auto s = d.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?, ?)");
  s.bindAll(kInsertTriggerNames[0], kInsertTriggerNames[1]);
  auto q = s.query();
  // A file without them (its schema work failed) keeps the row-by-row way.
  if (!q.next() || q.int32(0) != static_cast<int>(std::size(kInsertTriggerNames))) return std::nullopt;
  const std::int64_t newest = firstInt(d, "SELECT max(id) FROM message").value_or(0);
  d.execute(kDropInsertTriggers);
  return newest;
}

void TDbMessage::resumeInsertTriggers(db::Database& d, std::int64_t before) {
  auto raise = d.prepare(kRaiseSessionsAbove);
  raise.bindAll(before);
  raise.execute();
  auto index = d.prepare(kIndexRowsAbove);
  index.bindAll(before);
  index.execute();
  d.execute(sessionInsertTrigger());
  d.execute(kCreateSearchTriggers);  // makes only the missing insert trigger
}

bool TDbMessage::sqlInsertMessages(const std::vector<MessageEntity>& messages,
                                   const std::function<void(const std::vector<bool>&)>& alongside) {
  std::vector<bool> rows(messages.size(), false);
  return insertRows(
      messages,
      [](const MessageEntity& m) {
        if (m.msgId != 0) return false;
        QLOG_ERROR("insert message except, msgid <= 0, msg_content length:%_ Don't save to DB!.",
                   m.getDbContent().size());
        return true;
      },
      [&](std::size_t i, bool isNew) { rows[i] = isNew; }, [&] { alongside(rows); });
}

bool TDbMessage::sqlInsertMessage(const MessageEntity& message) {
  if (message.msgId == 0) {
    QLOG_ERROR("insert message except, msgid <= 0, msg_content length:%_ Don't save to DB!.",
               message.getDbContent().size());
    return false;
  }
  int added = 0;
  const bool ran = attempt("insert message", [&](db::Database& d) {
    auto s = d.prepare(kInsert);
    message.bindInsert(s);
    added = s.execute();
    if (added > 0) drainSearchPending(d);
  });
  return ran && added > 0;
}

bool TDbMessage::sqlUpdateMessage(const MessageEntity& message) {
  if (message.msgId == 0) {
    QLOG_ERROR("update message except, msgid <= 0, msg_content length:%_ Don't save to DB!",
               message.getDbContent().size());
    return false;
  }
  return change("update message", "update message set content=?, msgtype=? where sessiontype = ? and msgid=?",
                message.getDbContent(), message.bodyType(), std::int32_t(message.session.kind), message.msgId) > 0;
}

bool TDbMessage::sqlUpdateMessagePlaymark(std::uint64_t msgId, std::int32_t sessionKind) {
  return change("update message playmark", "update message set playmark=1 where msgid = ? and sessiontype = ?;",
                msgId, sessionKind) > 0;
}

std::string TDbMessage::sqlGetMessageFileUnrecv(std::uint64_t msgId, std::int32_t sessionKind) {
  return queryText("get msg file unrecv", "select fileUnrecvList from message where msgid=? and sessiontype=?;",
                   msgId, sessionKind);
}

bool TDbMessage::sqlUpdateMessageFileUnrecv(std::uint64_t msgId, std::int32_t sessionKind, const std::string& list) {
  return run("update message file unrecv", "update message set fileUnrecvList=? where msgid=? and sessiontype=?;",
             list, msgId, sessionKind);
}

bool TDbMessage::sqlRemoveMessageFileUnrecv(std::uint64_t msgId, std::int32_t sessionKind, std::uint32_t userId) {
  std::string list = "," + sqlGetMessageFileUnrecv(msgId, sessionKind);
  const std::string entry = "," + std::to_string(userId) + ",";
  for (size_t at = list.find(entry); at != std::string::npos; at = list.find(entry, at + 1)) {
    list.replace(at, entry.size(), ",");
  }
  return sqlUpdateMessageFileUnrecv(msgId, sessionKind, list.substr(1));
}

bool TDbMessage::sqlUpdateMessageSearchText(std::uint64_t msgId, std::int32_t sessionKind, const std::string& text) {
  return attempt("update message searchText", [&](db::Database& d) {
    auto s = d.prepare(kUpdateSearchText);
    s.bindAll(text, msgId, sessionKind);
    if (s.execute() > 0) drainSearchPending(d);
  });
}

bool TDbMessage::sqlUpdateMessageSearchTexts(const std::vector<MessageEntity>& messages) {
  return batch("update message searchText", [&](db::Database& d) {
    auto s = d.prepare(kUpdateSearchText);
    for (const MessageEntity& m : messages) {
      s.bindAll(m.getSearchText(), m.msgId, std::int32_t(m.session.kind));
      s.execute();
      s.reset();
    }
    drainSearchPending(d);
  });
}

bool TDbMessage::sqlUpdateMessageSyscInfo(const SyscInfo& info) {
  if (info.lower > info.upper) return false;
  const std::string sql = "update message set forwardsysc=1 where sessionid=? and sessiontype = ?";
  constexpr std::string_view label = "update message sysc";
  const std::uint32_t id = info.session.id;
  const auto kind = std::int32_t(info.session.kind);
  int changed = 0;
  if (info.lower < info.upper) {
    changed = change(label, sql + " and msgid > ? and msgid <= ?", id, kind, info.lower, info.upper);
  } else if (info.lower != 0) {
    changed = change(label, sql + " and msgid = ?", id, kind, info.lower);
  } else {
    changed = change(label, sql, id, kind);
  }
  return changed > 0;
}

bool TDbMessage::sqlDelMessage(std::uint64_t msgId, std::int32_t sessionKind) {
  return change("delete message", "delete from message where msgid = ? and sessiontype = ?", msgId, sessionKind) > 0;
}

// --- reads ---

template <class... Values>
bool TDbMessage::readMessages(std::string_view label, std::string_view sql, std::vector<MessageEntity>& out,
                              const Values&... values) {
  return query(label, sql, [&](db::Query& row) { out.emplace_back(row); }, values...);
}

bool TDbMessage::sqlGetMessageById(MessageEntity& message, std::uint64_t msgId) {
  std::vector<MessageEntity> rows;
  if (!readMessages("get message by id", "select * from message where msgid=? limit 1", rows, msgId) || rows.empty())
    return false;
  message = rows.front();
  return true;
}

bool TDbMessage::sqlGetMessageBySession(std::vector<MessageEntity>& out, const TSessionType& session,
                                        std::uint64_t msgId, unsigned limit, bool older) {
  // An id of 0 stands for "above every id": older pages have no upper bound,
  // and nothing lies from there upward.
  if (!older && msgId == 0) return true;
  // A negative limit is none.
  const std::string order = older ? " order by msgid desc limit ?" : " order by msgid asc limit ?";
  const std::int64_t rows = limit == 0 ? -1 : std::int64_t(limit);
  const auto kind = std::int32_t(session.kind);
  const std::string sql = kSessionCondition;
  const size_t before = out.size();
  const bool ran =
      msgId == 0 ? readMessages("get message", sql + order, out, session.id, kind, rows)
                 : readMessages("get message", sql + (older ? " and msgid < ?" : " and msgid >= ?") + order, out,
                                session.id, kind, msgId, rows);
  if (!older) {
    std::sort(out.begin() + before, out.end(),
              [](const MessageEntity& a, const MessageEntity& b) { return a.msgId > b.msgId; });
  }
  return ran;
}

bool TDbMessage::sqlGetImageMessage(std::vector<MessageEntity>& out, const TSessionType& session) {
  return readMessages("get message",
                      std::string(kSessionCondition) + " and (msgtype=3 or msgtype=6 or msgtype=10) order by msgid desc",
                      out, session.id, std::int32_t(session.kind));
}

bool TDbMessage::sqlGetFileMessage(std::vector<MessageEntity>& out, const TSessionType& session) {
  return readMessages("get message", std::string(kSessionCondition) + " and msgtype=2 order by msgid desc", out,
                      session.id, std::int32_t(session.kind));
}

bool TDbMessage::sqlSearchSessionMessage(std::vector<MessageEntity>& out, const TSessionType& session,
                                         const std::string& text) {
  // LIKE ignores the case of ASCII letters; "%" and "_" are escaped, so they
  // match themselves as the user typed them.
  return readMessages("get message",
                      std::string(kSessionCondition) + " and searchText like ? escape '\\' order by msgid desc", out,
                      session.id, std::int32_t(session.kind), likeContainsPattern(text));
}

bool TDbMessage::sqlGetNewestMessage(MessageEntity& message) {
  std::vector<MessageEntity> rows;
  const bool ran = readMessages("get newest message", "select * from message order by msgid desc limit 1", rows);
  if (!rows.empty()) message = rows.front();
  return ran;
}

bool TDbMessage::ensureSessionSummary() {
  int parts = 0;
  const bool ran = queryFirst(
      "create message", "select count(*) from sqlite_master where name in (?, ?, ?, ?)",
      [&](const db::Query& row) { parts = row.int32(0); }, kSessionSummaryParts[0], kSessionSummaryParts[1],
      kSessionSummaryParts[2], kSessionSummaryParts[3]);
  if (!ran) return false;
  if (parts == static_cast<int>(std::size(kSessionSummaryParts))) return true;
  // A part missing (a file from before, or one changed by hand): everything
  // is made anew, whole or not at all.
  return batch("create message session", [](db::Database& d) {
    d.execute(kDropSessionSummary);
    d.execute(kCreateSessionSummary);
    d.execute(sessionSummaryTriggers());
    d.execute(kFillSessionSummary);
  });
}

bool TDbMessage::sqlGetRecentSession(std::int32_t sessionKind, std::vector<RecentSession>& out) {
  return query(
      "get newest message", "select sessionid, msgtime from messageSession where sessiontype = ? order by msgid desc",
      [&](const db::Query& row) { out.push_back({row.uint32(0), row.uint32(1)}); }, sessionKind);
}

bool TDbMessage::sqlExistMessage(const TSessionType& session) {
  bool found = false;
  const bool ran = queryFirst(
      "exist message", "select msgid from message where sessionid=? and sessiontype = ? order by msgid desc limit 1;",
      [&](const db::Query&) { found = true; }, session.id, std::int32_t(session.kind));
  return ran && found;
}

std::int64_t TDbMessage::sqlGetSyscMessageMinId(const TSessionType& session) {
  bool found = false;
  std::int64_t id = 0;
  const bool ran = queryFirst(
      "get sysc message min id",
      "select msgid from message where sessionid=? and sessiontype = ? and forwardsysc = 0 order by msgid desc limit 1;",
      [&](const db::Query& row) {
        found = true;
        id = row.int64(0);
      },
      session.id, std::int32_t(session.kind));
  if (!ran) return -1;
  if (found && id != -1) return id;
  return sqlExistMessage(session) ? -1 : 0;
}

bool TDbMessage::sqlGetSearchableMessage(std::vector<MessageEntity>& out) {
  return readMessages("get message",
                      "select * from message where msgtype = 1 or msgtype = 2 or msgtype=5 or msgtype=6 or "
                      "msgtype=10 order by msgid desc",
                      out);
}

bool TDbMessage::sqlApplyRecalls(const std::vector<std::uint64_t>& ids) {
  return batch("apply recalls", [&](db::Database& d) {
    auto del = d.prepare("delete from message where msgid = ?");
    db::TDbRecall recalls;
    for (std::uint64_t id : ids) {
      del.bind(1, id);
      del.execute();
      del.reset();
      if (!recalls.sqlInsertRecall(id)) throw db::DbError(1, "recall not stored");
    }
  });
}

bool TDbMessage::sqlGetMessageByTime(std::uint32_t since, MessageChatMap& map) {
  // A row whose chat already holds its newest messages is not built at all.
  return query(
      "get message by time", "select * from message where msgtime>=? order by msgid desc limit 1000",
      [&](db::Query& row) {
        if (!map.isFull(TSessionType(row.int32(4), row.uint32(3)))) map.addMessage(MessageEntity(row));
      },
      since);
}

bool TDbMessage::sqlSearchMessage(MessageVector& out, const SearchEntity& filter) {
  const SearchEntity::Sql sql = filter.toSql();
  QLOG_INFO("search message:[%_]", sql.text);
  // A chat's visibility is asked once per search, however many hits it has.
  std::map<TSessionType, bool> visible;
  return attempt("get message", [&](db::Database& d) {
    const db::ScopedFunction function(
        d, SearchEntity::kVisibleFunction, 2, [&](const std::int64_t* args, int) -> std::int64_t {
          const TSessionType session(static_cast<std::int32_t>(args[0]), static_cast<std::uint32_t>(args[1]));
          auto it = visible.find(session);
          if (it == visible.end()) it = visible.emplace(session, isSessionVisible(session)).first;
          return it->second ? 1 : 0;
        });
    const auto read = [&](const SearchEntity::Sql& part) {
      auto s = d.prepare(part.text);
      int at = 0;
      if (!part.match.empty()) s.bind(++at, part.match);
      if (!part.pattern.empty()) s.bind(++at, part.pattern);
      auto q = s.query();
      size_t rows = 0;
      for (; q.next(); ++rows) out.addMessage(MessageEntity(q));
      return rows;
    };
    // Walking the id index costs a row lookup a message: cheap while the page
    // fills among the newest messages, several times a plain pass over the
    // table when the keyword is rare. So the walk covers the newest messages
    // only and the rest of the page comes from the rows below them that the
    // search index names, or from one pass when it cannot answer.
    std::optional<std::int64_t> bound;
    {
      auto s = d.prepare(filter.msgId != 0
                             ? "select msgid from message where msgid < ? order by msgid desc limit 1 offset ?"
                             : "select msgid from message order by msgid desc limit 1 offset ?");
      if (filter.msgId != 0) s.bindAll(filter.msgId, std::int64_t(SearchEntity::kWalkRows));
      else s.bindAll(std::int64_t(SearchEntity::kWalkRows));
      auto q = s.query();
      if (q.next()) bound = q.int64(0);
    }
    if (!bound) {
      read(sql);
      return;
    }
    const size_t walked = read(filter.toSql(SearchEntity::Read::Walk, bound, SearchEntity::kPageSize));
    if (walked < SearchEntity::kPageSize) {
      const std::string match = searchIndexQuery(filter.keyword);
      const auto rest = !match.empty() && searchIndexReady(d) && indexPays(d, match) ? SearchEntity::Read::Index
                                                                                      : SearchEntity::Read::Pass;
      read(filter.toSql(rest, bound, SearchEntity::kPageSize - static_cast<unsigned>(walked)));
    }
  });
}

bool TDbMessage::sqlSearchMessage(MessageSearchVector& out) {
  if (out.keyword().empty()) return true;
  struct Chat {
    TSessionType session;
    bool visible = false;
    std::int32_t count = 0;
    std::uint64_t newest = 0;
  };
  // Hits are counted per chat while they are read once in the table's (or
  // the search index's) order: grouping in SQL would sort every hit first,
  // which costs more than the scan. Only the three numbers of each hit leave SQLite; each chat's newest
  // visible hit is read whole afterwards.
  std::unordered_map<std::uint64_t, Chat> chats;
  std::unordered_map<std::uint32_t, bool> talkers;
  const std::string match = searchIndexQuery(out.keyword());
  bool indexed = false;
  if (!match.empty()) {
    attempt("search message", [&](db::Database& d) { indexed = searchIndexReady(d) && indexPays(d, match); });
  }
  const auto onHit = [&](const db::Query& q) {
    const std::int32_t kind = q.int32(0);
    const std::uint32_t id = q.uint32(1);
    auto [chat, added] = chats.try_emplace((std::uint64_t(std::uint32_t(kind)) << 32) | id);
    if (added) {
      chat->second.session = TSessionType(kind, id);
      chat->second.visible = isSessionVisible(chat->second.session);
    }
    if (!chat->second.visible) return;
    const std::uint32_t talker = q.uint32(2);
    auto known = talkers.find(talker);
    if (known == talkers.end()) known = talkers.emplace(talker, isUserVisible(talker)).first;
    if (!known->second) return;
    chat->second.count += 1;
    chat->second.newest = std::max(chat->second.newest, q.uint64(3));
  };
  // The index names candidates; the exact match decides, as in the pass.
  const bool ran =
      indexed ? query("search message",
                      std::string("select message.sessiontype, message.sessionid, message.talkerid, message.msgid "
                                  "from ") +
                          kSearchIndexRows + " where message.searchText like ? escape '\\'",
                      onHit, match, likeContainsPattern(out.keyword()))
              : query("search message",
                      "select sessiontype, sessionid, talkerid, msgid from message where searchText like ? escape '\\'",
                      onHit, likeContainsPattern(out.keyword()));
  if (!ran) return false;
  std::vector<const Chat*> found;
  for (const auto& [key, chat] : chats) {
    if (chat.count > 0) found.push_back(&chat);
  }
  std::sort(found.begin(), found.end(), [](const Chat* a, const Chat* b) { return a->newest > b->newest; });
  return attempt("search message", [&](db::Database& d) {
    auto s = d.prepare("select * from message where msgid=? and sessiontype=? limit 1");
    for (const Chat* chat : found) {
      s.bindAll(chat->newest, std::int32_t(chat->session.kind));
      {
        auto q = s.query();
        if (q.next()) out.addHits(MessageEntity(q), chat->count);
      }
      s.reset();
    }
  });
}
