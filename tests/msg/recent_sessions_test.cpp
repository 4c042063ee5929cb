// The recent-session read: each session of a kind with its newest time,
// newest id first. Times and ids disagree on purpose: a session's newest
// message by id is not always its newest by time.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg_fixture.h"

namespace {

struct Row {
  std::uint64_t msgId;
  std::uint32_t sessionId;
  std::int32_t kind;
  std::uint32_t time;
};

MessageEntity messageOf(const Row& r) {
  MessageEntity m;
  m.msgId = r.msgId;
  m.talkerId = 7;
  m.session = TSessionType(r.kind, r.sessionId);
  m.time = r.time;
  m.body = makeTextBody(u"x");
  return m;
}

void store(const std::vector<Row>& rows) {
  if (rows.empty()) return;
  std::vector<MessageEntity> batch;
  for (const Row& r : rows) batch.push_back(messageOf(r));
  ASSERT_TRUE(TDbMessage().sqlBatchInsertMessage(batch, nullptr));
}

using Recent = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

Recent recentOf(std::int32_t kind) {
  std::vector<RecentSession> rows;
  EXPECT_TRUE(TDbMessage().sqlGetRecentSession(kind, rows));
  Recent out;
  for (const auto& r : rows) out.emplace_back(r.sessionId, r.msgTime);
  return out;
}

// The plain grouping over every row, answered by SQLite on the same file.
Recent groupedOverEveryRow(std::int32_t kind) {
  auto connection = db::TSqlite::getInstance().connect();
  auto s = connection.db().prepare(
      "select sessionid, max(msgtime) from message where sessiontype = ? group by sessionid "
      "order by max(msgid) desc");
  s.bind(1, kind);
  auto q = s.query();
  Recent out;
  while (q.next()) out.emplace_back(q.uint32(0), q.uint32(1));
  return out;
}

// Statement text run as it stands on the store's file, as a hand or another
// program would.
void execute(const std::string& sql) {
  auto connection = db::TSqlite::getInstance().connect();
  connection.db().execute(sql);
}

void reopen(const std::string& file) {
  db::TSqlite::getInstance().close();
  ASSERT_TRUE(db::openDatabase(file));
}

// One change of the store: rows stored, one message deleted, or ids recalled.
struct Step {
  enum { Store, Delete, Recall } what;
  std::vector<Row> rows = {};
  std::vector<std::uint64_t> ids = {};
  std::int32_t kind = 1;
};

void apply(const Step& step) {
  switch (step.what) {
    case Step::Store:
      store(step.rows);
      break;
    case Step::Delete:
      for (std::uint64_t id : step.ids) EXPECT_TRUE(TDbMessage().sqlDelMessage(id, step.kind)) << id;
      break;
    case Step::Recall:
      EXPECT_TRUE(TDbMessage().sqlApplyRecalls(step.ids));
      break;
  }
}

class RecentSessions : public msgtest::MessageModelTest {};

TEST_F(RecentSessions, NewestTimeOfEachSessionNewestIdFirst) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::int32_t kind;
    Recent expected;
  } cases[] = {
      {"empty table", {}, 1, {}},
      {"one message", {{5, 9, 1, 100}}, 1, {{9, 100}}},
      {"later id, older time",
       {{1, 8, 1, 500}, {2, 30, 1, 5000}, {3, 30, 1, 4000}, {4, 8, 1, 300}},
       1,
       {{8, 500}, {30, 5000}}},
      {"other kinds left out, same ids in another kind",
       {{10, 8, 1, 10}, {11, 8, 2, 99}, {12, 3, 2, 50}, {13, 3, 1, 20}},
       1,
       {{3, 20}, {8, 10}}},
      {"only the other kind", {{10, 8, 1, 10}, {11, 8, 2, 99}, {12, 3, 2, 50}}, 2, {{3, 50}, {8, 99}}},
      {"kind absent", {{10, 8, 1, 10}}, 4, {}},
      {"session ids at the ends of the range",
       {{20, 0, 1, 7}, {21, 4294967295u, 1, 8}, {22, 1, 1, 9}},
       1,
       {{1, 9}, {4294967295u, 8}, {0, 7}}},
  };
  for (const Case& c : cases) {
    db::TSqlite::getInstance().close();
    ASSERT_TRUE(db::openDatabase(testsupport::makeTempDir("db") + "data.db"));
    store(c.rows);
    EXPECT_EQ(recentOf(c.kind), c.expected) << c.name;
    EXPECT_EQ(recentOf(c.kind), groupedOverEveryRow(c.kind)) << c.name;
  }
}

TEST_F(RecentSessions, SameRowsAsGroupingEveryRowOnAShuffledStore) {
  std::mt19937 rng(11);
  std::vector<Row> rows;
  for (std::uint64_t id = 1; id <= 3000; ++id)
    rows.push_back({id * 7919 % 100003 + 1, static_cast<std::uint32_t>(rng() % 150), static_cast<std::int32_t>(1 + rng() % 2),
                    static_cast<std::uint32_t>(1700000000 + rng() % 100000)});
  store(rows);
  for (std::int32_t kind : {1, 2}) {
    const Recent expected = groupedOverEveryRow(kind);
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(recentOf(kind), expected) << kind;
  }
}

// Removing a session's newest message moves the session down the list and
// takes its time back to the newest time left; a session whose last message
// goes leaves the list, and comes back when it gets one again.
TEST_F(RecentSessions, FallBackWhenMessagesAreRemoved) {
  const std::vector<Row> base = {{1, 8, 1, 900}, {2, 30, 1, 600}, {3, 8, 1, 100}, {4, 9, 1, 50},
                                 {4, 3, 2, 70},  {5, 3, 2, 20},   {6, 4, 2, 10}};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Recent kind1, kind2;
  } cases[] = {
      {"nothing removed", {}, {{9, 50}, {8, 900}, {30, 600}}, {{4, 10}, {3, 70}}},
      {"newest id of a session removed: it moves down, its time stays",
       {{Step::Delete, {}, {3}}},
       {{9, 50}, {30, 600}, {8, 900}},
       {{4, 10}, {3, 70}}},
      {"newest time removed: the time falls back", {{Step::Delete, {}, {1}}}, {{9, 50}, {8, 100}, {30, 600}},
       {{4, 10}, {3, 70}}},
      {"a session emptied leaves the list", {{Step::Delete, {}, {4}}}, {{8, 900}, {30, 600}}, {{4, 10}, {3, 70}}},
      {"emptied and stored again",
       {{Step::Delete, {}, {4}}, {Step::Store, {{7, 9, 1, 5}}}},
       {{9, 5}, {8, 900}, {30, 600}},
       {{4, 10}, {3, 70}}},
      {"the other kind's row of the same id stays", {{Step::Delete, {}, {4}, 2}}, {{9, 50}, {8, 900}, {30, 600}},
       {{4, 10}, {3, 20}}},
      {"a recall removes the id from every kind",
       {{Step::Recall, {}, {4, 6}}},
       {{8, 900}, {30, 600}},
       {{3, 20}}},
      {"every message removed", {{Step::Recall, {}, {1, 2, 3, 4, 5, 6}}}, {}, {}},
      {"an unknown id changes nothing", {{Step::Recall, {}, {99}}}, {{9, 50}, {8, 900}, {30, 600}},
       {{4, 10}, {3, 70}}},
  };
  for (const Case& c : cases) {
    db::TSqlite::getInstance().close();
    ASSERT_TRUE(db::openDatabase(testsupport::makeTempDir("db") + "data.db"));
    store(base);
    for (const Step& step : c.steps) apply(step);
    EXPECT_EQ(recentOf(1), c.kind1) << c.name;
    EXPECT_EQ(recentOf(2), c.kind2) << c.name;
    for (std::int32_t kind : {1, 2}) EXPECT_EQ(recentOf(kind), groupedOverEveryRow(kind)) << c.name << " " << kind;
  }
}

// Random stores, deletes, recalls and changes of a row's session or time made
// by hand: after each, every kind's list is the plain grouping's.
TEST_F(RecentSessions, SameRowsAsGroupingThroughRandomChanges) {
  std::mt19937 rng(23);
  const auto randomRows = [&](std::uint64_t from, std::uint64_t count) {
    std::vector<Row> rows;
    for (std::uint64_t i = 0; i < count; ++i)
      rows.push_back({(from + i) * 7919 % 100003 + 1, static_cast<std::uint32_t>(rng() % 60),
                      static_cast<std::int32_t>(1 + rng() % 2), static_cast<std::uint32_t>(1700000000 + rng() % 5000)});
    return rows;
  };
  const auto check = [&](const char* after) {
    for (std::int32_t kind : {1, 2}) EXPECT_EQ(recentOf(kind), groupedOverEveryRow(kind)) << after << " " << kind;
  };
  std::vector<Row> rows = randomRows(1, 900);
  store(rows);
  check("store");
  for (int round = 0; round < 2; ++round) {
    std::vector<std::uint64_t> recalled;
    for (const Row& r : rows) {
      switch (rng() % 6) {
        case 0:
          TDbMessage().sqlDelMessage(r.msgId, r.kind);
          break;
        case 1:
          recalled.push_back(r.msgId);
          break;
        default:
          break;
      }
    }
    TDbMessage().sqlApplyRecalls(recalled);
    check("removals");
    execute("update message set msgtime = msgtime - 3000 where msgid % 5 = 0;");
    execute("update message set sessionid = sessionid + 1 where msgid % 11 = 0;");
    check("changes by hand");
    const std::vector<Row> more = randomRows(100000 + 1000 * static_cast<std::uint64_t>(round), 300);
    store(more);
    rows.insert(rows.end(), more.begin(), more.end());
    check("more stored");
  }
}

// A file from before (or one whose rows were changed by hand) gets its
// recent-session rows the first time it is opened, with every message it
// holds; the rows then follow new messages.
TEST_F(RecentSessions, ExistingFileOpenedForTheFirstTime) {
  struct Case {
    const char* name;
    const char* change;  // what was done to the file, by hand, before it is opened again
  } cases[] = {
      {"file from before",
       "DROP TRIGGER messageSession_insert; DROP TRIGGER messageSession_delete; "
       "DROP TRIGGER messageSession_update; DROP TABLE messageSession;"},
      {"rows table without its triggers, messages stored since",
       "DROP TRIGGER messageSession_insert; DROP TRIGGER messageSession_delete; DROP TRIGGER messageSession_update;"
       "INSERT INTO message(msgid, talkerid, sessionid, sessiontype, content, msgtime) "
       "VALUES (9001, 7, 40, 1, 'x', 1), (9002, 7, 2, 1, 'x', 1800000000);"
       "DELETE FROM message WHERE sessionid = 3;"},
      {"triggers without the rows table", "DROP TABLE messageSession;"},
  };
  for (const Case& c : cases) {
    const std::string file = testsupport::makeTempDir("db") + "data.db";
    reopen(file);
    std::vector<Row> rows;
    for (std::uint64_t id = 1; id <= 600; ++id)
      rows.push_back({id, static_cast<std::uint32_t>(id % 37), static_cast<std::int32_t>(1 + id % 3),
                      static_cast<std::uint32_t>(1700000000 + (id * 31) % 1000)});
    store(rows);
    execute(c.change);
    reopen(file);
    for (std::int32_t kind : {1, 2, 3}) {
      ASSERT_FALSE(recentOf(kind).empty()) << c.name;
      EXPECT_EQ(recentOf(kind), groupedOverEveryRow(kind)) << c.name << " " << kind;
    }
    store({{9100, 36, 1, 1}, {9101, 500, 2, 9}});
    TDbMessage().sqlDelMessage(600, 1);
    for (std::int32_t kind : {1, 2, 3})
      EXPECT_EQ(recentOf(kind), groupedOverEveryRow(kind)) << c.name << " later, " << kind;
  }
}

// A file written before the late columns existed has its rows at first open too.
TEST_F(RecentSessions, OlderFileWithoutTheLateColumns) {
  const std::string file = testsupport::makeTempDir("old") + "data.db";
  const std::string sql = testsupport::sourceDir() + "tests/msg/fixtures/old_message_schema.sql";
  ASSERT_EQ(std::system(("sqlite3 '" + file + "' < '" + sql + "'").c_str()), 0);
  reopen(file);
  EXPECT_EQ(recentOf(1), (Recent{{8, 1600000002}}));
  TDbMessage::waitSearchTextFill();
}

// The list is read on one thread while another stores and deletes: every
// read is a whole list, newest id first, each session once.
TEST_F(RecentSessions, ReadWhileAnotherThreadStores) {
  store({{1, 1, 1, 10}});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint64_t id = 2; id <= 400; ++id) {
      store({{id, static_cast<std::uint32_t>(id % 40), 1, 1000 - static_cast<std::uint32_t>(id)}});
      if (id % 7 == 0) TDbMessage().sqlDelMessage(id - 1, 1);
    }
    done = true;
  });
  int reads = 0;
  while (!done.load() || reads == 0) {
    const Recent r = recentOf(1);
    ASSERT_FALSE(r.empty());
    std::set<std::uint32_t> seen;
    for (const auto& [id, time] : r) EXPECT_TRUE(seen.insert(id).second) << id;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(recentOf(1), groupedOverEveryRow(1));
  EXPECT_EQ(recentOf(1).size(), 40u);
}

}  // namespace

namespace {

std::int64_t count(const std::string& sql) {
  auto connection = db::TSqlite::getInstance().connect();
  auto s = connection.db().prepare(sql);
  auto q = s.query();
  return q.next() ? q.int64(0) : -1;
}

}  // namespace

// A large batch (an import, a full synchronisation) brings the rows and the
// search index up to date for all of its rows at once: the result is the one
// row-by-row writing gives, with stored messages skipped, sessions whose
// stored newest message is newer than the batch's, and the triggers there
// again for the writes after it.
TEST_F(RecentSessions, LargeBatchesKeepRowsIndexAndTriggers) {
  std::vector<Row> stored;
  for (std::uint64_t id = 0; id < 200; ++id)
    stored.push_back({900000 + id, static_cast<std::uint32_t>(1 + id % 5), 1, 1800000000});
  store(stored);
  std::vector<Row> batch(stored.begin(), stored.begin() + 50);  // already stored: skipped
  for (std::uint64_t id = 1; id <= 1000; ++id)
    batch.push_back({id, static_cast<std::uint32_t>(1 + id % 23), static_cast<std::int32_t>(1 + id % 2),
                     static_cast<std::uint32_t>(1700000000 + (id * 37) % 5000)});
  store(batch);
  const auto expectExact = [](const char* when) {
    for (std::int32_t kind : {1, 2}) EXPECT_EQ(recentOf(kind), groupedOverEveryRow(kind)) << when << " " << kind;
    EXPECT_EQ(count("select count(*) from message"), 1200) << when;
    EXPECT_EQ(count("select count(*) from message_search_docsize"), count("select count(*) from message")) << when;
    EXPECT_EQ(count("select count(*) from message_search_pending"), 0) << when;
    EXPECT_EQ(count("select count(*) from sqlite_master where type = 'trigger' and name in "
                    "('messageSession_insert', 'message_search_insert')"),
              2)
        << when;
  };
  expectExact("after the batch");
  store({{5000, 3, 1, 1900000000}});
  execute("delete from message where msgid = 5000");  // the triggers follow single writes again
  expectExact("after single writes");
}
