/*
 * Runs the client's table classes against real SQLite files and checks both what each operation
 * returns and what can be read back. Most tests use a fixture that opens a new file, so the tables
 * start empty and row ids start at 1, which several expectations rely on. The last two tests open
 * their own file instead: one with an older schema that the attachment table must upgrade, and one
 * that is no database, where operations must answer their failure values and log the reason.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/attach_table.h"
#include "db/context_table.h"
#include "db/group_shield_table.h"
#include "db/menu_table.h"
#include "db/note_table.h"
#include "db/recall_table.h"
#include "db/syspara_table.h"
#include "db_test_util.h"

namespace {
using namespace db;

class Tables : public ::testing::Test {
 protected:
  // The table classes take no path and use the file opened here, so this must succeed before a
  // test builds one. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(openDatabase(dbtest::freshDbPath())); }
};

// ---- the two key-value tables

struct KeyValueCase {
  const char* name;
  std::function<bool(const std::string&, const std::string&)> put;
  std::function<std::string(const std::string&)> get;
  std::function<void()> clear;
};

// Each lambda builds a new table object for its one call, so a value that put stores can reach get
// only through the database, not through a member of the object.
std::vector<KeyValueCase> keyValueCases() {
  return {
      {"context",
       [](const std::string& k, const std::string& v) { return TDbContext().sqlInsertContext(k, v); },
       [](const std::string& k) { return TDbContext().sqlGetContextByName(k); },
       [] { TDbContext().sqlClearContext(); }},
      {"syspara",
       [](const std::string& k, const std::string& v) { return TDbSysPara().sqlInsertSysPara(k, v); },
       [](const std::string& k) { return TDbSysPara().sqlGetSysStringValue(k); },
       [] { TDbSysPara().sqlClearSysPara(); }},
  };
}

TEST_F(Tables, KeyValueTablesReplaceReadAndClear) {
  for (const auto& table : keyValueCases()) {
    SCOPED_TRACE(table.name);
    // A missing key reads as "", the same answer as for a key stored with an empty value further
    // down; get alone cannot tell the two apart.
    EXPECT_EQ(table.get("synpushtime"), "");
    EXPECT_TRUE(table.put("synpushtime", "1700000000"));
    EXPECT_TRUE(table.put("synpushtime", "1700000099"));  // a replaced row counts as written
    EXPECT_EQ(table.get("synpushtime"), "1700000099");
    // Quotes in the key and SQL in the value must be stored as plain data. The read that follows
    // would fail if either became part of the statement.
    EXPECT_TRUE(table.put("it's", "a \"quoted\" value; drop table context; --"));
    EXPECT_EQ(table.get("it's"), "a \"quoted\" value; drop table context; --");
    EXPECT_TRUE(table.put("empty", ""));
    EXPECT_EQ(table.get("empty"), "");
    table.clear();
    EXPECT_EQ(table.get("synpushtime"), "");
    EXPECT_EQ(table.get("it's"), "");
  }
}

TEST_F(Tables, ContextUnitInfoRoundTripsAndReadsEmptyWhenMissing) {
  TDbContext context;
  // The fields are filled beforehand to show that a read without stored values overwrites them
  // with empty text and still returns true. sqlGetNote differs: it leaves its argument alone when
  // there is no row.
  UnitInfo unit{"never read", "x", "y"};
  EXPECT_TRUE(context.sqlGetUnitInfo(unit));
  EXPECT_EQ(unit.name, "");
  EXPECT_EQ(unit.childUsers, "");
  EXPECT_EQ(unit.childDepts, "");

  ASSERT_TRUE(context.sqlInsertUnitInfo({"总部", "1,2,3,", "10,11,"}));
  UnitInfo back;
  EXPECT_TRUE(context.sqlGetUnitInfo(back));
  EXPECT_EQ(back.name, "总部");
  EXPECT_EQ(back.childUsers, "1,2,3,");
  EXPECT_EQ(back.childDepts, "10,11,");
  // The unit info lives in the same key-value table, so its parts can also be read by key.
  EXPECT_EQ(context.sqlGetContextByName("unitchilduser"), "1,2,3,");
}

TEST_F(Tables, SysParaStoresUnsignedDecimalText) {
  TDbSysPara para;
  // The largest value would come out as "-1" if it passed through a signed int on its way to text.
  // The three values share one key, so each write also replaces the one before.
  for (const auto& [value, text] : std::vector<std::pair<unsigned, std::string>>{
           {4294967295u, "4294967295"}, {0u, "0"}, {1700000000u, "1700000000"}}) {
    EXPECT_TRUE(para.sqlInsertSysIntValue("navi_update_time", value));
    EXPECT_EQ(para.sqlGetSysStringValue("navi_update_time"), text);
  }
}

// ---- group shields and recalls

TEST_F(Tables, GroupShieldsMuteTwiceUnmuteAndList) {
  TDbGroupShield shields;
  // The entry put in beforehand shows that the call appends to the caller's list and does not
  // empty it, which is why keys is cleared before the second read.
  std::vector<std::string> keys{"kept"};
  EXPECT_TRUE(shields.sqlGetAllGroupShield(keys));
  EXPECT_EQ(keys, std::vector<std::string>{"kept"});  // an empty table appends nothing

  EXPECT_TRUE(shields.sqlInsertGroupShield("12_imgroup"));
  EXPECT_TRUE(shields.sqlInsertGroupShield("12_imgroup"));
  EXPECT_TRUE(shields.sqlInsertGroupShield("7_lsgroup"));
  // Deleting reports whether a row went away, while muting the same group twice succeeds both
  // times and leaves one row.
  EXPECT_FALSE(shields.sqlDeleteGroupShield("99_imgroup"));  // not muted
  EXPECT_TRUE(shields.sqlDeleteGroupShield("7_lsgroup"));
  keys.clear();
  EXPECT_TRUE(shields.sqlGetAllGroupShield(keys));
  EXPECT_EQ(keys, std::vector<std::string>{"12_imgroup"});
}

TEST_F(Tables, RecallIdsRoundTripAllSixtyFourBits) {
  TDbRecall recall;
  std::set<uint64_t> ids;
  EXPECT_TRUE(recall.sqlGetAllRecall(ids));
  EXPECT_TRUE(ids.empty());

  // Two of these ids lie above 2^63 - 1, the largest signed 64-bit integer SQLite stores, so they
  // must come back as unsigned numbers. Most are also too large for a double to hold exactly.
  const std::set<uint64_t> stored{1, (uint64_t{1} << 63) + 5, 18446744073709551615u, 6500000000000000000u};
  for (const uint64_t id : stored) EXPECT_TRUE(recall.sqlInsertRecall(id)) << id;
  EXPECT_TRUE(recall.sqlInsertRecall(18446744073709551615u));  // again: still one row
  EXPECT_TRUE(recall.sqlGetAllRecall(ids));
  EXPECT_EQ(ids, stored);
}

// ---- menu

TEST_F(Tables, MenuCountsOpeningsAndOrdersFrequentAndRecent) {
  TDbMenu menu;
  EXPECT_TRUE(menu.sqlGetFrequentMenu().empty());
  EXPECT_TRUE(menu.sqlGetRecentMenu().empty());
  EXPECT_EQ(menu.sqlGetMenuCount("A"), 0u);

  struct Opening {
    const char* id;
    int64_t time;
    unsigned countAfter;
  };
  // After these three openings A has count 2 and the latest time, ...003, while B has count 1 and
  // ...002, so A leads both lists.
  for (const Opening& o : {Opening{"A", 1700000001, 1}, Opening{"B", 1700000002, 1}, Opening{"A", 1700000003, 2}}) {
    EXPECT_TRUE(menu.sqlIncreaseMenuCount(o.id, o.time));
    EXPECT_EQ(menu.sqlGetMenuCount(o.id), o.countAfter);
  }
  // The call still returns true; the lists checked next must not contain an empty id.
  EXPECT_TRUE(menu.sqlIncreaseMenuCount("", 1700000004));  // stores nothing
  EXPECT_EQ(menu.sqlGetFrequentMenu(), (std::list<std::string>{"A", "B"}));
  EXPECT_EQ(menu.sqlGetRecentMenu(), (std::list<std::string>{"A", "B"}));

  EXPECT_TRUE(menu.sqlIncreaseMenuCount("A", 1700000005));
  EXPECT_EQ(menu.sqlGetMenuCount("A"), 3u);
  // 2^40 has 32 zero low bits, so a time cut to 32 bits would become 0 and put C last instead of
  // first.
  EXPECT_TRUE(menu.sqlInsertMenu("C", 0, int64_t{1} << 40));  // 64-bit time
  EXPECT_EQ(menu.sqlGetRecentMenu(), (std::list<std::string>{"C", "A", "B"}));
}

// ---- notes

TEST_F(Tables, NoteRectanglesIncludingNegativeOnesRoundTrip) {
  TDbNote notes;
  // The values serve as markers: a read that finds no row returns true, so a caller can pass in a
  // default rectangle and keep it.
  NoteRect rect{1, 2, 3, 4};
  EXPECT_TRUE(notes.sqlGetNote(5, rect));  // never saved: unchanged
  EXPECT_EQ(std::vector<int32_t>({rect.left, rect.top, rect.right, rect.bottom}), std::vector<int32_t>({1, 2, 3, 4}));

  // Covers an ordinary rectangle, one with negative coordinates and the limits of a 32-bit
  // integer. All three use note 5, so a read that returned an older row would fail the comparison.
  for (const NoteRect& saved : {NoteRect{10, 20, 310, 420}, NoteRect{-1920, -200, -1500, 100},
                                NoteRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}) {
    EXPECT_TRUE(notes.sqlInsertNote(5, saved));  // the same note again: replaced
    NoteRect back;
    EXPECT_TRUE(notes.sqlGetNote(5, back));
    EXPECT_EQ(std::vector<int32_t>({back.left, back.top, back.right, back.bottom}),
              std::vector<int32_t>({saved.left, saved.top, saved.right, saved.bottom}));
  }
  // The note id is unsigned as well, so its largest value must find its own row again.
  EXPECT_TRUE(notes.sqlInsertNote(4294967295u, {1, 1, 2, 2}));
  NoteRect other;
  EXPECT_TRUE(notes.sqlGetNote(4294967295u, other));
  EXPECT_EQ(other.right, 2);
}

// ---- attachments

std::vector<uint32_t> idsOf(const std::vector<AttachEntity>& page) {
  std::vector<uint32_t> ids;
  for (const auto& e : page) ids.push_back(e.id);
  return ids;
}

TEST_F(Tables, AttachPagesOfTwentyWithoutOverlap) {
  DbAttach attach;
  std::vector<AttachEntity> page;
  EXPECT_TRUE(attach.GetPage(page, 0));
  EXPECT_TRUE(page.empty());

  // The id passed in is 0 and the table assigns the real one, so the rows get ids 1 to 45 in this
  // order.
  for (int i = 1; i <= 45; ++i)
    ASSERT_TRUE(attach.Insert({0, "file" + std::to_string(i) + ".txt", "/nowhere/f" + std::to_string(i),
                               "http://127.0.0.1/f", static_cast<uint32_t>(1700000000 + i)}));
  std::vector<size_t> sizes;
  std::set<uint32_t> seen;
  // Paging goes from the newest row down. 0 asks for the first page, and any other value asks for
  // rows with smaller ids: here 45 to 26, then 25 to 6, then 5 to 1.
  uint32_t lastId = 0;
  for (;;) {
    // Cleared before each read so that page holds the result of this read alone; an empty result
    // is what ends the loop.
    page.clear();
    ASSERT_TRUE(attach.GetPage(page, lastId));
    if (page.empty()) break;
    sizes.push_back(page.size());
    const auto ids = idsOf(page);
    // Ascending when walked from the back means the page itself runs from the highest id to the
    // lowest, so its last id is the right starting point for the next page.
    EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
    for (const uint32_t id : ids) EXPECT_TRUE(seen.insert(id).second) << "overlap at " << id;
    lastId = ids.back();
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{20, 20, 5}));
  EXPECT_EQ(seen.size(), 45u);
  // Together with the 45 distinct ids found, a highest id of 45 means that no row was skipped.
  EXPECT_EQ(*seen.rbegin(), 45u);
}

TEST_F(Tables, AttachSearchMatchesTheWordLiterally) {
  DbAttach attach;
  // The names come in near pairs that differ where a LIKE wildcard would match: "100%" against
  // "1000", and "a_b" against "axb". Their ids run from 1 to 8 in this order.
  for (const char* name : {"report 100% final.doc", "report 1000 final.doc", "it's here.txt", "its here.txt",
                           "a_b.txt", "axb.txt", "Budget.XLS", "back\\slash.txt"})
    ASSERT_TRUE(attach.Insert({0, name, std::string("/nowhere/") + name, "http://127.0.0.1/", 1}));


  struct Case {
    const char* word;
    std::vector<std::string> names;  // newest first
  };
  // Each word must match as written, apart from letter case: "budget" finds "Budget.XLS". As a
  // wildcard, "%" would return all eight names; here it finds the one that contains it. An empty
  // word matches every row.
  for (const Case& c : std::vector<Case>{{"100%", {"report 100% final.doc"}},
                                         {"it's", {"it's here.txt"}},
                                         {"a_b", {"a_b.txt"}},
                                         {"budget", {"Budget.XLS"}},
                                         {"\\", {"back\\slash.txt"}},
                                         {"%", {"report 100% final.doc"}},
                                         {"nothing", {}},
                                         {"", {"back\\slash.txt", "Budget.XLS", "axb.txt", "a_b.txt", "its here.txt",
                                               "it's here.txt", "report 1000 final.doc", "report 100% final.doc"}}}) {
    SCOPED_TRACE(c.word);
    std::vector<AttachEntity> page;
    EXPECT_TRUE(attach.SearchPage(page, 0, c.word));
    std::vector<std::string> names;
    for (const auto& e : page) names.push_back(e.name);
    EXPECT_EQ(names, c.names);
  }

  std::vector<AttachEntity> below;  // the search pages like the plain list
  // Starting below id 5 leaves rows 1 to 4, and "here" is in the names of 4 and 3. The paths of
  // all four contain "/nowhere/", so this also shows that the path is not searched.
  EXPECT_TRUE(attach.SearchPage(below, 5, "here"));
  EXPECT_EQ(idsOf(below), (std::vector<uint32_t>{4, 3}));
  {
    // A word with a NUL in it is compared whole, not cut at the NUL.
    const std::string nul("nul\0inside.txt", 14);
    ASSERT_TRUE(attach.Insert({0, nul, "/nowhere/nul", "http://127.0.0.1/", 1}));
    std::vector<AttachEntity> page;
    // Cut at its NUL this word would be empty and match all nine rows, so a single result shows
    // that the whole word was used.
    EXPECT_TRUE(attach.SearchPage(page, 0, std::string("\0ins", 4)));
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].name, nul);
    page.clear();
    // Cut at its NUL this word would be "t", which the stored name contains; compared whole, it
    // matches nothing.
    EXPECT_TRUE(attach.SearchPage(page, 0, std::string("t\0x", 3)));
    EXPECT_TRUE(page.empty());
  }
}

TEST_F(Tables, AttachSearchPagesOverManyMatches) {
  DbAttach attach;
  for (int i = 1; i <= 45; ++i) ASSERT_TRUE(attach.Insert({0, "50%_off " + std::to_string(i), "/p", "u", 0}));
  // A near miss: with wildcards "50%_" would match this name too, and the last page would hold 6
  // rows instead of 5.
  ASSERT_TRUE(attach.Insert({0, "500 off", "/p", "u", 0}));
  std::vector<size_t> sizes;
  uint32_t lastId = 0;
  // The comma drops SearchPage's result, so the loop ends on an empty page and not on the returned
  // bool. The clear in the loop header runs after lastId has been taken from the page.
  for (std::vector<AttachEntity> page; attach.SearchPage(page, lastId, "50%_"), !page.empty(); page.clear()) {
    sizes.push_back(page.size());
    lastId = page.back().id;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{20, 20, 5}));
}

TEST_F(Tables, AttachDeletesAndReportsMissingFiles) {
  DbAttach attach;
  const std::string dir = testsupport::makeTempDir("downloads");
  testsupport::writeFile(dir + "here.txt", "x");
  ASSERT_TRUE(attach.Insert({0, "here.txt", dir + "here.txt", "http://127.0.0.1/here", 1700000000}));
  ASSERT_TRUE(attach.Insert({0, "gone.txt", dir + "gone.txt", "http://127.0.0.1/gone", 1700000001}));

  std::vector<AttachEntity> page;
  ASSERT_TRUE(attach.GetPage(page, 0));
  ASSERT_EQ(page.size(), 2u);
  // The newest row comes first, so page[0] is gone.txt with id 2. Its file was never written, and
  // toJson reports that as deleted although the row is still in the table.
  const TJson gone = page[0].toJson();
  EXPECT_EQ(gone.getString("name"), "gone.txt");
  EXPECT_EQ(gone.getString("url"), "http://127.0.0.1/gone");
  EXPECT_EQ(gone.getUInt64("time"), 1700000001u);
  EXPECT_EQ(gone.getUInt64("id"), 2u);
  EXPECT_TRUE(gone.getBool("deleted"));
  EXPECT_FALSE(page[1].toJson().getBool("deleted"));
  EXPECT_EQ(page[1].toJson().getString("path"), dir + "here.txt");

  // Both deletes answer whether a row was removed. No row has id 99; after id 2 goes, one row is
  // left for the first DeleteAll and none for the second.
  EXPECT_FALSE(attach.DeleteById(99));
  EXPECT_TRUE(attach.DeleteById(2));
  EXPECT_TRUE(attach.DeleteAll());
  EXPECT_FALSE(attach.DeleteAll());
}

// Describes each column as "name type default notnull", in table order, over a connection of its
// own. A column without a default gives empty text there, hence the two spaces in "id INTEGER  0".
std::vector<std::string> columnsOf(const std::string& path, const std::string& table) {
  db::Database raw(path, OpenMode::ExistingOnly);
  db::Statement st = raw.prepare("select name, type, dflt_value, \"notnull\" from pragma_table_info(?) order by cid");
  st.bind(1, table);
  std::vector<std::string> columns;
  for (db::Query row = st.query(); row.next();)
    columns.push_back(row.text(0) + " " + row.text(1) + " " + row.text(2) + " " + row.text(3));
  return columns;
}

TEST(TablesOldSchema, AttachGainsTimeColumnAtItsPlace) {
  const std::string path = dbtest::oldSchemaCopy();
  EXPECT_EQ(columnsOf(path, "attach").size(), 4u);
  ASSERT_TRUE(openDatabase(path));
  // Opening the file is not what the test relies on for the upgrade; the table object is built
  // before the columns are read again, as schema work belongs to the table's constructor.
  DbAttach attach;
  EXPECT_EQ(columnsOf(path, "attach"), (std::vector<std::string>{"id INTEGER  0", "name TEXT  1", "path TEXT  1",
                                                                 "url TEXT  1", "time INTEGER 0 1"}));

  std::vector<AttachEntity> page;
  ASSERT_TRUE(attach.GetPage(page, 0));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].name, "old-b.txt");
  EXPECT_EQ(page[0].path, "/nowhere/old-b.txt");
  // Rows from before the upgrade take the new column's default, 0. SQLite needs such a non-null
  // default to add a NOT NULL column to an existing table.
  EXPECT_EQ(page[0].time, 0u);
  EXPECT_EQ(page[0].toJson().getUInt64("time"), 0u);
  ASSERT_TRUE(attach.Insert({0, "new.txt", "/nowhere/new.txt", "http://127.0.0.1/n", 1700000000}));
  page.clear();
  ASSERT_TRUE(DbAttach().GetPage(page, 0));
  EXPECT_EQ(page[0].time, 1700000000u);
  EXPECT_EQ(page[0].url, "http://127.0.0.1/n");
}

TEST(TablesWithoutFile, EveryOperationAnswersItsFailureValue) {
  dbtest::LogCapture log;
  const std::string garbage = testsupport::makeTempDir("bad") + "data.db";
  testsupport::writeFile(garbage, std::string(4096, 'x'));
  // The checks below mean something only while no database is open, so the test stops here if the
  // file is accepted.
  ASSERT_FALSE(openDatabase(garbage));

  std::vector<AttachEntity> page;
  std::vector<std::string> keys;
  std::set<uint64_t> ids;
  NoteRect rect{1, 2, 3, 4};
  UnitInfo unit;
  // Each entry is written so that false is the right answer: writes and list reads give their
  // bool, and reads that return a value are compared with their empty or zero failure value. The
  // calls run while this list is built, before the loop looks at them.
  const std::vector<std::pair<const char*, bool>> failures{
      {"insert context", TDbContext().sqlInsertContext("k", "v")},
      {"get context", TDbContext().sqlGetContextByName("k") != ""},
      {"unit info", TDbContext().sqlInsertUnitInfo({"n", "1,", "2,"})},
      {"insert sysPara", TDbSysPara().sqlInsertSysIntValue("k", 1)},
      {"get sysPara", TDbSysPara().sqlGetSysStringValue("k") != ""},
      {"insert groupShield", TDbGroupShield().sqlInsertGroupShield("1_imgroup")},
      {"get groupShield", TDbGroupShield().sqlGetAllGroupShield(keys)},
      {"delete groupShield", TDbGroupShield().sqlDeleteGroupShield("1_imgroup")},
      {"insert recall", TDbRecall().sqlInsertRecall(1)},
      {"get recall", TDbRecall().sqlGetAllRecall(ids)},
      {"insert menu", TDbMenu().sqlIncreaseMenuCount("A", 1)},
      {"get menu count", TDbMenu().sqlGetMenuCount("A") != 0},
      {"get frequent menu", !TDbMenu().sqlGetFrequentMenu().empty()},
      {"insert note", TDbNote().sqlInsertNote(1, rect)},
      {"get note", TDbNote().sqlGetNote(1, rect)},
      {"insert attach", DbAttach().Insert({0, "n", "p", "u", 1})},
      {"get attach", DbAttach().GetPage(page, 0)},
      {"search attach", DbAttach().SearchPage(page, 0, "n")},
      {"delete attach", DbAttach().DeleteAll()},
  };
  for (const auto& [what, answered] : failures) EXPECT_FALSE(answered) << what;
  EXPECT_TRUE(TDbContext().sqlGetUnitInfo(unit));  // always true, with empty values
  EXPECT_EQ(unit.name, "");
  // The failed sqlGetNote above must leave the caller's rectangle as it was.
  EXPECT_EQ(rect.left, 1);
  const std::string text = log.text();
  // The "create" lines come from building the table objects, whose schema work fails first; the
  // others come from the operations themselves.
  for (const char* line : {"create context failed, error msg SQLITE_MISUSE[21]: Database not open.",
                           "create attach failed, error msg SQLITE_MISUSE[21]: Database not open.",
                           "search attach failed, error msg SQLITE_MISUSE[21]: Database not open.",
                           "get note failed, error msg SQLITE_MISUSE[21]: Database not open."})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
