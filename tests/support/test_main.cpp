#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Every test process works in its own data root, so tests never touch the
  // developer's real one and can run in parallel.
  const std::string root = testsupport::dataRoot();
  setenv("QUORVEL_DATA_ROOT", root.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", testsupport::runtimeDir().c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  if (!std::getenv("QUORVEL_KEEP_TEST_DATA")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
