/*
 * Exercises SessionModule_Impl, the conversions of SessionVector and the tables behind them on a
 * real SQLite file, with a recording test double for the reminders. The fixture sets the user id,
 * opens a database in a temporary folder, attaches the double and then calls init(). Entries go in
 * through updateSession(), mergeSessions() or pushSmsList(); results are read back from toJson()
 * for memory, from TDbRecentSession for the disk and from the double for reminders. The database
 * handle is shared by the whole process, so a second SessionModule_Impl has its own map but uses
 * the same tables, which the restart and per-case checks build on.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "core/main_context.h"
#include "db/database.h"
#include "sessions/recent_session_table.h"
#include "sessions/session_module.h"
#include "support/test_env.h"

namespace {

// The user id that SetUp() installs. The literal 100 in the mention text "[@100]look" has to match
// it, so the two must change together.
constexpr uint32_t kMe = 100;

// Records what the module asks of the reminders, so that tests can compare whole vectors. The two
// batch calls overwrite their vector and show the latest batch alone; the other recorders append,
// so a test that loops has to clear them itself.
class Reminders : public ISessionReminders {
 public:
  void pushMsgs(const std::vector<RemindUnit>& units) override { pushedMsgs = units; }
  void pushSmss(const std::vector<RemindUnit>& units) override { pushedSmss = units; }
  void push(const RemindUnit& unit) override { pushed.push_back(unit.session.toKey()); }
  void update(const RemindUnit& unit) override { updated.push_back(unit.session.toKey()); }
  // The key and notice id are joined into one string, so removing the reminder of a whole chat
  // with id 0 is recorded as "7_p2p/0".
  void remove(const std::string& key, uint32_t smsid) override { removed.push_back(key + "/" + std::to_string(smsid)); }
  bool removeSmsUnread(const TSessionType&, uint32_t) override { return true; }
  void openRemind(const std::string& key, bool open) override { opened.push_back(key + (open ? "/open" : "/ignore")); }
  void openAllRemind(bool open) override { opened.push_back(open ? "all/open" : "all/ignore"); }
  // The answer is whatever the test put into newest; the module asks for it when a reminder is
  // opened without a key.
  std::string getFirstRemindKey() override { return newest; }
  std::vector<RemindUnit> pushedMsgs, pushedSmss;
  std::vector<std::string> pushed, updated, removed, opened;
  std::string newest;
};

// Gives each test its own database file and a module that is already initialised.
class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    module::getMainContext()->setUid(kMe);
    // A failed ASSERT in SetUp() makes gtest skip the test body, so no test runs against a
    // database that did not open.
    ASSERT_TRUE(db::openDatabase(testsupport::makeTempDir("db") + "data.db"));
    module.setReminders(&reminders);
    module.init();
  }
  // The handle is a process-wide singleton. Closing it here lets the next SetUp() open its own
  // file.
  void TearDown() override { db::TSqlite::getInstance().close(); }

  // Builds an entry whose message id is ten times its time, so later times also get higher ids:
  // time 500 gives id 5000. The cases about messages within one second choose 4999 and 5001 around
  // that value.
  static SessionEntity entry(const std::string& key, uint32_t time, uint32_t unread, const std::string& text = "hi") {
    SessionEntity e{TSessionType(key)};
    e.updatedTime = time;
    e.latestmsgType = 1;
    e.lastMsgContent = text;
    e.latestmsgId = time * 10ull;
    e.latestTalkerId = 7;
    e.unread = unread;
    return e;
  }
  // Runs raw SQL beside the module, to empty a table, add a trigger or create an old layout. The
  // string may hold several statements, as the old-layout test shows.
  static void sql(const std::string& statement) {
    auto connection = db::TSqlite::getInstance().connect();
    connection.db().execute(statement);
  }

  // Declared before module so that it is destroyed after it: members go in reverse order, and the
  // module was given a pointer to this object.
  Reminders reminders;
  SessionModule_Impl module;
};

// Adds the messages in exactly the order given, which lets a test check that order does not
// matter. The text contains the id, so the summary in the result reveals which message was chosen.
syn::Session wireSession(const std::string& key, uint32_t unread, std::vector<std::pair<uint64_t, uint32_t>> idTimes) {
  syn::Session s;
  s.set_session(key);
  s.set_unread(unread);
  for (const auto& [id, time] : idTimes) {
    msg::Msg* m = s.add_msg_list();
    m->set_id(id);
    m->set_time(time);
    m->set_talker_id(7);
    m->set_type(MT_TEXT);
    m->set_text("message " + std::to_string(id));
  }
  return s;
}

// The comparison is on the exact text, including the final newline. Message ids are strings while
// session ids are numbers, and normalList runs from oldest to newest: 1500 stands before 2000.
constexpr const char* kGolden = R"({
   "listMap" : {
      "5_imgroup" : {
         "id" : 5,
         "isAtMeType" : 0,
         "key" : "5_imgroup",
         "lastMsg" : {
            "content" : "message 300",
            "id" : "300",
            "talkerId" : 7,
            "type" : "text"
         },
         "scene" : "imgroup",
         "time" : 1500,
         "unread" : 0
      },
      "7_p2p" : {
         "id" : 7,
         "isAtMeType" : 0,
         "key" : "7_p2p",
         "lastMsg" : {
            "content" : "message 200",
            "id" : "200",
            "talkerId" : 7,
            "type" : "text"
         },
         "scene" : "p2p",
         "time" : 2000,
         "unread" : 2
      }
   },
   "normalList" : [ "5_imgroup", "7_p2p" ],
   "stickList" : []
}
)";

TEST_F(Sessions, PushSyncGivesTheSameListWhateverTheMessageOrder) {
  for (const bool newestFirst : {true, false}) {
    // No init() and no reminders here: the map starts empty in both rounds, although the table
    // still holds the rows of the round before.
    SessionModule_Impl fresh;
    google::protobuf::RepeatedPtrField<syn::Session> wire;
    std::vector<std::pair<uint64_t, uint32_t>> messages = {{200, 2000}, {100, 1000}};
    // The second round sends id 100 before id 200. The summary must still be "message 200" at time
    // 2000, because the time decides and not the position.
    if (!newestFirst) std::swap(messages[0], messages[1]);
    *wire.Add() = wireSession("7_p2p", 2, messages);
    *wire.Add() = wireSession("5_imgroup", 0, {{300, 1500}});
    *wire.Add() = wireSession("0_p2p", 1, {{400, 1}});      // no id: skipped
    *wire.Add() = wireSession("9_p2p", 1, {});              // no message: skipped
    *wire.Add() = wireSession("9_nokind", 1, {{500, 1}});   // no kind: skipped
    SessionVector sessions;
    sessions.loadFromPush(wire);
    // Five sessions go in and the three marked as skipped drop out, which leaves 7_p2p and
    // 5_imgroup.
    ASSERT_EQ(sessions.size(), 2u);
    fresh.mergeSessions(sessions, true);
    EXPECT_EQ(util::jsonToStyledString(fresh.toJson()), kGolden) << "newest first: " << newestFirst;
  }
}

TEST_F(Sessions, MentionKindComesFromTheNewestStoredMessages) {
  msg::Msg mention;
  mention.set_id(50);
  mention.set_time(900);
  mention.set_talker_id(7);
  mention.set_type(MT_AT);
  mention.set_text("[@100]look");
  ASSERT_TRUE(MessageEntity(mention, TSessionType("5_imgroup")).save());
  // The mention stays stored in both rounds. With one unread message it yields kind 2; with
  // nothing unread the kind is 0 whatever the stored messages say.
  for (const uint32_t unread : {1u, 0u}) {
    google::protobuf::RepeatedPtrField<syn::Session> wire;
    *wire.Add() = wireSession("5_imgroup", unread, {{60, 1000}});
    SessionVector sessions;
    sessions.loadFromPush(wire);
    ASSERT_EQ(sessions.size(), 1u);
    // The pushed message is not stored yet: the newest stored one, the mention, decides.
    EXPECT_EQ(sessions[0].isAtMeType, unread ? 2 : 0) << unread;
  }
}

// This order is the reverse of the module's own toJson(): times 300, 100 and 200 come out as 1, 3,
// 2. An empty list still has normalList but carries no listMap.
TEST_F(Sessions, PushAnswerJsonListsNewestFirst) {
  SessionVector sessions;
  EXPECT_EQ(sessions.toJsonString(), "{\n   \"normalList\" : []\n}\n");
  sessions.push_back(entry("1_p2p", 300, 0));
  sessions.push_back(entry("2_p2p", 100, 0));
  sessions.push_back(entry("3_p2p", 200, 0));
  TJson json;
  ASSERT_TRUE(json.parse(sessions.toJsonString()));
  EXPECT_EQ(util::jsonToString(json.value["normalList"]), R"(["1_p2p","3_p2p","2_p2p"])");
  EXPECT_EQ(json.value["listMap"].size(), 3u);
}

// The steps run on one module and each starts from the state the last one left. For 7_p2p, time
// and unread go from 100/5 to 200/3 by the push, to 200/4 by the older message and to 200/0 by the
// read mark, where they stay.
TEST_F(Sessions, MergeRules) {
  // The push reset comes first: time 200 and unread 3 replace 100 and 5.
  SessionEntity first = entry("7_p2p", 100, 5);
  module.updateSession(first);
  SessionVector sync;
  sync.push_back(entry("7_p2p", 200, 3));
  // A merge replaces the unread count, whereas updateSession() adds to it. That is why 5 becomes 3
  // here and not 8, and why the next step gives 3 + 1 = 4.
  module.mergeSessions(sync, false);
  Json::Value item = module.toJson()["listMap"]["7_p2p"];
  EXPECT_EQ(item["time"].asUInt(), 200u);
  EXPECT_EQ(item["unread"].asUInt(), 3u);
  ASSERT_EQ(reminders.pushedMsgs.size(), 1u);

  // An older message adds to unread but keeps the stored last message, in memory and on disk.
  SessionEntity older = entry("7_p2p", 150, 1, "old");
  module.updateSession(older);
  item = module.toJson()["listMap"]["7_p2p"];
  EXPECT_EQ(item["unread"].asUInt(), 4u);
  EXPECT_EQ(item["lastMsg"]["content"].asString(), "hi");
  SessionVector stored = TDbRecentSession().sqlGetAllRecentSessionInfo();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].updatedTime, 200u);
  EXPECT_EQ(stored[0].lastMsgContent, "hi");

  // An update-only entry for an unknown key creates nothing and writes nothing.
  SessionEntity onlyUpdate = entry("8_p2p", 500, 1);
  onlyUpdate.updateOnly = true;
  module.updateSession(onlyUpdate);
  EXPECT_FALSE(module.toJson()["listMap"].isMember("8_p2p"));
  EXPECT_EQ(TDbRecentSession().sqlGetAllRecentSessionInfo().size(), 1u);
  // The reminder is told of the update even though no entry was made. Comparing the whole vector
  // also proves that the earlier ordinary updates did not go through update().
  EXPECT_EQ(reminders.updated, std::vector<std::string>{"8_p2p"});

  // The user's own read mark clears the unread count and the reminder.
  module.onMessageRead(TSessionType("7_p2p"), kMe, 2000);
  EXPECT_EQ(module.toJson()["listMap"]["7_p2p"]["unread"].asUInt(), 0u);
  EXPECT_EQ(reminders.removed, std::vector<std::string>{"7_p2p/0"});

  // With unread 0, an update-only entry changes nothing.
  onlyUpdate = entry("7_p2p", 900, 4, "new");
  onlyUpdate.updateOnly = true;
  module.updateSession(onlyUpdate);
  EXPECT_EQ(module.toJson()["listMap"]["7_p2p"]["time"].asUInt(), 200u);
}

// Time is compared first and the message id breaks a tie. Id 10 at second 501 therefore beats id
// 5000 at second 500, while id 9999 at second 499 loses.
TEST_F(Sessions, TheLastMessageIsTheNewestEvenWithinOneSecond) {
  struct Case {
    const char* what;
    uint32_t time;
    uint64_t id;
    const char* shown;  // the summary the entry shows afterwards
  };
  // The stored entry: "first" at time 500, id 5000.
  const Case cases[] = {
      {"a later message of the same second", 500, 5001, "later"},
      {"an earlier message of the same second", 500, 4999, "first"},
      {"the same message again", 500, 5000, "first"},
      {"a message of a later second", 501, 10, "later"},
      {"a message of an earlier second", 499, 9999, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionModule_Impl fresh;
    SessionEntity first = entry("7_p2p", 500, 1, "first");
    // The table may still hold "later" from the case before. The new module's map is empty, so
    // this entry overwrites that row by its key instead of being compared with it.
    fresh.updateSession(first);
    SessionEntity next = entry("7_p2p", c.time, 1, "later");
    next.latestmsgId = c.id;
    fresh.updateSession(next);
    const Json::Value item = fresh.toJson()["listMap"]["7_p2p"];
    EXPECT_EQ(item["lastMsg"]["content"].asString(), c.shown);
    // Each update adds its unread count, also when the message is older or the same one again: 1 +
    // 1 = 2 in all five cases.
    EXPECT_EQ(item["unread"].asUInt(), 2u);
    // What is stored for the next start says the same.
    SessionVector stored = TDbRecentSession().sqlGetAllRecentSessionInfo();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].lastMsgContent, c.shown);
  }
}

// Opening from a reminder clears the session's count: a floating window
// names its key, the tray's click names none and means the newest reminder.
TEST_F(Sessions, OpeningFromAReminderClearsTheCount) {
  struct Case {
    std::string key;
    bool open;
    std::vector<uint32_t> unreadAfter;  // of 7_p2p, 8_p2p, 9_p2p
    std::string opened;
  };
  const Case cases[] = {
      {"7_p2p", true, {0, 2, 3}, "7_p2p/open"},
      {"8_p2p", false, {1, 0, 3}, "8_p2p/ignore"},
      {"", true, {1, 2, 0}, "9_p2p/open"},  // 9_p2p holds the newest reminder
  };
  for (const Case& c : cases) {
    SessionVector waiting;
    for (const SessionEntity& e : {entry("7_p2p", 100, 1), entry("8_p2p", 200, 2), entry("9_p2p", 300, 3)})
      waiting.push_back(e);
    // The merge replaces counts, so it puts them back to 1, 2 and 3 before each case and undoes
    // what the previous case cleared.
    module.mergeSessions(waiting, false);
    reminders.newest = "9_p2p";
    reminders.opened.clear();
    // Both open and ignore clear the count; the flag is merely passed on to the reminders. An
    // empty key is resolved through getFirstRemindKey(), so the third case clears 9_p2p and
    // reports that key.
    module.openSession(c.key, c.open);
    const Json::Value map = module.toJson()["listMap"];
    EXPECT_EQ(map["7_p2p"]["unread"].asUInt(), c.unreadAfter[0]) << c.key;
    EXPECT_EQ(map["8_p2p"]["unread"].asUInt(), c.unreadAfter[1]) << c.key;
    EXPECT_EQ(map["9_p2p"]["unread"].asUInt(), c.unreadAfter[2]) << c.key;
    EXPECT_EQ(reminders.opened, std::vector<std::string>{c.opened}) << c.key;
  }
  // After the last case 7_p2p and 8_p2p still count 1 and 2, so this call has something to clear.
  module.openAllSessions(false);
  for (const char* key : {"7_p2p", "8_p2p", "9_p2p"})
    EXPECT_EQ(module.toJson()["listMap"][key]["unread"].asUInt(), 0u) << key;
  EXPECT_EQ(reminders.opened.back(), "all/ignore");
}

TEST_F(Sessions, NoticesAndSticks) {
  EXPECT_EQ(util::jsonToString(module.toJson()), R"({"listMap":{},"normalList":[],"stickList":[]})");
  SessionEntity chat = entry("7_p2p", 1000, 1);
  module.updateSession(chat);
  TJson notices;
  // The first item gives its ids and time as numbers, the second as strings. Both forms have to be
  // accepted.
  ASSERT_TRUE(notices.parse(R"([{"smsid":3,"uid":7,"time":1001,"content":"a&nbsp;b","type":"74","url":"x"},
                                {"smsid":"4","uid":"9","time":"900","content":"c","type":"74","url":""}])"));
  module.pushSmsList(notices);
  Json::Value json = module.toJson();
  // A reference into json, valid only until json is assigned again further down.
  const Json::Value& seven = json["listMap"]["7_p2p"];
  // The notice adds one to the chat's unread message, and its time 1001 is later than 1000, so it
  // also becomes the last message. The summary is a fixed label, not the text of the notice.
  EXPECT_EQ(seven["unread"].asUInt(), 2u);
  EXPECT_EQ(seven["time"].asUInt(), 1001u);
  EXPECT_EQ(seven["lastMsg"]["type"].asString(), "notice");
  EXPECT_EQ(seven["lastMsg"]["content"].asString(), "[事务提醒]");
  EXPECT_EQ(seven["lastMsg"]["talkerId"].asUInt(), 7u);
  // A notice of a user without an entry makes a p2p entry listed by the notice's time.
  EXPECT_EQ(json["listMap"]["9_p2p"]["time"].asUInt(), 900u);
  EXPECT_EQ(util::jsonToString(json["normalList"]), R"(["9_p2p","7_p2p"])");
  // pushSmss() overwrites its vector, so a size of 2 means that both notices arrived in one call.
  EXPECT_EQ(reminders.pushedSmss.size(), 2u);

  EXPECT_TRUE(module.addStick("7_p2p"));
  // Adding the same key again succeeds and lists it a second time in memory. The single
  // removeStick() below takes out both, after which another removal reports false.
  EXPECT_TRUE(module.addStick("7_p2p"));
  json = module.toJson();
  EXPECT_EQ(util::jsonToString(json["normalList"]), R"(["9_p2p"])");
  EXPECT_EQ(util::jsonToString(json["stickList"]), R"(["7_p2p","7_p2p"])");
  EXPECT_TRUE(module.removeStick("7_p2p"));
  EXPECT_EQ(util::jsonToString(module.toJson()["stickList"]), "[]");
  EXPECT_FALSE(module.removeStick("7_p2p"));
  EXPECT_FALSE(module.removeSession("1_p2p"));
}

TEST_F(Sessions, NoticeTextReading) {
  struct Case {
    const char* item;
    const char* content;
  };
  const Case cases[] = {
      {R"({"smsid":1,"uid":2,"time":3,"content":"a&nbsp;b&nbspc","type":"74","url":"/x"})",
       "{\"text\":\"a ;b c\",\"url\":\"chat:///x\"}\n"},
      {R"({"smsid":1,"uid":2,"time":3,"content":"t","type":"74","url":""})", "{\"text\":\"t\",\"url\":\"\"}\n"},
      {R"({"smsid":1,"uid":2,"time":3,"content":"t","type":"7","url":"/y"})", "{\"text\":\"t\",\"url\":\"/y\"}\n"},
  };
  for (const Case& c : cases) {
    TJson item;
    ASSERT_TRUE(item.parse(c.item));
    const SmsEntity sms = smsEntityFromJson(item);
    EXPECT_EQ(sms.content, c.content) << c.item;
    EXPECT_EQ(sms.smsId, 1u);
    EXPECT_EQ(sms.uid, 2u);
  }
}

// The times are 1001 to 1150, so the hundred newest are entries 51 to 150. The list runs oldest
// first, which puts 51_p2p at index 0.
TEST_F(Sessions, RestartReloadsTheHundredNewest) {
  for (uint32_t i = 1; i <= 150; ++i) {
    SessionEntity e = entry(std::to_string(i) + "_p2p", 1000 + i, 0);
    module.updateSession(e);
  }
  // Neither key has a session among the hundred that are reloaded, and 4_imgroup has none at all.
  // Sticks and shields must come back regardless.
  EXPECT_TRUE(module.addStick("3_p2p"));
  EXPECT_TRUE(module.addShield("4_imgroup"));
  // A second module on the same open database plays the restart: it knows nothing but what init()
  // reads from the tables.
  SessionModule_Impl restarted;
  restarted.init();
  const Json::Value json = restarted.toJson();
  EXPECT_EQ(json["listMap"].size(), 100u);
  EXPECT_TRUE(json["listMap"].isMember("150_p2p"));
  EXPECT_TRUE(json["listMap"].isMember("51_p2p"));
  EXPECT_FALSE(json["listMap"].isMember("50_p2p"));
  EXPECT_EQ(json["normalList"][0].asString(), "51_p2p");
  EXPECT_EQ(util::jsonToString(json["stickList"]), R"(["3_p2p"])");
  EXPECT_TRUE(restarted.isShielded("4_imgroup"));
}

// A server that answers a push synchronisation with only the sessions that
// have news since the mark: the others keep their place and last message.
TEST_F(Sessions, ASyncOfOnlyTheSessionsWithNewsKeepsTheOthers) {
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "incremental");
    (void)TDbRecentSession();  // the table is there to be emptied
    // Both rounds use the same database, so the rows of the full round must not leak into the
    // incremental one.
    sql("DELETE FROM recentSession;");
    SessionModule_Impl fresh;
    fresh.setReminders(&reminders);
    for (const SessionEntity& e : {entry("1_p2p", 100, 2, "quiet"), entry("2_p2p", 200, 1, "old news")}) {
      SessionEntity copy = e;
      fresh.updateSession(copy);
    }
    SessionVector sync;
    sync.push_back(entry("2_p2p", 300, 4, "news"));
    // The flag makes no difference to the result: 1_p2p, which the answer does not name, survives
    // a full merge as well.
    fresh.mergeSessions(sync, full);

    const Json::Value json = fresh.toJson();
    EXPECT_EQ(util::jsonToString(json["normalList"]), R"(["1_p2p","2_p2p"])");
    const struct {
      const char* key;
      uint32_t time;
      uint32_t unread;
      const char* content;
    } expected[] = {{"1_p2p", 100, 2, "quiet"}, {"2_p2p", 300, 4, "news"}};  // named: replaced, not added to
    SessionVector stored = TDbRecentSession().sqlGetAllRecentSessionInfo();
    ASSERT_EQ(stored.size(), 2u);
    // Sorting by key frees the check from the order the table returns. The loop pairs rows by
    // index, so expected has to stay in key order too.
    std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
    for (size_t i = 0; i < std::size(expected); ++i) {
      const auto& e = expected[i];
      const Json::Value item = json["listMap"][e.key];
      EXPECT_EQ(item["time"].asUInt(), e.time) << e.key;
      EXPECT_EQ(item["unread"].asUInt(), e.unread) << e.key;
      EXPECT_EQ(item["lastMsg"]["content"].asString(), e.content) << e.key;
      EXPECT_EQ(stored[i].key(), e.key);
      EXPECT_EQ(stored[i].updatedTime, e.time) << e.key;
      EXPECT_EQ(stored[i].lastMsgContent, e.content) << e.key;
    }
  }
}

// Refilling the table is all or nothing: if one row is refused, the rows from before the merge are
// all still there.
TEST_F(Sessions, FailedRefillKeepsTheStoredRows) {
  for (const char* key : {"1_p2p", "2_p2p"}) {
    SessionEntity e = entry(key, 100, 0);
    module.updateSession(e);
  }
  // Only 9_p2p is refused. The new row for 1_p2p is acceptable by itself, so finding its old time
  // 100 afterwards shows that the whole refill was taken back.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON recentSession WHEN NEW.key='9_p2p' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  SessionVector sync;
  sync.push_back(entry("1_p2p", 300, 0));
  sync.push_back(entry("9_p2p", 300, 0));
  module.mergeSessions(sync, true);
  const SessionVector stored = TDbRecentSession().sqlGetAllRecentSessionInfo();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].updatedTime, 100u);
  // Without the failure the table holds exactly the map.
  sql("DROP TRIGGER refuse;");
  module.mergeSessions(sync, true);
  // The three rows are 1_p2p and 9_p2p from the answer and 2_p2p, which the map had kept.
  EXPECT_EQ(TDbRecentSession().sqlGetAllRecentSessionInfo().size(), 3u);
}

// An insert with a known key replaces the row, so id 20, which is time 2 times ten, remains. An
// empty batch with the flag set empties the table, and deleting a key that is not there returns
// false. A repeated stick succeeds but is stored once.
TEST_F(Sessions, TableRules) {
  TDbRecentSession table;
  EXPECT_TRUE(table.sqlInsertRecentSessionInfoEntity(entry("1_p2p", 1, 0)));
  EXPECT_TRUE(table.sqlInsertRecentSessionInfoEntity(entry("1_p2p", 2, 0, "second")));
  SessionVector rows = table.sqlGetAllRecentSessionInfo();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].lastMsgContent, "second");
  EXPECT_EQ(rows[0].latestmsgId, 20u);
  EXPECT_TRUE(table.sqlBatchInsertRecentSessionInfos({}, true));
  EXPECT_TRUE(table.sqlGetAllRecentSessionInfo().empty());
  EXPECT_FALSE(table.sqlDeleteRecentSessionInfoEntity("1_p2p"));
  TDbStick sticks;
  EXPECT_TRUE(sticks.sqlInsertStick("1_p2p"));
  EXPECT_TRUE(sticks.sqlInsertStick("1_p2p"));
  std::vector<std::string> keys;
  EXPECT_TRUE(sticks.sqlGetAllStick(keys));
  EXPECT_EQ(keys, std::vector<std::string>{"1_p2p"});
}

// A recentSession table without a talker column must still load. Existing rows then read talker 0,
// and a NULL summary reads as an empty string.
TEST_F(Sessions, OldFileGainsTheTalkerColumn) {
  // The fixture has already opened a database, which must be closed before this test opens its
  // own; TearDown() closes the second one.
  db::TSqlite::getInstance().close();
  const std::string path = testsupport::makeTempDir("old") + "data.db";
  ASSERT_TRUE(db::openDatabase(path));
  sql("CREATE TABLE recentSession(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, sessionType INTEGER DEFAULT 0, "
      "sessionId INTEGER DEFAULT 0, updatedTime INTEGER DEFAULT 0, latestmsgType INTEGER DEFAULT 0, "
      "lastMsgContent TEXT DEFAULT NULL, latestmsgId INTEGER DEFAULT 0);"
      "INSERT INTO recentSession(key,sessionType,sessionId,updatedTime,lastMsgContent) VALUES('4_p2p',1,4,9,NULL);");
  const SessionVector rows = TDbRecentSession().sqlGetAllRecentSessionInfo();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key(), "4_p2p");
  EXPECT_EQ(rows[0].latestTalkerId, 0u);
  EXPECT_EQ(rows[0].lastMsgContent, "");
  // A new entry can be saved as well, so the old table accepts writes and not just reads.
  EXPECT_TRUE(TDbRecentSession().sqlInsertRecentSessionInfoEntity(entry("5_p2p", 1, 0)));
}

}  // namespace
