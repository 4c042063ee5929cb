#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "db/database.h"
#include "msg/search.h"
#include "msg_fixture.h"
#include "support/test_env.h"
#include "util/charset.h"

namespace {

MessageEntity hit(std::uint64_t id, TSessionType session, const std::string& text, std::int32_t type = MT_TEXT,
                  std::uint32_t talker = 7) {
  MessageEntity m;
  m.msgId = id;
  m.talkerId = talker;
  m.session = session;
  m.time = static_cast<std::uint32_t>(1700000000 + id);
  auto body = std::make_shared<CMessageBodyText>(type);
  body->text = util::utf8ToWide(text);
  m.body = body;
  return m;
}

class Search : public msgtest::MessageModelTest {
 protected:
  void store(const std::vector<MessageEntity>& rows) { ASSERT_TRUE(TDbMessage().sqlBatchInsertMessage(rows, nullptr)); }
  static std::vector<std::uint64_t> page(const SearchEntity& filter) {
    MessageVector out;
    EXPECT_TRUE(TDbMessage().sqlSearchMessage(out, filter));
    return out.getIds();
  }
};

TEST_F(Search, FilterPicksKindsTypesAndMatchesTheKeywordAsTyped) {
  store({hit(1, {1, 8}, "plan 100% done"), hit(2, {2, 5}, "plan a_b"), hit(3, {1, 8}, "plan", MT_VOICE),
         hit(4, {1, 8}, "plan", MT_SYSTEM), hit(5, {3, 9}, "PLAN it's"), hit(6, {1, 8}, "plan x", MT_AT),
         hit(7, {4, 3}, "plan 100 done")});
  directory.groups["9_lsgroup"] = {7};
  struct Case {
    const char* label;
    SearchEntity filter;
    std::vector<std::uint64_t> ids;
  };
  const std::vector<Case> cases = {
      {"all kinds, searchable types", {0, 0, 0, "plan", 0}, {7, 6, 5, 2, 1}},
      {"one-to-one", {1, 0, 0, "plan", 0}, {6, 1}},
      {"groups", {2, 0, 0, "plan", 0}, {7, 5, 2}},
      {"texts only", {0, 1, 0, "plan", 0}, {7, 6, 5, 2, 1}},
      {"files only", {0, 2, 0, "plan", 0}, {}},
      {"percent is no wildcard", {0, 0, 0, "100%", 0}, {1}},
      {"underscore is no wildcard", {0, 0, 0, "a_b", 0}, {2}},
      {"a quote is text", {0, 0, 0, "it's", 0}, {5}},
      {"next page below an id", {0, 0, 0, "plan", 5}, {2, 1}},
      {"since a time", {0, 0, 1700000006, "plan", 0}, {7, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(page(c.filter), c.ids);
  }
}

TEST_F(Search, InvisibleChatsDoNotShortenThePage) {
  std::vector<MessageEntity> rows;
  // Ids of their own: other tests of this process may have recalled small ones.
  for (std::uint64_t id = 90001; id <= 90150; ++id) rows.push_back(hit(id, {1, 8}, "kw"));
  for (std::uint64_t id = 90151; id <= 90210; ++id) rows.push_back(hit(id, {1, 99}, "kw"));  // a peer no longer known
  store(rows);
  const auto first = page({0, 0, 0, "kw", 0});
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first.front(), 90150u);
  const auto second = page({0, 0, 0, "kw", first.back()});
  EXPECT_EQ(second.size(), 50u);
}

TEST_F(Search, GlobalSearchCountsHitsPerVisibleChat) {
  store({hit(1, {1, 8}, "kw a"), hit(2, {2, 5}, "kw b"), hit(3, {1, 8}, "kw c"), hit(4, {1, 8}, "kw d"),
         hit(5, {1, 99}, "kw hidden chat"), hit(6, {2, 5}, "kw from a stranger", MT_TEXT, 555),
         hit(7, {2, 5}, "nothing")});
  MessageSearchVector found("kw");
  ASSERT_TRUE(TDbMessage().sqlSearchMessage(found));
  ASSERT_EQ(found.items().size(), 2u);
  EXPECT_EQ(found.items()[0].message.msgId, 4u);
  EXPECT_EQ(found.items()[0].count, 3);
  EXPECT_EQ(found.items()[1].message.msgId, 2u);
  EXPECT_EQ(found.items()[1].count, 1);
  const Json::Value json = found.toJson();
  EXPECT_EQ(json[0]["count"].asInt(), 3);
  EXPECT_EQ(json[0]["key"].asString(), "8_p2p");
}

// The searches beside a plain reading of the same file: every row whose search
// text holds the keyword as typed (ASCII letters in either case, "%", "_" and
// "\" as themselves), filtered and grouped here. SQLite's lower() folds ASCII
// letters only, as LIKE does.
class SearchAgainstPlainReading : public Search {
 protected:
  struct Row {
    std::uint64_t id;
    TSessionType session;
    std::uint32_t talker;
    std::int32_t type;
    std::uint32_t time;
  };

  static std::vector<Row> plainHits(const std::string& keyword) {
    std::vector<Row> rows;
    auto connection = db::TSqlite::getInstance().connect();
    auto s = connection.db().prepare(
        "select msgid, sessiontype, sessionid, talkerid, msgtype, msgtime from message "
        "where instr(lower(searchText), lower(?)) > 0 order by msgid desc");
    s.bind(1, keyword);
    auto q = s.query();
    while (q.next()) {
      rows.push_back({q.uint64(0), TSessionType(q.int32(1), q.uint32(2)), q.uint32(3), q.int32(4), q.uint32(5)});
    }
    return rows;
  }

  static bool inSet(std::int32_t value, std::initializer_list<std::int32_t> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
  }

  // Every page of the filtered search, concatenated, as the reading gives it.
  static std::vector<std::uint64_t> plainFiltered(const SearchEntity& f) {
    std::vector<std::uint64_t> ids;
    for (const Row& r : plainHits(f.keyword)) {
      const bool kind = f.chatType == 1 ? r.session.kind == 1 : f.chatType == 2 ? inSet(r.session.kind, {2, 3, 4})
                                                                                 : inSet(r.session.kind, {1, 2, 3, 4});
      const bool type = f.msgType == 1 ? inSet(r.type, {1, 6, 10}) : f.msgType == 2 ? r.type == 2
                                                                                     : inSet(r.type, {1, 2, 5, 6, 10});
      if (kind && type && r.time >= f.minMsgTime && isSessionVisible(r.session)) ids.push_back(r.id);
    }
    return ids;
  }

  // Pages until one comes back short; each page but the last is full.
  static std::vector<std::uint64_t> everyPage(SearchEntity f) {
    std::vector<std::uint64_t> ids;
    for (;;) {
      const auto one = page(f);
      EXPECT_LE(one.size(), SearchEntity::kPageSize);
      ids.insert(ids.end(), one.begin(), one.end());
      if (one.size() < SearchEntity::kPageSize) return ids;
      f.msgId = one.back();
    }
  }

  // (chat key, newest visible hit, visible hits) in the order of the newest hits.
  using Chat = std::tuple<std::string, std::uint64_t, std::int32_t>;
  static std::vector<Chat> plainGlobal(const std::string& keyword) {
    std::vector<Chat> chats;
    std::map<std::string, size_t> at;
    for (const Row& r : plainHits(keyword)) {
      if (!isSessionVisible(r.session) || !isUserVisible(r.talker)) continue;
      const auto [it, added] = at.try_emplace(r.session.toKey(), chats.size());
      if (added) chats.emplace_back(r.session.toKey(), r.id, 0);
      std::get<2>(chats[it->second]) += 1;
    }
    return chats;
  }
  static std::vector<Chat> global(const std::string& keyword) {
    MessageSearchVector found(keyword);
    EXPECT_TRUE(TDbMessage().sqlSearchMessage(found));
    std::vector<Chat> chats;
    for (const MessageSearchItem& item : found.items()) {
      chats.emplace_back(item.message.getSessionKey(), item.message.msgId, item.count);
    }
    return chats;
  }

  static void exec(const std::string& sql) { db::TSqlite::getInstance().connect().db().execute(sql); }
  static std::int64_t number(const std::string& sql) {
    auto connection = db::TSqlite::getInstance().connect();
    auto s = connection.db().prepare(sql);
    auto q = s.query();
    return q.next() ? q.int64(0) : -1;
  }
  static bool indexComplete() {
    return number("select count(*) from sqlite_master where name = 'message_search_state'") == 1 &&
           number("select upto from message_search_state") == std::numeric_limits<std::int64_t>::max();
  }
  // Closes and opens the file again, as the next sign-in does, and lets the
  // index build that the opening starts run to its end.
  static void reopen(const std::string& file) {
    db::TSqlite::getInstance().close();
    ASSERT_TRUE(db::openDatabase(file));
    TDbMessage table;
    TDbMessage::waitSearchIndexBuild();
  }

  // Messages in six chats from four talkers, then some deleted and some
  // whose search text changed, as recalls and the back-fill do.
  void storeFixture() {
    // Hidden: the peer 99 and group 6 are unknown, talker 555 is a stranger.
    const TSessionType sessions[] = {{1, 8}, {1, 99}, {2, 5}, {2, 6}, {4, 3}, {1, 7}};
    const std::uint32_t talkers[] = {7, 8, 555, 100};
    const char* const texts[] = {"会议纪要 第一版", "Plan 100% done", "plan a_b c", "aXb 纪", "PLAN\\path",
                                 "Ärger ärger",     "it's 纪要",      "nothing here ÄRGER", "MiXeD 50%_off"};
    const std::int32_t types[] = {MT_TEXT, MT_TEXT, MT_FILE, MT_IMAGE_TEXT, MT_AT, MT_VOICE, MT_LOCATION};
    std::vector<MessageEntity> rows;
    // Ids of their own: other tests of this process may have recalled small ones.
    // More messages than a page walks before it reads the rest below them.
    for (std::uint64_t n = 0; n < SearchEntity::kWalkRows + 1000; ++n) {
      const char* text = n % 997 == 0 ? "rarely said 纪要" : texts[n % 9];
      rows.push_back(hit(300001 + n, sessions[n % 6], text, types[n % 7], talkers[n % 4]));
    }
    store(rows);
    TDbMessage table;
    for (std::uint64_t n = 0; n < SearchEntity::kWalkRows + 1000; n += 37) {
      const MessageEntity& m = rows[n];
      if (n % 2 == 0) {
        ASSERT_TRUE(table.sqlDelMessage(m.msgId, std::int32_t(m.session.kind)));
      } else {
        ASSERT_TRUE(table.sqlUpdateMessageSearchText(m.msgId, std::int32_t(m.session.kind),
                                                     n % 3 == 0 ? "now RARELY said" : "会议纪要 now plain"));
      }
    }
  }

  // Every keyword, alone and under each filter, against the plain reading.
  static void expectBothSearchesFindWhatThePlainReadingFinds() {
    const char* const keywords[] = {"纪要", "纪", "会议纪要", "纪要 第", "PLAN", "plan", "lan", "PlA", "%", "_", "a_b",
                                    "100%", "0%_o", "%_o", "\\", "n\\p", "ärger", "ÄRGER", "Ärg", "it's", "mixed",
                                    "rarely", "RARELY said", "no such words"};
    const SearchEntity filters[] = {{0, 0, 0, "", 0}, {1, 0, 0, "", 0}, {2, 1, 0, "", 0}, {0, 2, 0, "", 0},
                                    {0, 0, 1700303000, "", 0}};
    for (const char* keyword : keywords) {
      SCOPED_TRACE(keyword);
      for (SearchEntity filter : filters) {
        filter.keyword = keyword;
        SCOPED_TRACE("chatType " + std::to_string(filter.chatType) + " msgType " + std::to_string(filter.msgType));
        EXPECT_EQ(everyPage(filter), plainFiltered(filter));
      }
      EXPECT_EQ(global(keyword), plainGlobal(keyword));
    }
    // The fixture is big enough to need more than one page, also for a keyword the index answers.
    EXPECT_GT(plainFiltered({0, 0, 0, "纪", 0}).size(), SearchEntity::kPageSize);
    EXPECT_GT(plainFiltered({0, 0, 0, "lan", 0}).size(), SearchEntity::kPageSize);
  }
};

TEST_F(SearchAgainstPlainReading, BothSearchesFindWhatThePlainReadingFinds) {
  // A new file: its index is complete from the first row, kept by the table's triggers.
  storeFixture();
  ASSERT_TRUE(indexComplete());
  // The writes put their rows into the index as they ended.
  EXPECT_EQ(number("select count(*) from message_search_pending"), 0);
  EXPECT_EQ(number("select count(*) from message_search_docsize"), number("select count(*) from message"));
  expectBothSearchesFindWhatThePlainReadingFinds();
}

// Files whose index cannot be trusted as it stands: each is searched as it is
// (the table read row by row where the index is incomplete), then opened again,
// which builds the index from the rows and searched through it.
TEST_F(SearchAgainstPlainReading, FilesWithoutATrustedIndexFindTheSame) {
  struct Case {
    const char* label;
    std::function<void()> spoil;
    bool rightBeforeOpening;  // else the file is only right once opened again
  };
  const std::string addedWithoutTriggers =
      "insert into message(msgid, talkerid, sessionid, sessiontype, content, msgtime, msgtype, searchText) "
      "select msgid + 100000, talkerid, sessionid, sessiontype, content, msgtime, msgtype, "
      "'written by an older program: plan 纪要 rarely' from message where msgid % 5 = 0";
  const std::vector<Case> cases = {
      {"a file from before the index",
       [] {
         exec("drop trigger message_search_insert; drop trigger message_search_delete; "
              "drop trigger message_search_update; drop table message_search; drop table message_search_state; "
              "drop table message_search_pending;");
       },
       true},
      {"an index whose build stopped half-way",
       [] {
         exec("insert into message_search(message_search) values ('delete-all');");
         exec("update message_search_state set upto = (select min(id) + 500 from message);");
         exec("insert into message_search(rowid, searchText) select id, searchText from message "
              "where id <= (select upto from message_search_state);");
       },
       true},
      // An older program keeps the triggers but never adds the noted rows.
      {"rows another program added", [&] { exec(addedWithoutTriggers); }, true},
      {"rows added while the triggers were gone",
       [&] {
         exec("drop trigger message_search_insert;");
         exec(addedWithoutTriggers);
       },
       false},
      {"rows added without the index, the triggers put back",
       [&] {
         const std::string trigger = [] {
           auto connection = db::TSqlite::getInstance().connect();
           auto s = connection.db().prepare("select sql from sqlite_master where name = 'message_search_insert'");
           auto q = s.query();
           return q.next() ? q.text(0) : std::string();
         }();
         exec("drop trigger message_search_insert;");
         exec(addedWithoutTriggers);
         exec(trigger);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = testsupport::makeTempDir("search") + "data.db";
    ASSERT_TRUE(db::openDatabase(file));
    storeFixture();
    c.spoil();
    if (c.rightBeforeOpening) expectBothSearchesFindWhatThePlainReadingFinds();
    reopen(file);
    EXPECT_TRUE(indexComplete());
    EXPECT_EQ(number("select count(*) from message_search_docsize"), number("select count(*) from message"));
    EXPECT_EQ(number("select count(*) from message_search_pending"), 0);
    expectBothSearchesFindWhatThePlainReadingFinds();
  }
}

}  // namespace
