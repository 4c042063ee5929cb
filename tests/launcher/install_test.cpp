#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process/process.h"
#include "support/test_env.h"

namespace {

namespace stdfs = std::filesystem;

TEST(Install, TheProgramFolderHoldsWhatTheProgramsLookFor) {
  const std::string prefix = testsupport::makeTempDir("prefix");
  const std::string build = testsupport::programDir() + "../";
  ASSERT_EQ(testsupport::runCommand("cmake --install '" + build + "' --prefix '" + prefix + "' >/dev/null 2>&1; echo $?"),
            "0");
  const std::string dir = prefix + "lib/quorvel/";
  for (const char* program : {"quorvelLauncher", "quorvelMessageBox", "KxUpdate", "quorvelAuth"}) {
    EXPECT_NE(stdfs::status(dir + program).permissions() & stdfs::perms::owner_exec, stdfs::perms::none) << program;
  }
  for (const char* file : {"quorvel-keys.json", "skn/DirectUpdate.ui", "language/zh-CN.xml", "vantle/login.html",
                           "vantle/images/image.jpg"})
    EXPECT_TRUE(stdfs::is_regular_file(dir + file)) << file;
  // No update key unless a release provides one: the updater then refuses every package.
  EXPECT_FALSE(stdfs::exists(dir + "quorvel-update-key.pem"));
  EXPECT_EQ(stdfs::canonical(prefix + "bin/quorvel"), stdfs::canonical(dir + "quorvelLauncher"));
  EXPECT_TRUE(stdfs::is_regular_file(prefix + "share/icons/hicolor/scalable/apps/quorvel.svg"));
  const std::string entry = prefix + "share/applications/quorvel.desktop";
  const auto validation = platform::runForOutput("/usr/bin/desktop-file-validate", {entry});
  ASSERT_TRUE(validation.has_value());
  EXPECT_EQ(*validation, "");
}

}  // namespace
