#pragma once
// Shared by the database tests: fresh and fixture database files in the test
// data root, and the log lines written while a test runs.
#include <filesystem>
#include <string>

#include "db/database.h"
#include "log/log.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace dbtest {

// A path for a new database file in a new folder (the file does not exist).
inline std::string freshDbPath() { return testsupport::makeTempDir("db") + "msg/data.db"; }

// A copy of the old-schema fixture (built from fixtures/old_schema.sql by sqlite3).
inline std::string oldSchemaCopy() {
  const std::string path = testsupport::makeTempDir("old") + "data.db";
  std::filesystem::copy_file(QUORVEL_DB_OLD_SCHEMA_FIXTURE, path);
  return path;
}

using testsupport::LogCapture;

}  // namespace dbtest
