// The readers of old history files against real SQLite files: the checked-in
// fixtures (every reader rule, every stored form) and files made here.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "dataupg/old_history.h"
#include "db/sqlite.h"
#include "old_files.h"
#include "support/test_env.h"
#include "util/charset.h"

namespace {

std::u16string wide(const std::string& path) { return util::pathToWide(path); }

// Old times are local times, so the zone has to be UTC+8 before a file is read. The setting
// belongs to the process and outlasts the test.
class OldHistory : public ::testing::Test {
 protected:
  void SetUp() override { oldtest::useChinaTime(); }
};

TEST(OldTables, KindsFollowTheOldNamingRules) {
  // Case does not matter, and a history kind needs at least one character after its prefix, digit
  // or not: histX is kHist, bare hist is not. The _other ending counts only after such a
  // character, so hist_other is kHist with _other as its rest, while hist1024_other is kHistOther.
  // A note table must match as a whole.
  const std::pair<const char*, int> cases[] = {
      {"HIST1024", kHist},           {"hist1024_other", kHistOther}, {"hist", kOtherTable},
      {"hist_other", kHist},         {"histX", kHist},               {"grouphist5", kGroupHist},
      {"grouphist", kOtherTable},    {"grouphist5_other", kGroupHistOther}, {"grouphist_other", kGroupHist},
      {"DISCUSSHIST9", kDiscussHist}, {"discusshist9_other", kDiscussHistOther}, {"depthist3", kDeptHist},
      {"depthist3_other", kDeptHistOther}, {"note", kNote},       {"NOTE", kNote},
      {"notes", kOtherTable},        {"sqlite_sequence", kOtherTable}, {"SYS_PARA", kOtherTable},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(CKXSQlite::classifyTable(name), kind) << name;
}

TEST(OldTables, HistoryIdsPackTimePeerAndRow) {
  // Values worked out by hand from the old product's layout.
  EXPECT_EQ(makeHistoryMsgId(300, 70, 1456797600), 8358159974401580u);
  // The low 8 bits come from the first argument, the next 6 from the second, and above these 14
  // bits stand the milliseconds since 946656000, which is 2000-01-01 00:00 in UTC+8. In the call
  // above, 300 & 0xff is 44 and 70 & 0x3f is 6, so 6 * 256 + 44 = 1580 is added to 510141600000 <<
  // 14. Here the time part is 0 and both arguments are cut to all ones.
  EXPECT_EQ(makeHistoryMsgId(0x1ff, 0x7f, 946656000), 0x3fffu);
  EXPECT_EQ(makeHistoryMsgId(1, 1, 946656001), (1000ull << 14) | 0x101u);
  // A time before the epoch wraps as 32 bits, as the old product's did.
  EXPECT_EQ(makeHistoryMsgId(0, 0, 946655999), (0xffffffffull * 1000) << 14);
}

TEST_F(OldHistory, TheStoredVersionPicksTheReader) {
  struct Case {
    const char* version;  // null: no SYS_PARA table
    bool current;
  };
  // The stored text is compared as a number, and 20170428 is the lowest here that picks CData17. A
  // leading space and the exponent form 2.0170428e7 therefore pass, while text without a number
  // falls to the older reader.
  const Case cases[] = {{"20170427", false}, {"20170428", true}, {"20180101", true}, {" 20170428", true},
                        {nullptr, false},    {"", false},        {"abc", false},     {"2.0170428e7", true}};
  const std::string folder = testsupport::makeTempDir("versions");
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = folder + std::to_string(++n) + ".db";
    {
      // The inner block closes the writing connection before the reader opens the file.
      db::Database file(path, db::OpenMode::CreateIfMissing);
      file.execute("CREATE TABLE other (x);");
      if (c.version) {
        file.execute("CREATE TABLE SYS_PARA (PARA_NAME TEXT, PARA_VALUE TEXT);");
        auto st = file.prepare("INSERT INTO SYS_PARA VALUES ('VERSION', ?);");
        st.bind(1, c.version);
        st.execute();
      }
    }
    CKXSQlite old;
    ASSERT_EQ(old.Open(wide(path), 1024), 1);
    EXPECT_EQ(old.GetVersion(), c.version ? c.version : "0");
    EXPECT_EQ(dynamic_cast<const CData17*>(old.reader()) != nullptr, c.current) << (c.version ? c.version : "none");
  }
}

TEST_F(OldHistory, FixturesImportToTheGoldenRecords) {
  Json::Value actual(Json::objectValue);
  for (const char* name : {"history_2016", "history_2017"}) {
    // The files' owner is user 8, whose partners are 70, 1024 and 1025.
    CKXSQlite old;
    ASSERT_EQ(old.Open(wide(oldtest::fixturePath(name)), 8), 1) << name;
    std::vector<MessageEntity> records;
    old.importAllTables(records, nullptr);
    // An explicit array, so that a file without records would show as [] and not as null.
    Json::Value list(Json::arrayValue);
    for (const MessageEntity& m : records) list.append(oldtest::recordJson(m));
    actual[name] = list;
  }
  TJson golden;
  ASSERT_TRUE(golden.parse(testsupport::readFile(QUORVEL_OLD_HISTORY_GOLDEN)));
  // Compared as text: the parsed file's numbers are signed, the records' unsigned.
  EXPECT_EQ(util::jsonToStyledString(actual), util::jsonToStyledString(golden.value));
}

// A column the import does not use is never read: here one that cannot even
// be computed (as "SELECT *" would). The records leave in batches.
TEST_F(OldHistory, OnlyUsedColumnsAreReadAndRecordsLeaveInBatches) {
  const std::string path = testsupport::makeTempDir("columns") + "old.db";
  oldtest::writeHistoryFile(path, 70, 12000, 5000, 1493685000);
  {
    db::Database file(path, db::OpenMode::ExistingOnly);
    // abs of the smallest 64-bit integer overflows in SQLite, and a column added this way is
    // computed on reading, so the ALTER succeeds and only a read of EXTRA fails.
    file.execute("ALTER TABLE HIST70 ADD COLUMN EXTRA INTEGER AS (abs(-9223372036854775807 - 1));");
    EXPECT_THROW(file.execute("SELECT * FROM HIST70;"), db::DbError);
  }
  CKXSQlite old;
  ASSERT_EQ(old.Open(wide(path), 8), 1);
  std::vector<size_t> batches;
  std::uint64_t lastId = 0;
  old.setSink([&](std::vector<MessageEntity>& batch) {
    batches.push_back(batch.size());
    // std::exchange hands back the previous id while storing this one, so each record is checked
    // against the one before it, across batch borders too.
    for (const MessageEntity& m : batch) EXPECT_GT(m.msgId, std::exchange(lastId, m.msgId));
  });
  std::vector<MessageEntity> records;
  old.importAllTables(records, nullptr);
  // The 12000 rows leave as two full batches of 5000 and a rest of 2000, which the import hands
  // over at its end.
  EXPECT_EQ(batches, (std::vector<size_t>{5000, 5000, 2000}));
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(lastId, 5000u + 11999u);
}

// Small tables share batches: a file of many partners is stored in a few
// large transactions, not one a table.
TEST_F(OldHistory, BatchesSpanTables) {
  const std::string path = testsupport::makeTempDir("spanning") + "old.db";
  oldtest::writeHistoryFile(path, 70, 3000, 5000, 1493685000);
  {
    db::Database file(path, db::OpenMode::ExistingOnly);
    // The copies hold the same rows as HIST70, so only the table name can tell the reader the
    // partner.
    file.execute("CREATE TABLE HIST71 AS SELECT * FROM HIST70; CREATE TABLE HIST72 AS SELECT * FROM HIST70;");
  }
  CKXSQlite old;
  ASSERT_EQ(old.Open(wide(path), 8), 1);
  std::vector<size_t> batches;
  std::set<std::uint32_t> peers;
  old.setSink([&](std::vector<MessageEntity>& batch) {
    batches.push_back(batch.size());
    for (const MessageEntity& m : batch) peers.insert(m.session.id);
  });
  std::vector<MessageEntity> records;
  old.importAllTables(records, nullptr);
  // There are 9000 rows in all: the first batch takes the 3000 of one table and 2000 of the next.
  EXPECT_EQ(batches, (std::vector<size_t>{5000, 4000}));
  EXPECT_EQ(peers, (std::set<std::uint32_t>{70, 71, 72}));
}

TEST_F(OldHistory, ATableLeafCountsRowsBeforeEachIsConverted) {
  struct Recorder : db::IProgressDelegate {
    std::vector<int> seen;
    void progress(std::int32_t percent) override { seen.push_back(percent); }
  };
  const std::string path = testsupport::makeTempDir("leaf") + "old.db";
  oldtest::writeHistoryFile(path, 55, 3, 9000, 1493685000);
  {
    db::Database file(path, db::OpenMode::ExistingOnly);
    file.execute("CREATE TABLE HIST56 (ID INTEGER, MSGID INTEGER, CONTENT TEXT);");
  }
  CKXSQlite old;
  ASSERT_EQ(old.Open(wide(path), 1), 1);
  std::vector<MessageEntity> records;

  Recorder three;
  db::CProgressRoot root(&three);
  root.addWeight(1);
  root.calcTotal();
  auto leaf = root.addLeaf();
  EXPECT_EQ(old.sqlGetHistMessage("HIST55", records, leaf), 1);
  // The single weight makes the root's percentage equal to the leaf's: 1, 2 and 3 of 3 rows,
  // rounded down.
  EXPECT_EQ(three.seen, (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(records.size(), 3u);

  Recorder empty;
  db::CProgressRoot emptyRoot(&empty);
  emptyRoot.addWeight(1);
  emptyRoot.calcTotal();
  old.importTable("HIST56", records, emptyRoot.addLeaf());
  // A table without rows still completes its leaf, or the total would never reach 100. The three
  // records read before stay in place.
  EXPECT_EQ(empty.seen, (std::vector<int>{100}));
  EXPECT_EQ(records.size(), 3u);
}

TEST_F(OldHistory, AFileThatIsNoHistoryImportsNothing) {
  const std::string folder = testsupport::makeTempDir("bad");
  // Open answers 1 for this file too, though its 4096 letters are no database at all. The zero
  // bytes of the next one are an empty database to SQLite.
  testsupport::writeFile(folder + "text.db", std::string(4096, 'x'));
  testsupport::writeFile(folder + "empty.db", "");
  {
    db::Database other(folder + "other.db", db::OpenMode::CreateIfMissing);
    other.execute("CREATE TABLE contacts (id INTEGER, name TEXT); INSERT INTO contacts VALUES (1, 'a');");
  }
  {
    // A history table whose columns are not the old ones: no row has a time.
    db::Database odd(folder + "odd.db", db::OpenMode::CreateIfMissing);
    odd.execute("CREATE TABLE hist77 (a, b); INSERT INTO hist77 VALUES (1, 2);");
  }
  for (const char* name : {"text.db", "empty.db", "other.db", "odd.db"}) {
    CKXSQlite old;
    ASSERT_EQ(old.Open(wide(folder + name), 1024), 1) << name;
    auto branch = std::make_shared<db::CProgressBranch>(nullptr);
    // One record is put in beforehand to show that the import empties the vector itself.
    std::vector<MessageEntity> records(1);
    old.importAllTables(records, branch);
    EXPECT_TRUE(records.empty()) << name;
    EXPECT_EQ(branch->percent(), 100u) << name;
  }
  CKXSQlite missing;
  EXPECT_EQ(missing.Open(wide(folder + "missing.db"), 1024), 0);
  std::vector<MessageEntity> records;
  missing.importAllTables(records, nullptr);
  EXPECT_TRUE(records.empty());
}

TEST_F(OldHistory, ASetStopFlagEndsTheReadingAtTheNextRow) {
  const std::string path = testsupport::makeTempDir("stop") + "old.db";
  oldtest::writeHistoryFile(path, 55, 50, 9000, 1493685000);
  CKXSQlite old;
  ASSERT_EQ(old.Open(wide(path), 1), 1);
  std::atomic<bool> stop{true};
  old.setStopFlag(&stop);
  std::vector<MessageEntity> records;
  // The flag is already set, so the reading ends before the first of the 50 rows is kept; 0 tells
  // a stopped read from the 1 of a full one.
  EXPECT_EQ(old.sqlGetHistMessage("HIST55", records, nullptr), 0);
  EXPECT_TRUE(records.empty());
}

}  // namespace
