/*
 * Checks the desktop entry that starts the program at login: how its Exec line is quoted, how
 * enabling edits an existing file, and how disabling deals with a system-wide entry. The fixture
 * points both XDG configuration variables into a temporary folder, so the real session is not
 * touched, and written entries go through desktop-file-validate.
 */
#include "platform/system/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/process/process.h"
#include "platform/system/system_queries.h"
#include "support/test_env.h"

namespace {

namespace stdfs = std::filesystem;

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir + "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir + "system").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CONFIG_DIRS");
  }
  std::string entry() { return testsupport::readFile(autostart::userEntryPath()); }
  // desktop-file-validate prints nothing for a valid entry.
  void expectValid() {
    const auto out = platform::runForOutput("/usr/bin/desktop-file-validate", {autostart::userEntryPath()});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "");
  }
  std::string dir = testsupport::makeTempDir("auto");
};

TEST_F(Autostart, ExecQuotingFollowsTheDesktopEntryRules) {
  // Two layers of escaping add up. Quoting puts a backslash before a quote, dollar, backtick or
  // backslash, and the entry's string format then doubles each backslash, so one in the path ends
  // as four. A percent sign is doubled because it would start a field code.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/q/quorvelLauncher", "/opt/q/quorvelLauncher -a"},
      {"/home/u/my apps/quorvelLauncher", "\"/home/u/my apps/quorvelLauncher\" -a"},
      {"/opt/$x`y\"z/l", "\"/opt/\\\\$x\\\\`y\\\\\"z/l\" -a"},
      {"/opt/100%/l", "/opt/100%%/l -a"},
      {"/opt/a\\b/l", "\"/opt/a\\\\\\\\b/l\" -a"},
  };
  for (const auto& [program, exec] : cases) EXPECT_EQ(autostart::execValue(program, {"-a"}), exec) << program;
  // A line break cannot stand in an entry's value, so the answer is empty.
  EXPECT_EQ(autostart::execValue("/opt/a\nb", {}), "");
}

TEST_F(Autostart, EnableWritesAValidEntryAndKeepsTheUsersLines) {
  ASSERT_TRUE(autostart::enable("/home/u/my apps/quorvelLauncher"));
  EXPECT_TRUE(util::isAutoRunEnabled());
  expectValid();
  EXPECT_NE(entry().find("Exec=\"/home/u/my apps/quorvelLauncher\" -a\n"), std::string::npos);
  // Once the program is gone the entry starts nothing.
  EXPECT_NE(entry().find("TryExec=/home/u/my apps/quorvelLauncher\n"), std::string::npos);

  testsupport::writeFile(autostart::userEntryPath(),
                         "# mine\n[Desktop Entry]\nType=Application\nName=Q\nComment=kept\nExec=old\nHidden=true\n"
                         "[X-Other]\nExec=untouched\n");
  ASSERT_TRUE(autostart::enable("/opt/q/quorvelLauncher"));
  // Exec and Hidden are replaced where they stand, missing keys are added at the end of the
  // [Desktop Entry] group, and the Exec of the other group is left alone.
  EXPECT_EQ(entry(),
            "# mine\n[Desktop Entry]\nType=Application\nName=Q\nComment=kept\nExec=/opt/q/quorvelLauncher -a\n"
            "Hidden=false\nTryExec=/opt/q/quorvelLauncher\nX-GNOME-Autostart-enabled=true\n[X-Other]\nExec=untouched\n");
  expectValid();
}

TEST_F(Autostart, DisableRemovesOurEntryOrHidesTheSystemOne) {
  ASSERT_TRUE(autostart::enable("/opt/q/quorvelLauncher"));
  // No system entry exists at this point, so removing the user's file is enough.
  ASSERT_TRUE(autostart::disable());
  EXPECT_FALSE(stdfs::exists(autostart::userEntryPath()));
  EXPECT_FALSE(util::isAutoRunEnabled());

  testsupport::writeFile(dir + "system/autostart/quorvelPro.desktop",
                         "[Desktop Entry]\nType=Application\nName=Q\nExec=/usr/bin/quorvelLauncher -a\n");
  // Now a system entry would still start the program, so disabling has to write a user entry with
  // Hidden=true, which takes precedence over it.
  ASSERT_TRUE(autostart::disable());
  EXPECT_NE(entry().find("Hidden=true\n"), std::string::npos);
  EXPECT_FALSE(util::isAutoRunEnabled());
  expectValid();
}

}  // namespace
