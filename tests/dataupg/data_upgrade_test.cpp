// The import without its window: which old files are the user's, what one
// run adds to the user's database and avatars, and how the progress moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>

#include "dataupg/data_upgrade.h"
#include "dataupg/old_history.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "fs/paths.h"
#include "msg/message_table.h"
#include "msg/message_parser.h"
#include "old_files.h"
#include "support/test_env.h"
#include "util/charset.h"

namespace {

namespace stdfs = std::filesystem;

// Keeps the percents in the order they were reported, so a test can compare the whole sequence and
// not just the last value.
struct Recorder : db::IProgressDelegate {
  std::vector<int> seen;
  void progress(std::int32_t percent) override { seen.push_back(percent); }
};

// A signed-in user 1024 with an open database, and a folder of old files
// that the search is pointed at.
class DataUpgrade : public ::testing::Test {
 protected:
  void SetUp() override { oldFolder = oldtest::prepareUserAndOldFolder(); }
  void TearDown() override { oldtest::endUser(); }

  // The condition goes into the SQL as written; the default 1 is true for every row and so counts
  // them all.
  static std::int64_t count(const std::string& where = "1") { return oldtest::countMessages(where); }

  // Turns each file into "name:share", such as "1024.db:25". A set is used so that the order in
  // which the folder is listed does not matter.
  static std::set<std::string> names(const std::vector<dataupg::OldDbFile>& files) {
    std::set<std::string> out;
    for (const auto& f : files) out.insert(util::wideToPath(f.path).substr(util::wideToPath(f.path).rfind('/') + 1) +
                                           ":" + std::to_string(f.share));
    return out;
  }

  std::string oldFolder;
  // No test here sets it, so the runs are never cut short.
  std::atomic<bool> stop{false};
};

TEST_F(DataUpgrade, OnlyTheUsersOwnDatabaseFilesAreFound) {
  testsupport::writeFile(oldFolder + "quorvelPro1024.db", std::string(300, 'a'));
  testsupport::writeFile(oldFolder + "1024.db", std::string(100, 'b'));
  testsupport::writeFile(oldFolder + "quorvelProADV1024.db", "");
  // Begins with the digits 1024 but belongs to user 10245: a search by prefix would wrongly take
  // it.
  testsupport::writeFile(oldFolder + "10245.db", std::string(50, 'c'));
  testsupport::writeFile(oldFolder + "note.DB", std::string(50, 'd'));
  testsupport::writeFile(oldFolder + "1024.DB", std::string(50, 'e'));
  testsupport::writeFile(oldFolder + "1024.db.bak", std::string(50, 'f'));
  stdfs::create_directories(oldFolder + "deeper");
  testsupport::writeFile(oldFolder + "deeper/1024.db", std::string(50, 'g'));

  // Shares are percents of the user's own files only: 300 + 100 + 0 bytes make 400, hence 75, 25
  // and 0. The empty file is still listed, and the files of others do not count towards the total.
  EXPECT_EQ(names(dataupg::collectOldDatabases(1024)),
            (std::set<std::string>{"quorvelPro1024.db:75", "1024.db:25", "quorvelProADV1024.db:0"}));
  EXPECT_EQ(names(dataupg::collectOldDatabases(10245)), (std::set<std::string>{"10245.db:100"}));
  EXPECT_TRUE(dataupg::collectOldDatabases(77).empty());
  EXPECT_TRUE(dataupg::collectOldDatabases(0).empty());
}

TEST_F(DataUpgrade, WithoutTheOverrideTheOldProductsDataFolderIsSearched) {
  // The override would win over the default folder, so it has to go before XDG_DATA_HOME can have
  // an effect.
  unsetenv(dataupg::kOldDataDirVariable);
  const std::string home = testsupport::makeTempDir("xdg");
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  // Unset and empty are treated alike and both end as unset.
  const std::string saved = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  EXPECT_EQ(util::wideToPath(dataupg::getOldProductDataDir()), home + "Belmor/quorvelPro/");
  stdfs::create_directories(home + "Belmor/quorvelPro");
  testsupport::writeFile(home + "Belmor/quorvelPro/quorvelPro1024.db", "x");
  EXPECT_EQ(names(dataupg::collectOldDatabases(1024)), (std::set<std::string>{"quorvelPro1024.db:100"}));
  if (saved.empty()) {
    unsetenv("XDG_DATA_HOME");
  } else {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  }
}

TEST_F(DataUpgrade, ARunImportsTheUsersFilesAndKeepsExistingAvatars) {
  oldtest::writeHistoryFile(oldFolder + "quorvelPro1024.db", 2048, 10000, 5000000, 1493685000);
  stdfs::copy_file(oldtest::fixturePath("history_2017"), oldFolder + "1024.db");
  oldtest::writeHistoryFile(oldFolder + "10245.db", 9, 20, 7000000, 1493685000);
  oldtest::writeHistoryFile(oldFolder + "note.DB", 9, 20, 8000000, 1493685000);
  // Avatars beside the old files: one the user has already, one new, and
  // links that must not be followed.
  const std::string outside = testsupport::makeTempDir("outside");
  testsupport::writeFile(outside + "secret.png", "secret");
  stdfs::create_directories(outside + "dir");
  testsupport::writeFile(outside + "dir/x.png", "x");
  stdfs::create_directories(oldFolder + "users/a");
  testsupport::writeFile(oldFolder + "users/a/b.png", "old b");
  testsupport::writeFile(oldFolder + "users/c.png", "old c");
  testsupport::writeFile(oldFolder + "users/c.PNG", "upper case is no avatar");
  // The targets of both links exist, so their absence from the avatars afterwards shows that links
  // are skipped, not that they were broken.
  stdfs::create_symlink(outside + "secret.png", oldFolder + "users/link.png");
  stdfs::create_directory_symlink(outside + "dir", oldFolder + "users/linkdir");
  const std::string avatars = UserDataPaths::getMsgDir() + "users/";
  stdfs::create_directories(avatars + "a");
  testsupport::writeFile(avatars + "a/b.png", "mine");

  // What the fixture file holds, told apart by id.
  std::set<std::uint64_t> fixtureIds;
  {
    // Reads the fixture with the importer itself. The set folds ids that occur more than once, as
    // the database stores one row per id.
    CKXSQlite old;
    ASSERT_EQ(old.Open(util::pathToWide(oldtest::fixturePath("history_2017")), 1024), 1);
    std::vector<MessageEntity> records;
    old.importAllTables(records, nullptr);
    for (const auto& m : records) fixtureIds.insert(m.msgId);
  }

  Recorder recorder;
  dataupg::runUpgrade(dataupg::collectOldDatabases(1024), &recorder, stop);

  ASSERT_FALSE(recorder.seen.empty());
  // With less_equal two equal neighbours count as out of order, so 24, 24 fails as well as 24, 23:
  // a percent must not be reported twice.
  EXPECT_TRUE(std::is_sorted(recorder.seen.begin(), recorder.seen.end(), std::less_equal<>()))
      << "values must only grow";
  EXPECT_EQ(recorder.seen.back(), 100);
  EXPECT_EQ(count(), 10000 + static_cast<std::int64_t>(fixtureIds.size()));
  EXPECT_EQ(count("msgid BETWEEN 5000000 AND 5009999 AND sessionid = 2048"), 10000);
  EXPECT_EQ(count("msgid >= 7000000 AND msgid < 9000000"), 0) << "10245.db and note.DB are not the user's";
  EXPECT_EQ(testsupport::readFile(avatars + "a/b.png"), "mine");
  EXPECT_EQ(testsupport::readFile(avatars + "c.png"), "old c");
  // symlink_status looks at the entry itself, so a copied link would be noticed even if its target
  // were gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(avatars + "link.png")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(avatars + "linkdir")));
  EXPECT_FALSE(stdfs::exists(avatars + "c.PNG"));
  EXPECT_TRUE(stdfs::is_empty(UserDataPaths::getTempDir())) << "the private copies are deleted";

  // A second run adds nothing: every row is already stored.
  Recorder again;
  dataupg::runUpgrade(dataupg::collectOldDatabases(1024), &again, stop);
  EXPECT_EQ(count(), 10000 + static_cast<std::int64_t>(fixtureIds.size()));
}

TEST_F(DataUpgrade, EachFileMovesTheProgressByItsShare) {
  struct Case {
    std::vector<size_t> sizes;  // unreadable files, in the order of the run
    std::vector<int> expected;
  };
  // Sizes 300 and 100 give shares 75 and 25: the first file reports 24 and ends at 75, the second
  // reports 75 + 8 = 83 and ends at 100. Sizes 1 and 1000 round down to shares 0 and 99, so the
  // first file reports nothing, yet the run still closes with 100. Two empty files leave only that
  // closing 100.
  const Case cases[] = {
      // A file's branch: avatars (none here), tables (none readable), saving;
      // the tables' phase alone is a third of the file.
      {{300, 100}, {24, 75, 83, 100}},
      {{1, 1000}, {33, 100}},
      {{0, 0}, {100}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<dataupg::OldDbFile> files;
    std::uint64_t total = 0;
    for (size_t size : c.sizes) total += size;
    for (size_t size : c.sizes) {
      const std::string path = testsupport::makeTempDir("share") + std::to_string(++n) + ".db";
      // A run of z is no database, so no table can be read and only the phases move the progress.
      testsupport::writeFile(path, std::string(size, 'z'));
      // The test works out the share itself, rounded down; a total of 0 must not reach the
      // division.
      files.push_back({util::pathToWide(path), static_cast<std::int32_t>(total ? size * 100 / total : 0)});
    }
    Recorder recorder;
    dataupg::runUpgrade(files, &recorder, stop);
    EXPECT_EQ(recorder.seen, c.expected) << c.sizes.front() << "," << c.sizes.back();
  }
  EXPECT_EQ(count(), 0);
}

TEST_F(DataUpgrade, WithoutADelegateNothingIsImported) {
  oldtest::writeHistoryFile(oldFolder + "1024.db", 2048, 10, 5000000, 1493685000);
  // A null delegate makes the run end without touching the database, although the file would be
  // importable.
  dataupg::runUpgrade(dataupg::collectOldDatabases(1024), nullptr, stop);
  EXPECT_EQ(count(), 0);
}

// The history is stored and found as soon as the run ends; the search index
// takes the rows afterwards, in the background, and then holds every row,
// those stored before the run included.
TEST_F(DataUpgrade, ImportedRowsAreFoundAtOnceAndAllReachTheSearchIndex) {
  MessageEntity before;
  // Below the imported ids, which start at 5000000, so the row cannot collide with one of them.
  before.msgId = 4000000;
  before.time = 1493600000;
  before.session = TSessionType(1, 2048);
  before.body = makeTextBody(u"stored before the import");
  ASSERT_TRUE(TDbMessage().sqlInsertMessage(before));
  oldtest::writeHistoryFile(oldFolder + "1024.db", 2048, 12000, 5000000, 1493685000);

  Recorder recorder;
  dataupg::runUpgrade(dataupg::collectOldDatabases(1024), &recorder, stop);
  std::vector<MessageEntity> found;
  // Asked before the wait below, so the search must give the right answer even while the index is
  // still being built. Only one of the 12000 rows holds this text.
  ASSERT_TRUE(TDbMessage().sqlSearchSessionMessage(found, TSessionType(1, 2048), "message 11999"));
  EXPECT_EQ(found.size(), 1u);

  // The counts below are settled only once the background build has ended.
  TDbMessage::waitSearchIndexBuild();
  // Opens its own connection for each query. A query without a row gives -1, which cannot pass for
  // an expected 0.
  const auto number = [](const std::string& sql) {
    db::Database file(UserDataPaths::getDbPath(), db::OpenMode::ExistingOnly);
    auto st = file.prepare(sql);
    db::Query row = st.query();
    return row.next() ? row.int64(0) : -1;
  };
  // The finished state: upto stands at the largest 64-bit value and no row is left pending.
  EXPECT_EQ(number("SELECT upto FROM message_search_state"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(number("SELECT count(*) FROM message_search_pending"), 0);
  // 12000 imported rows and the one stored before the run.
  EXPECT_EQ(number("SELECT count(*) FROM message_search_docsize"), 12001);
  // The index must find 119 inside longer numbers such as 11999, just as the LIKE scan of the
  // table does.
  EXPECT_EQ(number("SELECT count(*) FROM message_search WHERE message_search MATCH '119'"),
            number("SELECT count(*) FROM message WHERE searchText LIKE '%119%'"));
  // Matches the start of "before", which only the row stored ahead of the import contains.
  EXPECT_EQ(number("SELECT count(*) FROM message_search WHERE message_search MATCH 'bef'"), 1);
}

TEST_F(DataUpgrade, CollidingRowsAreSkippedNotReportedAsImported) {
  // Thirty records, but only ten ids.
  std::vector<MessageEntity> records(30);
  for (int i = 0; i < 30; ++i) {
    // Each id comes three times: 6000000 is at i = 0, 10 and 20. One of the three is stored and
    // two are skipped, which makes 10 imported and 20 skipped.
    records[i].msgId = 6000000 + (i % 10);
    records[i].time = 1493685000;
    records[i].session = TSessionType(1, 2048);
    records[i].body = makeTextBody(u"same");
  }
  // Unlike runUpgrade, saving works without a delegate; it then just reports no progress.
  const dataupg::SaveCounts counts = dataupg::saveUpgradedMessages(records, nullptr);
  EXPECT_EQ(counts.imported, 10u);
  EXPECT_EQ(counts.skipped, 20u);
  EXPECT_EQ(count(), 10);
}

}  // namespace
