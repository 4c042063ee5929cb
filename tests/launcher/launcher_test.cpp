/*
 * Tests the launcher at two levels: its settings code inside this process, and the built programs
 * run as separate processes. The settings tests write a record with one side, launcher or client,
 * and read it with the other through the same global file. The process tests copy a real program
 * into a temporary folder and judge it by what it leaves behind: argument records from stub
 * programs, settings, logs or the autostart entry. The settings files are shared between tests, so
 * a test that needs a first run deletes them beforehand.
 */
#include "launcher/launcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fs/paths.h"
#include "platform/ini/ini.h"
#include "platform/process/process.h"
#include "support/test_env.h"

namespace {

namespace stdfs = std::filesystem;

// Called once for the record to write and again for the expected values, so it must give equal
// records each time.
OaConfig sampleRecord() {
  OaConfig r = launcherDefaults();
  r.dataVersion = 20190520.0;
  r.userName = "李四";
  r.passWord = "p";
  r.urls = {{1, "网络1", "http://oa.example:8080", "10.0.0.1", 1200}, {2, "网络2", "https://oa2.example", "", 0}};
  r.isDemoUrlVisible = false;
  r.isAutoLogin = true;
  r.receiveFileUrl = testsupport::dataRoot();  // the client replaces a folder that does not exist
  r.quickReplays = {{"0", "好"}};
  r.autoOfflineTime = "15";
  r.autoRun = "1";
  r.urlId = 2;
  r.theme = "dark";
  r.reservedText = "/legacy/";
  return r;
}

// Compares the fields that must survive in both directions. Server entries are compared by id,
// name and address only, since the rest does not pass through the launcher's file.
void expectLauncherFields(const OaConfig& a, const OaConfig& b) {
  EXPECT_EQ(a.dataVersion, b.dataVersion);
  EXPECT_EQ(a.userName, b.userName);
  EXPECT_EQ(a.passWord, b.passWord);
  // Ends this helper before the loop could index past the shorter list.
  ASSERT_EQ(a.urls.size(), b.urls.size());
  for (size_t i = 0; i < a.urls.size(); ++i) {
    EXPECT_EQ(a.urls[i].id, b.urls[i].id);
    EXPECT_EQ(a.urls[i].name, b.urls[i].name);
    EXPECT_EQ(a.urls[i].oaAddr, b.urls[i].oaAddr);
  }
  EXPECT_EQ(a.isDemoUrlVisible, b.isDemoUrlVisible);
  EXPECT_EQ(a.isAutoLogin, b.isAutoLogin);
  EXPECT_EQ(a.receiveFileUrl, b.receiveFileUrl);
  EXPECT_EQ(a.quickReplays, b.quickReplays);
  EXPECT_EQ(a.autoOfflineTime, b.autoOfflineTime);
  EXPECT_EQ(a.autoRun, b.autoRun);
  EXPECT_EQ(a.urlId, b.urlId);
  EXPECT_EQ(a.theme, b.theme);
  EXPECT_EQ(a.reservedText, b.reservedText);
}

TEST(LauncherSettings, TheClientReadsWhatTheLauncherWrites) {
  const std::string path = UserDataPaths::getGlobalConfigPath();
  CBoostSerializer launcher(path);
  launcher.record() = sampleRecord();
  launcher.Save();
  OaConfig client;
  client.load();
  expectLauncherFields(client, sampleRecord());
  // The launcher's server entries carry no message-server fields.
  EXPECT_EQ(client.urls[0].imIp, "oa.example");
  EXPECT_EQ(client.urls[0].imPort, 1188);
  // Not part of the launcher's comparison; after reading the launcher's file it must equal the
  // value in a fresh OaConfig.
  EXPECT_EQ(client.ctrlEnter, OaConfig().ctrlEnter);
}

TEST(LauncherSettings, TheLauncherReadsWhatTheClientWrites) {
  OaConfig client = sampleRecord();
  // expectLauncherFields looks at neither ctrlEnter nor locale. They are set so that the launcher
  // reads its own fields from a file in which client settings were changed as well.
  client.ctrlEnter = true;
  client.locale = "en-US";
  client.save();
  CBoostSerializer launcher(UserDataPaths::getGlobalConfigPath());
  launcher.Load();
  expectLauncherFields(launcher.record(), client);
}

TEST(LauncherSettings, AnOldVersionNumberIsAllThatIsWritten) {
  CBoostSerializer launcher(UserDataPaths::getGlobalConfigPath());
  launcher.record() = sampleRecord();
  // With version 0.0 the other fields of the full sample must not reach the file: the client finds
  // no servers, and the theme is "light" although the record says "dark".
  launcher.record().dataVersion = 0.0;
  launcher.Save();
  OaConfig client;
  client.load();
  EXPECT_EQ(client.dataVersion, 0.0);
  EXPECT_TRUE(client.urls.empty());
  EXPECT_EQ(client.theme, "light");
}

TEST(LauncherAuth, TheMarkerIsWrittenOnceAndComparedExactly) {
  const std::string ini = LauncherPaths::getSettingIniPath();
  // Without a marker the first call returns false and stores "5", so the second returns true.
  stdfs::remove(ini);
  EXPECT_FALSE(checkAndSetAuthVersion("5"));
  EXPECT_EQ(ini::readString(ini, "Setting", "AuthVersion"), "5");
  EXPECT_TRUE(checkAndSetAuthVersion("5"));
  // "05" and "5" are equal as numbers but differ as text. The mismatch returns false and also
  // rewrites the marker, which is why the last call succeeds.
  ASSERT_TRUE(ini::writeString(ini, "Setting", "AuthVersion", "05"));
  EXPECT_FALSE(checkAndSetAuthVersion("5"));
  EXPECT_TRUE(checkAndSetAuthVersion("5"));
}

TEST(LauncherErrors, SystemTexts) {
  EXPECT_EQ(getSystemErrorText(ENOENT), "No such file or directory");
  // A number the system has no message for gets the launcher's own wording with the number in it.
  EXPECT_EQ(getSystemErrorText(987654), "unKnown：987654");
}

// A program folder of its own: the real launcher beside stub programs that
// append their arguments, one per line, to a record file.
class LauncherRun : public ::testing::Test {
 protected:
  // The launcher looks for its programs and key file beside itself, so each test gets a folder
  // with a copy of it and stubs under the names it starts.
  void SetUp() override {
    stdfs::copy_file(testsupport::programDir() + "quorvelLauncher", dir + "quorvelLauncher");
    stdfs::copy_file(testsupport::programDir() + "quorvel-keys.json", dir + "quorvel-keys.json");
    stub("quorvel");
    stub("quorvelAuth");
    unsetenv("DISPLAY");  // the missing-client box goes to standard error
    unsetenv("WAYLAND_DISPLAY");
  }
  // The script writes to a temporary name and then renames it, so argsOf cannot read a
  // half-written record. A start without arguments still leaves an empty record, which tells it
  // apart from no start.
  void stub(const std::string& name) {
    testsupport::writeFile(dir + name, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + dir + name +
                                           ".args.tmp\"\nmv \"" + dir + name + ".args.tmp\" \"" + dir + name +
                                           ".args\"\n");
    stdfs::permissions(dir + name, stdfs::perms::owner_all);
  }
  // Waits for a stub's record; the stubs run detached from the launcher.
  std::string argsOf(const std::string& name) {
    // Gives up after 20 seconds and returns a marker text, so a program that did not start shows
    // up as a failed comparison and not as a hang. A record from an earlier run is returned at
    // once; delete it before waiting for a new one.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stdfs::exists(dir + name + ".args") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return stdfs::exists(dir + name + ".args") ? testsupport::readFile(dir + name + ".args") : "<not started>";
  }
  std::optional<std::string> run(const std::vector<std::string>& args) {
    return platform::runForOutput(dir + "quorvelLauncher", args, 20000);
  }
  // The space in the name exposes paths that are passed on without quoting.
  std::string dir = testsupport::makeTempDir("prog dir");
};

TEST_F(LauncherRun, FirstRunRegistersAutostartAndPassesTheArgumentsOn) {
  // Other tests may have left the marker at "5", and this run has to begin without one.
  stdfs::remove(LauncherPaths::getSettingIniPath());
  ASSERT_TRUE(run({"-a", "two words", "三"}).has_value());
  EXPECT_EQ(argsOf("quorvelAuth"), "-fr\n");
  EXPECT_EQ(argsOf("quorvel"), "-a\ntwo words\n三\n");
  EXPECT_EQ(ini::readString(LauncherPaths::getSettingIniPath(), "Setting", "AuthVersion"), "5");
  bool logged = false;
  for (const auto& e : stdfs::directory_iterator(LauncherPaths::getLogDir()))
    logged = logged || e.path().filename().string().rfind("quorvelLauncher_", 0) == 0;
  EXPECT_TRUE(logged);
}

// What the terminal shows, and the exit status: one line only for an error the
// user must see; the autostart entry's run with no program left is quiet.
TEST_F(LauncherRun, TheTerminalShowsOnlyAnErrorTheUserMustSee) {
  // Starts from the root folder, so the launcher must find its programs by its own location and
  // not by the current folder. Standard error is merged in and the exit status added as the last
  // line.
  const auto terminal = [&](const std::string& args) {
    return testsupport::runCommand("cd / && '" + dir + "quorvelLauncher' " + args + " 2>&1; echo \"exit $?\"");
  };
  EXPECT_EQ(terminal("-a 'two words'"), "exit 0");
  EXPECT_EQ(argsOf("quorvel"), "-a\ntwo words\n");  // the detached client has run and written its record
  // Safe to delete only after argsOf has seen the record: a client still running could write it
  // again and break the last check.
  stdfs::remove(dir + "quorvel.args");
  stdfs::remove(dir + "quorvel");
  EXPECT_EQ(terminal(""), "quorvelLauncher: " + dir + "quorvel not found\nexit 1");
  EXPECT_EQ(terminal("-a"), "exit 1");
  EXPECT_FALSE(stdfs::exists(dir + "quorvel.args"));
}

// The first old settings file found is converted into global.kx.
TEST_F(LauncherRun, AnOldSettingsFileBecomesGlobalKx) {
  const std::string global = LauncherPaths::getGlobalConfigPath();
  // Other tests save a global.kx, and the conversion is checked from a state without one.
  stdfs::remove(global);
  const double version = 20081202.0;
  // The old format opens with the raw bytes of the version number as a double.
  std::string old(reinterpret_cast<const char*>(&version), sizeof version);
  // Each text is a length byte followed by that many characters: 1 "u", 0, 2 "oa", six bytes in
  // all. The size is given because the zero byte would otherwise end the string after "u".
  old += std::string("\x01u\x00\x02oa", 6);  // user "u", empty password, address "oa", then the file ends
  testsupport::writeFile(LauncherPaths::getConfigDir() + "QuorvelSetupFile.KX", old);
  ASSERT_TRUE(run({}).has_value());
  ASSERT_TRUE(stdfs::exists(global));
  OaConfig client;
  client.load();
  // The converted record carries the new version number, not the 20081202 the old file began with.
  EXPECT_EQ(client.dataVersion, 20190520.0);
  EXPECT_EQ(client.userName, "u");
  EXPECT_EQ(client.reservedText, UserDataPaths::getLegacyProductDir());
  EXPECT_TRUE(client.urls.empty());  // the file ended before the first server entry was complete
  stdfs::remove(LauncherPaths::getConfigDir() + "QuorvelSetupFile.KX");
}

}  // namespace

namespace {

// The autostart program run as the launcher runs it.
class AuthRun : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::copy_file(testsupport::programDir() + "quorvelAuth", dir + "quorvelAuth");
    stdfs::copy_file(testsupport::programDir() + "quorvel-keys.json", dir + "quorvel-keys.json");
    // The child process inherits this, so the entry is written below the test's folder, where
    // entryPath looks, and not among the user's own autostart entries.
    setenv("XDG_CONFIG_HOME", (dir + "config").c_str(), 1);
    stdfs::remove(UserDataPaths::getGlobalConfigPath());
  }
  // The variable belongs to the whole test process; left set, it would send later tests to this
  // folder.
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  // Tells only whether a result came back; the tests check the entry file to see what the option
  // did.
  bool run(const std::string& option) { return platform::runForOutput(dir + "quorvelAuth", {option}).has_value(); }
  std::string entryPath() { return dir + "config/autostart/quorvelPro.desktop"; }
  std::string dir = testsupport::makeTempDir("auth dir");
};

TEST_F(AuthRun, OptionsTurnTheEntryOnAndOff) {
  EXPECT_TRUE(run("-A"));
  EXPECT_FALSE(stdfs::exists(entryPath()));
  EXPECT_TRUE(run("-a"));
  // The entry names quorvelLauncher in the program's own folder, although SetUp put no launcher
  // there. The path is quoted because the folder name holds a space.
  EXPECT_NE(testsupport::readFile(entryPath()).find("Exec=\"" + dir + "quorvelLauncher\" -a\n"), std::string::npos);
  EXPECT_TRUE(run("-d"));
  EXPECT_FALSE(stdfs::exists(entryPath()));
}

TEST_F(AuthRun, FirstRegistrationRespectsTheUsersChoice) {
  EXPECT_TRUE(run("-fr"));  // no settings yet: registered
  EXPECT_TRUE(stdfs::exists(entryPath()));
  // The entry from the first registration has to go, or the last check would find it and say
  // nothing about the second run.
  stdfs::remove(entryPath());
  OaConfig settings;
  settings.autoRun = "0";
  settings.save();
  // With autoRun "0" saved, the same option still succeeds but writes no entry.
  EXPECT_TRUE(run("-fr"));
  EXPECT_FALSE(stdfs::exists(entryPath()));
}

}  // namespace
