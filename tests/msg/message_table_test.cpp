/*
 * Exercises the message table through TDbMessage against a database file: paging, duplicate ids,
 * batches, reads by id, sync marks, search, file receivers and recent sessions. Cases store
 * entities built by textMessage and read them back, mostly comparing ids in order, because the
 * order of a page or a hit list is part of the contract. TDbMessage objects come and go freely;
 * the state lives in the database, which the fixture opens afresh for each test, so ids can be
 * reused between tests. The last test skips the fixture, because it must prepare an old database
 * file before opening it.
 */
#include <gtest/gtest.h>

#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg_fixture.h"
#include "util/charset.h"

namespace {

// A time of 0 means "derive it from the id": id 42 gets 1700000042, so higher ids are also newer
// unless a test passes its own time.
MessageEntity textMessage(std::uint64_t id, TSessionType session, const std::string& text, std::uint32_t time = 0) {
  MessageEntity m;
  m.msgId = id;
  m.talkerId = 7;
  m.session = session;
  m.time = time ? time : static_cast<std::uint32_t>(1700000000 + id);
  m.body = makeTextBody(util::utf8ToWide(text));
  return m;
}

// Keeps the order of the list, so comparing the result checks sorting as well as content.
std::vector<std::uint64_t> ids(const std::vector<MessageEntity>& messages) {
  std::vector<std::uint64_t> out;
  for (const auto& m : messages) out.push_back(m.msgId);
  return out;
}

class MessageTable : public msgtest::MessageModelTest {
 protected:
  // Both ends are included, and each text follows from its id ("m2" for 2), which later checks
  // rely on. The return type must be void because ASSERT_TRUE leaves the function with a plain
  // return.
  void storeSession(TSessionType session, std::uint64_t from, std::uint64_t to) {
    std::vector<MessageEntity> batch;
    for (std::uint64_t id = from; id <= to; ++id) batch.push_back(textMessage(id, session, "m" + std::to_string(id)));
    ASSERT_TRUE(TDbMessage().sqlBatchInsertMessage(batch, nullptr));
  }
  // Kind first, then the session's id. The two sessions differ in kind, so both can hold a message
  // with the same id.
  const TSessionType peer{1, 8};
  const TSessionType group{2, 5};
};

TEST_F(MessageTable, PagesInBothDirectionsAreNewestFirst) {
  storeSession(peer, 1, 30);
  // These ids overlap the peer's, so a page that let in rows of another session would show 3, 2
  // and 1 twice in the last case.
  storeSession(group, 1, 5);
  // Going older, from is excluded and 0 means "start at the newest"; going newer, from is
  // included. From 10 upwards the page holds the three ids nearest to 10, not the newest three of
  // 30, and is still listed newest first. A limit of 0 means no limit.
  struct Case {
    const char* name;
    std::uint64_t from;
    unsigned limit;
    bool older;
    std::vector<std::uint64_t> expected;
  } cases[] = {
      {"newest three", 0, 3, true, {30, 29, 28}},
      {"three below 10", 10, 3, true, {9, 8, 7}},
      {"three from 10 up", 10, 3, false, {12, 11, 10}},
      {"nothing above id 0", 0, 3, false, {}},
      {"no limit below 4", 4, 0, true, {3, 2, 1}},
  };
  for (const auto& c : cases) {
    std::vector<MessageEntity> page;
    ASSERT_TRUE(TDbMessage().sqlGetMessageBySession(page, peer, c.from, c.limit, c.older)) << c.name;
    EXPECT_EQ(ids(page), c.expected) << c.name;
  }
}

TEST_F(MessageTable, DuplicatesAndKinds) {
  TDbMessage table;
  // The first row stored for an id and kind wins: a second insert answers false and changes
  // nothing. The same id under another kind is a row of its own, and id 0 is refused.
  EXPECT_TRUE(table.sqlInsertMessage(textMessage(42, peer, "first")));
  EXPECT_FALSE(table.sqlInsertMessage(textMessage(42, peer, "second")));
  EXPECT_TRUE(table.sqlInsertMessage(textMessage(42, group, "other kind")));
  EXPECT_FALSE(table.sqlInsertMessage(textMessage(0, peer, "no id")));
  // A batch with a stored message still stores the rest.
  EXPECT_TRUE(table.sqlBatchInsertMessage({textMessage(42, peer, "again"), textMessage(43, peer, "new")}, nullptr));

  // Two kinds hold a message 42 here and this read names no kind, so only the answer is checked,
  // not which copy came back.
  MessageEntity read;
  ASSERT_TRUE(table.sqlGetMessageById(read, 42));
  std::vector<MessageEntity> page;
  ASSERT_TRUE(table.sqlGetMessageBySession(page, peer, 0, 0, true));
  ASSERT_EQ(ids(page), (std::vector<std::uint64_t>{43, 42}));
  // Newest first puts 42 at index 1. Its text shows that neither the refused insert nor the batch
  // overwrote the stored row.
  EXPECT_EQ(page[1].getSummary(), u"first");

  // Updates by id name the kind too: the group's copy keeps its content.
  MessageEntity edited = textMessage(42, peer, "edited");
  EXPECT_TRUE(table.sqlUpdateMessage(edited));
  EXPECT_FALSE(table.sqlUpdateMessage(textMessage(0, peer, "no id")));
  EXPECT_TRUE(table.sqlUpdateMessagePlaymark(42, peer.kind));
  EXPECT_FALSE(table.sqlUpdateMessagePlaymark(4242, peer.kind));
  // Emptied so that the size check below counts the rows of this read alone.
  page.clear();
  // The start id is excluded, so one row below 43 is exactly message 42.
  ASSERT_TRUE(table.sqlGetMessageBySession(page, peer, 43, 1, true));
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].getSummary(), u"edited");
  EXPECT_TRUE(page[0].playMark);
  page.clear();
  ASSERT_TRUE(table.sqlGetMessageBySession(page, group, 0, 0, true));
  EXPECT_EQ(page[0].getSummary(), u"other kind");
  EXPECT_FALSE(page[0].playMark);

  // Deleting by id names the kind: the group's copy stays.
  EXPECT_TRUE(table.sqlDelMessage(42, peer.kind));
  page.clear();
  ASSERT_TRUE(table.sqlGetMessageBySession(page, group, 0, 0, true));
  EXPECT_EQ(ids(page), std::vector<std::uint64_t>{42});
}

// What the receiving side writes beside a batch of received messages is
// stored with them or undone with them, whichever way the batch stores its
// rows (row by row, or all at once for a large one), and it learns which rows
// are new.
TEST_F(MessageTable, WorkAlongsideReceivedMessagesIsStoredOrUndoneWithThem) {
  // The table name is joined into the text because SQLite binds values, not identifiers. -1 stands
  // for "no row", which no real count can equal.
  const auto count = [](const char* table) {
    db::Connection c = db::TSqlite::getInstance().connect();
    db::Statement st = c.db().prepare(std::string("select count(*) from ") + table);
    db::Query row = st.query();
    return row.next() ? row.int64(0) : -1;
  };
  // Gets its connection from connect() like any other caller. The undo check below can only pass
  // if this insert belongs to the same transaction as the batch.
  const auto writeBeside = [] {
    db::Connection c = db::TSqlite::getInstance().connect();
    c.db().execute("insert into beside(n) values (1)");
  };
  {
    // The inner scope gives the connection back before the batches start.
    db::Connection c = db::TSqlite::getInstance().connect();
    c.db().execute("create table beside(n integer)");
  }
  TDbMessage table;
  ASSERT_TRUE(table.sqlInsertMessage(textMessage(1, group, "stored before")));
  for (const std::size_t size : {std::size_t{4}, std::size_t{600}}) {
    // The first two entries must never count as new: one is stored already, the other has no id.
    std::vector<MessageEntity> batch{textMessage(1, group, "stored before"), textMessage(0, group, "no id")};
    // Starting at 10000 * size keeps the rounds apart: size 4 adds 40000 and 40001, size 600 adds
    // 6000000 to 6000597.
    for (std::uint64_t id = 10000 * size; batch.size() < size; ++id) batch.push_back(textMessage(id, group, "new"));
    std::vector<bool> expected(size, true);
    expected[0] = expected[1] = false;
    const auto messages = count("message");
    const auto beside = count("beside");

    // The callback writes first and throws afterwards, so there is something to undo on both
    // sides. The error must come back as false rather than leave the call, and both counts must
    // stand where they were.
    EXPECT_FALSE(table.sqlInsertMessages(batch, [&](const std::vector<bool>&) {
      writeBeside();
      throw db::DbError(1, "the work beside failed");
    })) << size;
    EXPECT_EQ(count("message"), messages) << size;
    EXPECT_EQ(count("beside"), beside) << size;

    std::vector<bool> seen;
    // The same batch again: its rows can only be reported as new if the failed attempt left none
    // behind. The flags follow the positions in the batch, so entries 0 and 1 are false.
    EXPECT_TRUE(table.sqlInsertMessages(batch, [&](const std::vector<bool>& isNew) {
      seen = isNew;
      writeBeside();
    })) << size;
    EXPECT_EQ(seen, expected) << size;
    // Less the two entries that are not new: 4 adds 2 rows, 600 adds 598.
    EXPECT_EQ(count("message"), messages + static_cast<std::int64_t>(size) - 2) << size;
    EXPECT_EQ(count("beside"), beside + 1) << size;
  }
  std::vector<MessageEntity> found;
  ASSERT_TRUE(table.sqlSearchSessionMessage(found, group, "new"));
  EXPECT_EQ(found.size(), 2u + 598u) << "every new row is found by search";
}

// Callers tell a stored quote from a missing one by the answer alone.
TEST_F(MessageTable, ReadByIdAnswersWhetherTheMessageIsStored) {
  storeSession(peer, 1, 3);
  ASSERT_TRUE(TDbMessage().sqlDelMessage(3, peer.kind));
  // SQLite integers are signed 64-bit, so the largest unsigned id has no stored form of its own
  // and must still be a plain miss.
  const struct {
    const char* name;
    std::uint64_t id;
    bool found;
    std::u16string summary;
  } cases[] = {
      {"stored", 2, true, u"m2"},
      {"deleted", 3, false, u"untouched"},
      {"never stored", 4, false, u"untouched"},
      {"id 0", 0, false, u"untouched"},
      {"largest id", UINT64_MAX, false, u"untouched"},
  };
  for (const auto& c : cases) {
    // Filled in beforehand, so a miss that wrote anything into the entity would show in its id or
    // its text.
    MessageEntity read = textMessage(99, group, "untouched");
    EXPECT_EQ(TDbMessage().sqlGetMessageById(read, c.id), c.found) << c.name;
    EXPECT_EQ(read.msgId, c.found ? c.id : 99u) << c.name;
    EXPECT_EQ(read.getSummary(), c.summary) << c.name;
  }
}

TEST_F(MessageTable, SyncMarksAndTheNextSyncStart) {
  TDbMessage table;
  // 0 means nothing is stored for the session, as opposed to -1 at the end, when no message is
  // left to sync. In between, the answer in these steps is the highest id not yet marked.
  EXPECT_EQ(table.sqlGetSyscMessageMinId(peer), 0);
  for (std::uint64_t id : {100, 150, 200}) ASSERT_TRUE(table.sqlInsertMessage(textMessage(id, peer, "x")));
  EXPECT_EQ(table.sqlGetSyscMessageMinId(peer), 200);

  // A lower bound above the upper one covers no message, so nothing is updated and the answer is
  // false.
  EXPECT_FALSE(table.sqlUpdateMessageSyscInfo({peer, 200, 100}));
  EXPECT_TRUE(table.sqlUpdateMessageSyscInfo({peer, 100, 200}));  // 150 and 200, not 100
  EXPECT_EQ(table.sqlGetSyscMessageMinId(peer), 100);
  // Zeros set no bounds, so the remaining message 100 is marked too.
  EXPECT_TRUE(table.sqlUpdateMessageSyscInfo({peer, 0, 0}));
  EXPECT_EQ(table.sqlGetSyscMessageMinId(peer), -1);
}

TEST_F(MessageTable, SearchMatchesTheWordsAsTypedInAnyAsciiCase) {
  TDbMessage table;
  // Ids count from 1 in this order. Neighbours are chosen as traps: if % or _ acted as a LIKE
  // wildcard, "5000 off" or "axb" would turn up as well, and the apostrophe and backslash would
  // show a word that is not passed on literally.
  const char* texts[] = {"50% off", "5000 off", "a_b", "axb", "it's", "its", "Meeting NOTES", "Ärger", "c:\\x"};
  std::uint64_t id = 1;
  for (const char* t : texts) ASSERT_TRUE(table.sqlInsertMessage(textMessage(id++, peer, t)));
  struct Case {
    const char* word;
    std::vector<std::uint64_t> expected;
  } cases[] = {
      {"%", {1}},
      {"_", {3}},
      {"'", {5}},
      {"off", {2, 1}},
      {"OFF", {2, 1}},
      {"meeting notes", {7}},
      {"mEEting", {7}},
      {"ärger", {}},  // only ASCII letters fold
      {"Ärger", {8}},
      {"\\", {9}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    std::vector<MessageEntity> hits;
    ASSERT_TRUE(table.sqlSearchSessionMessage(hits, peer, c.word)) << c.word;
    EXPECT_EQ(ids(hits), c.expected) << c.word;
  }
}

TEST_F(MessageTable, FileReceiversAndRecentSessions) {
  TDbMessage table;
  MessageEntity file = textMessage(9, peer, "f");
  // Read back as text with a comma after each id, the last one included, so removing 57 from
  // "12,57," leaves "12," and removing 12 leaves an empty string.
  file.fileUnrecvList = {12, 57};
  ASSERT_TRUE(table.sqlInsertMessage(file));
  EXPECT_EQ(table.sqlGetMessageFileUnrecv(9, peer.kind), "12,57,");
  EXPECT_TRUE(table.sqlRemoveMessageFileUnrecv(9, peer.kind, 57));
  EXPECT_EQ(table.sqlGetMessageFileUnrecv(9, peer.kind), "12,");
  EXPECT_TRUE(table.sqlRemoveMessageFileUnrecv(9, peer.kind, 12));
  EXPECT_EQ(table.sqlGetMessageFileUnrecv(9, peer.kind), "");

  // The newest time of each session, even when a later id carries an older time.
  ASSERT_TRUE(table.sqlInsertMessage(textMessage(20, TSessionType(1, 30), "a", 5000)));
  ASSERT_TRUE(table.sqlInsertMessage(textMessage(21, TSessionType(1, 30), "b", 4000)));
  std::vector<RecentSession> recent;
  ASSERT_TRUE(table.sqlGetRecentSession(1, recent));
  ASSERT_EQ(recent.size(), 2u);
  // Session 30 comes first although the message of session 8 has the later time, 1700000009
  // against 5000.
  EXPECT_EQ(recent[0].sessionId, 30u);
  EXPECT_EQ(recent[0].msgTime, 5000u);
  EXPECT_EQ(recent[1].sessionId, 8u);
}

}  // namespace

namespace {

std::vector<std::string> columnsOf(const std::string& table) {
  std::vector<std::string> names;
  auto connection = db::TSqlite::getInstance().connect();
  auto s = connection.db().prepare("select name from pragma_table_info(?)");
  s.bind(1, table);
  auto q = s.query();
  while (q.next()) names.push_back(q.text(0));
  return names;
}

TEST(OldMessageSchema, GainsTheLateColumnsInOrderAndBackFillsTheSearchText) {
  const std::string file = testsupport::makeTempDir("old") + "data.db";
  const std::string sql = testsupport::sourceDir() + "tests/msg/fixtures/old_message_schema.sql";
  // Needs the sqlite3 command line tool; the script builds the old tables before the program ever
  // opens the file.
  ASSERT_EQ(std::system(("sqlite3 '" + file + "' < '" + sql + "'").c_str()), 0);
  ASSERT_TRUE(db::openDatabase(file));

  TDbMessage table;
  EXPECT_EQ(columnsOf("message"),
            (std::vector<std::string>{"id", "msgid", "talkerid", "sessionid", "sessiontype", "content", "msgtime",
                                      "msgtype", "forwardsysc", "playmark", "fileUnrecvList", "refmsgid",
                                      "searchText"}));
  // The old rows get their search text apart from the opening, so a search made before the fill
  // ends could miss them.
  TDbMessage::waitSearchTextFill();
  std::vector<MessageEntity> hits;
  ASSERT_TRUE(table.sqlSearchSessionMessage(hits, TSessionType(1, 8), "旧消息"));
  EXPECT_EQ(ids(hits), std::vector<std::uint64_t>{1});
  hits.clear();
  ASSERT_TRUE(table.sqlSearchSessionMessage(hits, TSessionType(1, 8), "北京"));
  EXPECT_EQ(ids(hits), std::vector<std::uint64_t>{2});
  // There is no fixture to do this, and the database instance is shared by the whole process.
  db::TSqlite::getInstance().close();
}

}  // namespace
