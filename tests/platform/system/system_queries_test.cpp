#include "platform/system/system_queries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fs/paths.h"
#include "support/test_env.h"

namespace {
namespace stdfs = std::filesystem;

class FakeRunner : public util::ProgramRunner {
 public:
  std::optional<std::string> reply;
  std::vector<std::vector<std::string>> started;
  std::optional<std::string> capture(const std::vector<std::string>&) override { return reply; }
  bool start(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return true;
  }
};

class System : public ::testing::Test {
 protected:
  void SetUp() override { util::setProgramRunner(&runner); }
  void TearDown() override { util::setProgramRunner(nullptr); }
  FakeRunner runner;
  std::string dir = testsupport::makeTempDir("sys");
};

TEST_F(System, AutostartFollowsTheXdgAutostartFile) {
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const std::string file = dir + "autostart/quorvelPro.desktop";
  EXPECT_FALSE(util::isAutoRunEnabled());
  testsupport::writeFile(file, "[Desktop Entry]\nType=Application\nExec=/opt/quorvel/quorvelLauncher -a\n");
  EXPECT_TRUE(util::isAutoRunEnabled());
  testsupport::writeFile(file, "[Desktop Entry]\nExec=/opt/quorvel/quorvelLauncher -a\nHidden=true\n");
  EXPECT_FALSE(util::isAutoRunEnabled());
  testsupport::writeFile(file, "[Desktop Entry]\nExec=\n");
  EXPECT_FALSE(util::isAutoRunEnabled());

  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", dir.c_str(), 1);
  testsupport::writeFile(dir + ".config/autostart/quorvelPro.desktop", "[Desktop Entry]\nExec=x\n");
  EXPECT_TRUE(util::isAutoRunEnabled());
}

TEST_F(System, DefaultBrowserProgramFromItsDesktopEntry) {
  setenv("XDG_DATA_HOME", (dir + "home").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir + "sys1:relative:" + dir + "sys2").c_str(), 1);
  testsupport::writeFile(dir + "sys2/applications/firefox-esr.desktop",
                         "[Desktop Entry]\nName=Firefox\nExec=/usr/lib/firefox-esr/firefox-esr %u\n");
  testsupport::writeFile(dir + "home/applications/my.desktop", "[Desktop Entry]\nExec=\"/opt/My Browser/b\" %U\n");

  runner.reply = "firefox-esr.desktop\n";
  EXPECT_EQ(util::getDefaultBrowserCommand(), "/usr/lib/firefox-esr/firefox-esr");
  runner.reply = "my.desktop";
  EXPECT_EQ(util::getDefaultBrowserCommand(), "/opt/My Browser/b");
  for (const std::optional<std::string>& bad : std::vector<std::optional<std::string>>{
           std::nullopt, "", "missing.desktop", "../../sys2/applications/firefox-esr.desktop", "firefox-esr"}) {
    runner.reply = bad;
    EXPECT_EQ(util::getDefaultBrowserCommand(), "") << bad.value_or("(failed)");
  }
}

TEST_F(System, BuiltInRunnerCapturesAProgramsOutput) {
  util::setProgramRunner(nullptr);
  testsupport::writeFile(dir + "bin/xdg-settings", "#!/bin/sh\n[ \"$1 $2\" = \"get default-web-browser\" ] && echo mine.desktop\n");
  stdfs::permissions(dir + "bin/xdg-settings", stdfs::perms::owner_all);
  testsupport::writeFile(dir + "apps/applications/mine.desktop", "[Desktop Entry]\nExec=/usr/bin/mine %u\n");
  setenv("PATH", (dir + "bin").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "apps").c_str(), 1);
  EXPECT_EQ(util::getDefaultBrowserCommand(), "/usr/bin/mine");
  setenv("PATH", (dir + "nothing-here").c_str(), 1);
  EXPECT_EQ(util::getDefaultBrowserCommand(), "");
}

TEST_F(System, OnlyWebLinksAreOpenedAsOneArgument) {
  EXPECT_TRUE(util::openLinkInDefaultBrowser("https://oa.example/a b?x=1&y=2"));
  EXPECT_TRUE(util::openLinkInDefaultBrowser("HTTP://oa.example/"));
  ASSERT_EQ(runner.started.size(), 2u);
  EXPECT_EQ(runner.started[0], (std::vector<std::string>{"xdg-open", "https://oa.example/a b?x=1&y=2"}));
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "--help", "http://",
                          "http://a\nb", "ftp://x/", "smb://host/share"})
    EXPECT_FALSE(util::openLinkInDefaultBrowser(bad)) << bad;
  EXPECT_EQ(runner.started.size(), 2u);
}

TEST_F(System, FixedAnswersAndTheProductName) {
  EXPECT_EQ(util::getIEPath(), "");
  EXPECT_EQ(util::getIEVersion(), 11);
  std::ifstream in("/etc/os-release");
  if (!in) GTEST_SKIP() << "no /etc/os-release";
  std::string expected;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("PRETTY_NAME=", 0) == 0) expected = line.substr(12);
  if (expected.size() >= 2 && expected.front() == '"') expected = expected.substr(1, expected.size() - 2);
  EXPECT_EQ(util::getWindowsProductName(), expected);
}

TEST_F(System, OtherValuesComeFromTheKeyStore) {
  testsupport::writeFile(UserDataPaths::getConfigDir() + "registry.ini",
                         "[HKEY_LOCAL_MACHINE\\Software\\Test]\nName=value\n@=default\nEmpty=\n");
  EXPECT_EQ(util::GetRegValue(util::RegRoot::LocalMachine, "Software\\Test", "Name"), "value");
  EXPECT_EQ(util::GetRegValue(util::RegRoot::LocalMachine, "Software\\Test"), "default");
  EXPECT_EQ(util::GetRegValue(util::RegRoot::LocalMachine, "Software\\Test", "Empty"), "");
  EXPECT_EQ(util::GetRegValue(util::RegRoot::LocalMachine, "Software\\Test", "Missing"), "");
  EXPECT_EQ(util::GetRegValue(util::RegRoot::CurrentUser, "Software\\Test", "Name"), "");
}

}  // namespace
