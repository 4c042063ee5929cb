/*
 * Checks answers about the user's system: whether autostart is on, which links may be opened, and
 * the product name. Files, PATH and the configuration variables are pointed into temporary folders
 * first.
 */
#include "platform/system/system_queries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/args_probe.h"
#include "support/test_env.h"

namespace {

class System : public ::testing::Test {
 protected:
  std::string dir = testsupport::makeTempDir("sys");
};

TEST_F(System, AutostartFollowsTheXdgAutostartFile) {
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const std::string file = dir + "autostart/quorvelPro.desktop";
  EXPECT_FALSE(util::isAutoRunEnabled());
  testsupport::writeFile(file, "[Desktop Entry]\nType=Application\nExec=/opt/quorvel/quorvelLauncher -a\n");
  EXPECT_TRUE(util::isAutoRunEnabled());
  // The file still names a program, but Hidden=true counts as if the entry were absent; an empty
  // Exec below does too.
  testsupport::writeFile(file, "[Desktop Entry]\nExec=/opt/quorvel/quorvelLauncher -a\nHidden=true\n");
  EXPECT_FALSE(util::isAutoRunEnabled());
  testsupport::writeFile(file, "[Desktop Entry]\nExec=\n");
  EXPECT_FALSE(util::isAutoRunEnabled());

  // Without XDG_CONFIG_HOME the lookup falls back to .config under HOME.
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", dir.c_str(), 1);
  testsupport::writeFile(dir + ".config/autostart/quorvelPro.desktop", "[Desktop Entry]\nExec=x\n");
  EXPECT_TRUE(util::isAutoRunEnabled());
}

TEST_F(System, OnlyWebLinksAreOpenedAsOneArgument) {
  testsupport::ArgsProbe xdgOpen("xdg-open");
  setenv("PATH", xdgOpen.folder().c_str(), 1);
  // Refused are other schemes, bare paths, options, an address without a host and one with a line
  // break; none may reach xdg-open.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "--help", "http://",
                          "http://a\nb", "ftp://x/", "smb://host/share"})
    EXPECT_FALSE(util::openLinkInDefaultBrowser(bad)) << bad;
  ASSERT_TRUE(util::openLinkInDefaultBrowser("https://oa.example/a b?x=1&y=$(id)"));
  EXPECT_EQ(xdgOpen.waitArgs(), std::vector<std::string>{"https://oa.example/a b?x=1&y=$(id)"});
}

TEST_F(System, FixedAnswersAndTheProductName) {
  EXPECT_EQ(util::getIEVersion(), 11);
  std::ifstream in("/etc/os-release");
  if (!in) GTEST_SKIP() << "no /etc/os-release";
  std::string expected;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("PRETTY_NAME=", 0) == 0) expected = line.substr(12);
  if (expected.size() >= 2 && expected.front() == '"') expected = expected.substr(1, expected.size() - 2);
  EXPECT_EQ(util::getWindowsProductName(), expected);
}

}  // namespace
