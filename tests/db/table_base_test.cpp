/*
 * Checks the shared table base and the SQLite wrapper beneath it: file permissions and WAL mode,
 * schema set-up, added columns, and how batches roll back, alone and nested. openDatabase chooses
 * the file for the process-wide TSqlite instance, and table objects built afterwards work on it,
 * so a test opens its file before it creates a table. RowsTable supplies the writes, and its
 * counts per writer and batch show which rows survived a failure. The last two tests open no file
 * and use the wrapper directly.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "db/table_base.h"
#include "db_test_util.h"
#include "rows_table.h"

namespace {
namespace fs = std::filesystem;
using dbtest::RowsTable;

class Inspector : public db::TDbBase {};  // the base's own operations, on any table

TEST(DatabaseFile, CreatesPrivateFileInPrivateFolderInWalMode) {
  const std::string path = dbtest::freshDbPath();
  ASSERT_TRUE(db::openDatabase(path));
  RowsTable rows;
  // SQLite creates the -wal file when it is first needed, so a write has to come before its
  // permissions are read.
  ASSERT_TRUE(rows.insertOne(1, 1));

  const auto fileMode = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fileMode);
  EXPECT_EQ(fs::status(path + "-wal").permissions() & fs::perms::all, fileMode);
  EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // WAL mode is stored in the database file, so a separate connection reports it too.
  db::Database raw(path, db::OpenMode::ExistingOnly);
  db::Statement mode = raw.prepare("PRAGMA journal_mode;");
  db::Query row = mode.query();
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.text(0), "wal");
}

TEST(DatabaseFile, FailedOpenIsReportedAndOperationsAnswerFailure) {
  dbtest::LogCapture log;
  const std::string dir = testsupport::makeTempDir("bad");
  testsupport::writeFile(dir + "garbage.db", std::string(4096, 'x'));
  testsupport::writeFile(dir + "plain", "x");

  // The first path exists but has no SQLite header; the second needs a folder below "plain", which
  // is a regular file.
  for (const std::string& path : {dir + "garbage.db", dir + "plain/msg/data.db"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(db::openDatabase(path));
    EXPECT_FALSE(db::TSqlite::getInstance().isOpen());
    RowsTable rows;
    EXPECT_FALSE(rows.insertOne(1, 1));
    EXPECT_FALSE(rows.insertBatch(1, 1, 3));
    EXPECT_FALSE(rows.counts().has_value());
    EXPECT_FALSE(Inspector().clearTable("rows"));
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("open db " + dir + "garbage.db failed,error msg:"), std::string::npos);
  EXPECT_NE(text.find("insert row failed, error msg SQLITE_MISUSE[21]: Database not open."), std::string::npos);
  EXPECT_NE(text.find("batch insert rows failed,error msg SQLITE_MISUSE[21]: Database not open."), std::string::npos);
  EXPECT_NE(text.find("create rows failed, error msg SQLITE_MISUSE[21]: Database not open."), std::string::npos);
}

TEST(TableBase, SchemaWorkRunsOncePerTablePerFile) {
  ASSERT_TRUE(db::openDatabase(dbtest::freshDbPath()));
  // The counter is static and outlives a single test, so the checks compare against its value here
  // and not against zero.
  const int before = RowsTable::schemaRuns;
  for (int i = 0; i < 3; ++i) RowsTable rows;
  EXPECT_EQ(RowsTable::schemaRuns, before + 1);
  ASSERT_TRUE(db::openDatabase(dbtest::freshDbPath()));  // another file needs its own
  RowsTable rows;
  EXPECT_EQ(RowsTable::schemaRuns, before + 2);
}

TEST(TableBase, FieldsOfTablesWithAndWithoutRows) {
  dbtest::LogCapture log;
  ASSERT_TRUE(db::openDatabase(dbtest::oldSchemaCopy()));
  Inspector base;
  EXPECT_TRUE(base.fieldExist("rows", "payload"));         // no rows in it
  EXPECT_FALSE(base.fieldExist("rows", "Payload"));        // names compare exactly
  EXPECT_FALSE(base.fieldExist("nosuchtable", "payload"));
  EXPECT_TRUE(base.fieldExist("odd\"name", "v"));          // a name with a quote in it

  EXPECT_TRUE(base.addTextField("odd\"name", "note"));
  EXPECT_TRUE(base.addIntField("odd\"name", "count"));
  EXPECT_TRUE(base.fieldExist("odd\"name", "count"));
  // Asking for a missing table or column must not log an error. This check has to stay ahead of
  // the duplicate column below, which does log one.
  EXPECT_EQ(log.errorLines(), 0);

  EXPECT_FALSE(base.addIntField("odd\"name", "count"));     // already there: logged
  EXPECT_NE(log.text().find("add field failed, error msg SQLITE_ERROR[1]: duplicate column name: count."),
            std::string::npos);

  EXPECT_TRUE(base.clearTable("odd\"name"));
  EXPECT_FALSE(base.clearTable("odd\"name"));               // nothing left to delete
  // The whole string is taken as one table name, so no table matches and the drop inside it never
  // runs; the next check finds rows still there.
  EXPECT_FALSE(base.clearTable("x\"; drop table rows; --"));
  EXPECT_TRUE(base.fieldExist("rows", "payload"));
}

TEST(TableBase, BatchWhoseThirdRowFailsLeavesNothing) {
  dbtest::LogCapture log;
  ASSERT_TRUE(db::openDatabase(dbtest::oldSchemaCopy()));
  RowsTable rows;
  ASSERT_TRUE(rows.insertBatch(1, 1, 5));
  EXPECT_FALSE(rows.insertBatch(9, 1, 5));  // the fixture's trigger refuses writer 9's third row
  // Writer 9's rows 1 and 2 were already written when row 3 failed; without the rollback they
  // would show up as {9, 1} with 2.
  EXPECT_EQ(rows.counts(), (dbtest::BatchCounts{{{1, 1}, 5}}));
  EXPECT_NE(log.text().find("batch insert rows failed,error msg SQLITE_CONSTRAINT"), std::string::npos);

  EXPECT_FALSE(rows.refill(9, 5));  // the clearing is undone with the refill
  EXPECT_EQ(rows.counts(), (dbtest::BatchCounts{{{1, 1}, 5}}));
  EXPECT_TRUE(rows.refill(2, 4));
  EXPECT_EQ(rows.counts(), (dbtest::BatchCounts{{{2, 0}, 4}}));
}

// An operation that joins an open batch and fails fails the batch: a refill
// whose clearing is refused keeps the old rows alone, never old and new side by side.
TEST(TableBase, AFailedStepInsideABatchFailsTheBatch) {
  ASSERT_TRUE(db::openDatabase(dbtest::oldSchemaCopy()));
  RowsTable rows;
  // The trigger below fires once per deleted row, so the table must hold rows for the clearing to
  // be refused.
  ASSERT_TRUE(rows.insertBatch(1, 1, 3));
  {
    db::Connection connection = db::TSqlite::getInstance().connect();
    connection.db().execute("CREATE TRIGGER keep_rows BEFORE DELETE ON rows BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  }
  // RAISE(ABORT) undoes the DELETE but leaves the transaction open, and refill ignores what
  // clearTable returns. The base itself must therefore remember the failed step; otherwise the
  // four new rows would be committed beside the three old ones.
  EXPECT_FALSE(rows.refill(2, 4));
  EXPECT_EQ(rows.counts(), (dbtest::BatchCounts{{{1, 1}, 3}}));
  EXPECT_TRUE(rows.insertBatch(3, 1, 1));  // the next batch starts clean
  EXPECT_EQ(rows.counts(), (dbtest::BatchCounts{{{1, 1}, 3}, {{3, 1}, 1}}));
}

// The callback starts a second batch inside the open one, after the outer row 2 is written. The
// inner batch fails at its third row and loses its own two rows, while the outer one still commits
// both of its rows.
TEST(TableBase, FailedBatchInsideBatchUndoesOnlyItsOwnRows) {
  ASSERT_TRUE(db::openDatabase(dbtest::oldSchemaCopy()));
  RowsTable rows;
  // Starts as true so that the check below also fails if the callback never ran.
  bool innerStored = true;
  EXPECT_TRUE(rows.insertBatch(1, 1, 2, [&](int seq) {
    if (seq == 2) innerStored = rows.insertBatch(9, 2, 5);
  }));
  EXPECT_FALSE(innerStored);
  EXPECT_EQ(rows.counts(), (dbtest::BatchCounts{{{1, 1}, 2}}));
}

TEST(Sqlite, ErrorTextAndIdentifierQuoting) {
  EXPECT_STREQ(db::DbError(5, "database is locked").what(), "SQLITE_BUSY[5]: database is locked");
  // The primary code is the low byte: 2067 = 8 * 256 + 19, and 19 is SQLITE_CONSTRAINT.
  EXPECT_EQ(db::resultCodeName(2067), "SQLITE_CONSTRAINT");  // an extended code names its primary one
  EXPECT_EQ(db::quoteIdentifier("plain"), "\"plain\"");
  EXPECT_EQ(db::quoteIdentifier("a\"b"), "\"a\"\"b\"");
}

TEST(Sqlite, ValuesRoundTripThroughBinding) {
  db::Database mem(":memory:", db::OpenMode::CreateIfMissing);
  mem.execute("create table v(i INTEGER, t TEXT);");
  db::Statement insert = mem.prepare("insert into v values(?,?)");
  // This is 2^64 - 1, above the largest signed 64-bit integer SQLite can hold, yet uint64() must
  // give the same number back.
  insert.bind(1, uint64_t{18446744073709551615u});
  insert.bind(2, std::string_view("it's \"quoted\" %_ \0x", 17));
  EXPECT_EQ(insert.execute(), 1);
  insert.reset();
  insert.bind(1, uint32_t{4294967295u});
  insert.bindNull(2);
  EXPECT_EQ(insert.execute(), 1);

  db::Statement select = mem.prepare("select i, t from v order by rowid");
  db::Query rows = select.query();
  ASSERT_TRUE(rows.next());
  EXPECT_EQ(rows.uint64(0), 18446744073709551615u);
  EXPECT_EQ(rows.text(1), std::string("it's \"quoted\" %_ \0x", 17));
  ASSERT_TRUE(rows.next());
  EXPECT_EQ(rows.int64(0), 4294967295);
  EXPECT_TRUE(rows.isNull(1));
  // A NULL reads as empty text, so isNull is what tells it from a stored "".
  EXPECT_EQ(rows.text(1), "");
  EXPECT_FALSE(rows.next());

  EXPECT_THROW(mem.prepare("select nonsense from nowhere"), db::DbError);
}

}  // namespace
