/*
 * Builds the surroundings for the upgrade tests: old history files on disk, a signed-in user and a
 * way to look at what was stored. prepareUserAndOldFolder comes first and endUser last; between
 * them the open database and the environment variables are shared by the whole process.
 * countMessages reads the user's database file over a connection of its own.
 */
#include "old_files.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "dataupg/data_upgrade.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "fs/paths.h"
#include "msg/message_table.h"
#include "support/test_env.h"

namespace oldtest {

std::string fixturePath(const std::string& name) { return std::string(QUORVEL_OLD_HISTORY_FIXTURES) + "/" + name + ".db"; }

void writeHistoryFile(const std::string& path, std::uint32_t peer, int rows, std::uint64_t firstId,
                      std::uint32_t firstTime) {
  db::Database file(path, db::OpenMode::CreateIfMissing);
  // One transaction covers the tables and all rows, so thousands of inserts do not each wait for a
  // commit of their own.
  file.execute("BEGIN;");
  file.execute("CREATE TABLE SYS_PARA (PARA_NAME TEXT, PARA_VALUE TEXT);");
  file.execute("INSERT INTO SYS_PARA VALUES ('VERSION', '20170428');");
  const std::string table = "HIST" + std::to_string(peer);
  file.execute("CREATE TABLE " + table +
               " (ID INTEGER, MSGID INTEGER, SUBMIT INTEGER, TIMESTAMP INTEGER, UPDATETIME TEXT, CONTENT TEXT, "
               "MSG_TYPE INTEGER, PLAY_MARK INTEGER, FORWARD_SYSC INTEGER);");
  db::Statement insert = file.prepare("INSERT INTO " + table + " VALUES (?, ?, ?, ?, '', ?, 1, 1, 1);");
  for (int i = 0; i < rows; ++i) {
    insert.bindAll(std::int64_t{i + 1}, firstId + static_cast<std::uint64_t>(i), std::int32_t{i % 2},
                   std::int64_t{firstTime} + i, "<div>message " + std::to_string(i) + "</div>");
    insert.execute();
    // SQLite takes new bindings only after a statement that has run is reset.
    insert.reset();
  }
  file.execute("COMMIT;");
}

Json::Value recordJson(const MessageEntity& m) {
  Json::Value v;
  v["msgId"] = std::to_string(m.msgId);
  v["talkerId"] = Json::UInt(m.talkerId);
  v["session"] = m.getSessionKey();
  v["time"] = Json::UInt(m.time);
  v["playMark"] = m.playMark;
  v["forwardSysc"] = m.forwardSysc;
  v["type"] = m.bodyType();
  v["content"] = m.getDbContent();
  return v;
}

void useChinaTime() {
  // POSIX counts the offset west of Greenwich, so CST-8 means UTC+8; tzset makes the C library
  // take it up.
  setenv("TZ", "CST-8", 1);
  tzset();
}

std::string prepareUserAndOldFolder() {
  useChinaTime();
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // EXPECT, not ASSERT: a fatal assertion needs a function that returns void.
  EXPECT_TRUE(UserDataPaths::initUserFolder(test, 1024));
  EXPECT_TRUE(db::openDatabase(UserDataPaths::getDbPath()));
  TDbMessage table;  // the user's message table, as after the first sign-in
  const std::string folder = testsupport::makeTempDir("old");
  setenv(dataupg::kOldDataDirVariable, folder.c_str(), 1);
  return folder;
}

void endUser() {
  unsetenv(dataupg::kOldDataDirVariable);
  db::TSqlite::getInstance().close();
}

std::int64_t countMessages(const std::string& where) {
  db::Database file(UserDataPaths::getDbPath(), db::OpenMode::ExistingOnly);
  auto st = file.prepare("SELECT count(*) FROM message WHERE " + where + ";");
  db::Query row = st.query();
  return row.next() ? row.int64(0) : -1;
}

}  // namespace oldtest
