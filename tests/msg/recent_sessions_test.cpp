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

// The list is read on one thread while another stores: every read is a whole
// list, newest id first, each session once.
TEST_F(RecentSessions, ReadWhileAnotherThreadStores) {
  store({{1, 1, 1, 10}});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint64_t id = 2; id <= 400; ++id) store({{id, static_cast<std::uint32_t>(id % 40), 1, 1000 - static_cast<std::uint32_t>(id)}});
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
