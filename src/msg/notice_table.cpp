/*
 * Keeps the notice rows and turns them into MessageEntity values for the chat history. The reads
 * share readNotices, which binds, runs and converts, while the caller supplies only the SQL and
 * its values. An insert stores a message id derived from the notice id and time, and the page
 * reads use that column as both sort key and cursor. The reads return whether the statement ran,
 * so true with nothing added means no row matched.
 */
#include "msg/notice_table.h"

#include "msg/message_vector.h"

#include "log/log.h"
#include "util/message_id.h"

namespace {

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS sms([id] INTEGER PRIMARY KEY AUTOINCREMENT, [smsid] INTEGER NOT NULL, "
    "[msgid] INTEGER NOT NULL, [sessionid] INTEGER NOT NULL, [content] TEXT NOT NULL, [time] INTEGER DEFAULT 0, "
    "[readflag] INTEGER DEFAULT 0);";
// This unique pair is what lets INSERT OR IGNORE drop a notice that is already stored. Without it,
// a notice delivered twice would become two rows.
constexpr char kCreateIndex[] = "CREATE UNIQUE INDEX IF NOT EXISTS smsid_idx ON sms(smsid DESC,sessionid);";
constexpr int kPageSize = 10;

}  // namespace

TDbSms::TDbSms() {
  ensureSchema("sms", [this] { return createTable(); });
}

bool TDbSms::createTable() {
  return attempt("create sms", [](db::Database& d) {
    d.execute(kCreateTable);
    d.execute(kCreateIndex);
  });
}

// Rows are appended and `out` is not cleared first, so a caller can collect several reads in one
// list. `bind` must fill every placeholder, because the query runs right after it.
template <class Bind>
bool TDbSms::readNotices(std::string_view label, const char* sql, std::vector<MessageEntity>& out, Bind&& bind) {
  return attempt(label, [&](db::Database& d) {
    auto s = d.prepare(sql);
    bind(s);
    auto q = s.query();
    while (q.next()) {
      MessageEntity m;
      m.setFromSmsRow(q);
      out.push_back(std::move(m));
    }
  });
}

// Every page is ordered by message id, the order the page cursor is taken
// from, so consecutive pages neither overlap nor skip a notice.
bool TDbSms::sqlGetSms(std::vector<MessageEntity>& out, std::uint32_t sessionId, std::int64_t msgId) {
  // Zero means no cursor yet; "msgid<0" would find nothing, hence the separate statement. With ids
  // 1 to 30 stored, 0 gives 30 to 21, and passing 21 next gives 20 to 11.
  if (msgId == 0) {
    return readNotices("get sms", "select * from sms where sessionid=? order by msgid desc limit ?", out,
                       [&](db::Statement& s) {
                         s.bind(1, sessionId);
                         s.bind(2, std::int32_t(kPageSize));
                       });
  }
  return readNotices("get sms", "select * from sms where sessionid=? and msgid<? order by msgid desc limit ?", out,
                     [&](db::Statement& s) {
                       s.bind(1, sessionId);
                       s.bind(2, msgId);
                       s.bind(3, std::int32_t(kPageSize));
                     });
}

bool TDbSms::sqlGetSmsByMinId(std::vector<MessageEntity>& out, std::uint32_t sessionId, std::int64_t msgId) {
  // There is no limit here: every notice above the id is returned, however many there are.
  return readNotices("get sms", "select * from sms where sessionid=? and msgid>? order by msgid desc", out,
                     [&](db::Statement& s) {
                       s.bind(1, sessionId);
                       s.bind(2, msgId);
                     });
}

bool TDbSms::sqlGetSmsByTime(std::uint32_t since, std::vector<MessageEntity>& out) {
  return readNotices("get all sms", "select * from sms where time>=? order by smsid desc", out,
                     [&](db::Statement& s) { s.bind(1, since); });
}

bool TDbSms::sqlGetSmsByTime(std::uint32_t since, MessageChatMap& map) {
  std::vector<MessageEntity> rows;
  const bool ran = sqlGetSmsByTime(since, rows);
  for (const MessageEntity& m : rows) map.addMessage(m);
  return ran;
}

bool TDbSms::sqlGetSmsById(std::uint32_t sessionId, std::uint32_t smsId, MessageEntity& message) {
  std::vector<MessageEntity> rows;
  const bool ran = readNotices("get sms", "select * from sms where sessionid = ? and smsid = ?;", rows,
                               [&](db::Statement& s) {
                                 s.bind(1, sessionId);
                                 s.bind(2, smsId);
                               });
  // The unique index allows at most one row for this pair, so the first row is the answer.
  if (!rows.empty()) message = rows.front();
  return ran;
}

bool TDbSms::sqlBatchInsertSms(const std::vector<SmsEntity>& notices) {
  // An empty list counts as a failure and returns false before the database is touched.
  if (notices.empty()) {
    QLOG_ERROR("smsList is empty!");
    return false;
  }
  return batch("insert sms", [&](db::Database& d) {
    auto s = d.prepare("INSERT OR IGNORE INTO sms(smsid, msgid,sessionid,content,time) VALUES(?,?,?,?,?);");
    for (const SmsEntity& n : notices) {
      // A zero id skips only this notice. The rest of the batch is still stored, and the return
      // value does not show the skip.
      if (n.smsId == 0) {
        QLOG_ERROR("smsid <= 0, smsid:%_ Don't save to DB!", n.smsId);
        continue;
      }
      s.bind(1, n.smsId);
      s.bind(2, util::makeMessageId(n.smsId, n.time));
      s.bind(3, n.uid);
      s.bind(4, n.content);
      s.bind(5, n.time);
      s.execute();
      // One prepared statement serves the whole batch, so it is reset before the next notice is
      // bound.
      s.reset();
    }
  });
}

bool TDbSms::sqlUpdateSmsReadflag(std::uint32_t sessionId, std::uint32_t smsId) {
  int changed = 0;
  const bool ran = attempt("update sms readflag", [&](db::Database& d) {
    auto s = d.prepare("update sms set readflag = 1 where sessionid = ? and smsid = ?");
    s.bind(1, sessionId);
    s.bind(2, smsId);
    changed = s.execute();
  });
  // False can also mean that no row matched the sender and notice id, not only that the database
  // failed.
  return ran && changed > 0;
}
