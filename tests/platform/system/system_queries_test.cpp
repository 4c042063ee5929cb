#include "platform/system/system_queries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fs/paths.h"
#include "support/args_probe.h"
#include "support/test_env.h"

namespace {
namespace stdfs = std::filesystem;

class System : public ::testing::Test {
 protected:
  // An xdg-settings in PATH that names `desktopId` as the default browser
  // (or fails when it is empty).
  void fakeXdgSettings(const std::string& desktopId) {
    const std::string script = dir + "bin/xdg-settings";
    testsupport::writeFile(script, "#!/bin/sh\n[ \"$1 $2\" = \"get default-web-browser\" ] || exit 1\n" +
                                       (desktopId.empty() ? std::string("exit 1\n") : "echo '" + desktopId + "'\n"));
    stdfs::permissions(script, stdfs::perms::owner_all);
    setenv("PATH", (dir + "bin").c_str(), 1);
  }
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

  fakeXdgSettings("firefox-esr.desktop");
  EXPECT_EQ(util::getDefaultBrowserCommand(), "/usr/lib/firefox-esr/firefox-esr");
  fakeXdgSettings("my.desktop");
  EXPECT_EQ(util::getDefaultBrowserCommand(), "/opt/My Browser/b");
  for (const std::string bad : {"", "missing.desktop", "../../sys2/applications/firefox-esr.desktop", "firefox-esr"}) {
    fakeXdgSettings(bad);
    EXPECT_EQ(util::getDefaultBrowserCommand(), "") << bad;
  }
  setenv("PATH", (dir + "nothing-here").c_str(), 1);
  EXPECT_EQ(util::getDefaultBrowserCommand(), "");
}

TEST_F(System, OnlyWebLinksAreOpenedAsOneArgument) {
  testsupport::ArgsProbe xdgOpen("xdg-open");
  setenv("PATH", xdgOpen.folder().c_str(), 1);
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "--help", "http://",
                          "http://a\nb", "ftp://x/", "smb://host/share"})
    EXPECT_FALSE(util::openLinkInDefaultBrowser(bad)) << bad;
  ASSERT_TRUE(util::openLinkInDefaultBrowser("https://oa.example/a b?x=1&y=$(id)"));
  EXPECT_EQ(xdgOpen.waitArgs(), std::vector<std::string>{"https://oa.example/a b?x=1&y=$(id)"});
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
