#include "zellog/zellog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/test_env.h"

namespace {

using ZelUtil::LogConfig;
using ZelUtil::LocalTime;

const LocalTime kTime{2026, 3, 4, 5, 6, 7, 89};

LogConfig launcherConfig() {
  LogConfig c;
  c.OutFlag = ZelUtil::kOutFile | ZelUtil::kOutDebugger;
  c.WithSrcFile = true;
  return c;
}

TEST(ZelLine, EveryCombinationOfTheLineParts) {
  struct Case {
    bool time, millis, source, function;
    const char* file;
    int line;
    const char* expected;
  } cases[] = {
      {true, false, true, false, "C:\\src\\launcher.cpp", 42, "2026-03-04 05:06:07 launcher.cpp(42) [app] -> hi\r\n"},
      {true, false, true, false, "/src/launcher/launcher.cpp", 42, "2026-03-04 05:06:07 launcher.cpp(42) [app] -> hi\r\n"},
      {true, true, true, true, "a.cpp", 7, "2026-03-04 05:06:07.089 a.cpp(run,7) [app] -> hi\r\n"},
      {true, false, false, true, "a.cpp", 7, "2026-03-04 05:06:07 [app] -> hi\r\n"},
      {false, false, true, true, "a.cpp", 7, "a.cpp(run,7) [app] -> hi\r\n"},
      {false, false, true, false, "a.cpp", 7, "a.cpp(7) [app] -> hi\r\n"},
      {false, false, false, false, "a.cpp", 7, "[app] -> hi\r\n"},
      // No line number or no file: no source part even when asked for.
      {true, false, true, true, "a.cpp", 0, "2026-03-04 05:06:07 [app] -> hi\r\n"},
      {true, false, true, true, "", 9, "2026-03-04 05:06:07 [app] -> hi\r\n"},
  };
  for (const Case& c : cases) {
    LogConfig config;
    config.WithTime = c.time;
    config.WithMillisecond = c.millis;
    config.WithSrcFile = c.source;
    config.WithFunction = c.function;
    EXPECT_EQ(ZelUtil::formatLine(config, kTime, c.file, "run", c.line, "app", "hi"), c.expected) << c.expected;
  }
}

TEST(ZelConfig, OutputFlagWords) {
  const std::pair<const char*, int> cases[] = {
      {"File|REMOTE", 5}, {"file||stdout", 3}, {"debug", 8}, {"", 2}, {"|", 2}, {"file|stdout|remote|x", 15}};
  for (const auto& [text, flags] : cases) EXPECT_EQ(ZelUtil::parseOutFlag(text), flags) << text;
}

TEST(ZelConfig, CollectorAddresses) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"host:8080/log/recv.php", true, "host", 8080, "/log/recv.php"},
      {"https://host:8080/log/recv.php", true, "host", 8080, "/log/recv.php"},
      {"host", true, "host", 80, "/"},
      {"host/", true, "host", 80, "/"},
      {"/abc", false, "", 0, ""},
      {"host:", false, "", 0, ""},
      {"host:0/x", false, "", 0, ""},
      {"abc", false, "", 0, ""},
      {"http://", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    const auto url = ZelUtil::parseLogUrl(c.url);
    ASSERT_EQ(url.has_value(), c.ok) << c.url;
    if (!url) continue;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

TEST(ZelConfig, SectionOfAConfigurationFile) {
  const std::string text =
      "[other]\nEnable=1\n[app]\n; comment\nEnable = 1\nOutFlag=file|remote\nWithSrcFile\t=\t1\n"
      "LogFileName=x.log  \r\nDestUrl=https://h/p\n[later]\nEnable=0\n";
  LogConfig config;
  ASSERT_TRUE(ZelUtil::parseConfigText(text, "app", config));
  EXPECT_TRUE(config.Enable);
  EXPECT_EQ(config.OutFlag, 5);
  EXPECT_TRUE(config.WithSrcFile);
  EXPECT_EQ(config.LogFileName, "x.log  ");  // no trimming at the end
  EXPECT_EQ(config.DestUrl, "https://h/p");
  EXPECT_TRUE(config.Overwrite);  // missing keys take the file defaults
  EXPECT_FALSE(ZelUtil::parseConfigText(text, "none", config));
  EXPECT_FALSE(config.Enable);
}

class ZelFiles : public ::testing::Test {
 protected:
  void TearDown() override { ZelUtil::stopLogging(); }
  std::string dir = testsupport::makeTempDir("zel");
};

TEST_F(ZelFiles, AFileOpenedLargerThanTenMegabytesKeepsItsLastFive) {
  std::string big(12'000'000, 'a');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('0' + (i / 1000) % 10);
  testsupport::writeFile(dir + "fixed.log", big);
  ZelUtil::ZelLog log("app");
  LogConfig config = launcherConfig();
  config.OutFlag = ZelUtil::kOutFile;
  config.Overwrite = false;
  config.LogFileDir = dir;
  config.LogFileName = "fixed.log";
  log.setConfig(config);
  log.logA("x.cpp", "f", 3, "line %d", 1);
  ZelUtil::stopLogging();  // closes the files
  const std::string after = testsupport::readFile(dir + "fixed.log");
  const std::string line = ZelUtil::formatLine(config, LocalTime::now(), "x.cpp", "f", 3, "app", "line 1");
  ASSERT_EQ(after.size(), ZelUtil::BaseLog::kTrimKeep + line.size());
  EXPECT_EQ(after.substr(0, ZelUtil::BaseLog::kTrimKeep), big.substr(big.size() - ZelUtil::BaseLog::kTrimKeep));
  EXPECT_EQ(std::filesystem::status(dir + "fixed.log").permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
}

TEST_F(ZelFiles, TheAppLoggerWritesOneTimeStampedFilePerRun) {
  ASSERT_TRUE(ZelUtil::startLogging());
  ASSERT_TRUE(ZelUtil::createAppLogger());
  EXPECT_FALSE(ZelUtil::createAppLogger());
  ZelUtil::configureAppLogger();
  ZelUtil::setAppLogFolder(dir);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  ZEL_LOG("启动参数：%s", "-a");
  ZelUtil::stopLogging();
  // The user's terminal stays quiet: the file is the log.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(zellog_test_\d{8}_\d{6}\.log)")))
      << files[0];
  const std::string text = testsupport::readFile(files[0].string());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d zellog_test\.cpp\(\d+\) \[app\] -> 启动参数：-a\r\n)")))
      << text;
  // After the stop nothing is logged and nothing fails.
  ZEL_LOG("dropped");
  EXPECT_FALSE(ZelUtil::hasAppLogger());
}

TEST_F(ZelFiles, LoggersAreFoundByNameOnlyWhileRegistered) {
  ASSERT_TRUE(ZelUtil::startLogging());
  EXPECT_EQ(ZelUtil::getLogger("app"), nullptr);
  ASSERT_TRUE(ZelUtil::createAppLogger());
  ZelUtil::setAppLogFolder(dir);
  EXPECT_EQ(ZelUtil::getLogger(""), nullptr);
  EXPECT_EQ(ZelUtil::getLogger("App"), nullptr);  // names compare exactly
  ZelUtil::ZelLog* app = ZelUtil::getLogger("app");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), "app");
  EXPECT_EQ(app->config().LogFileDir, dir);  // the registered logger, not a copy
  ZelUtil::stopLogging();
  EXPECT_EQ(ZelUtil::getLogger("app"), nullptr);
}

TEST_F(ZelFiles, TheRemoteQueueDropsItsOldestLineBeyondAThousand) {
  ZelUtil::ZelLog log("app");
  LogConfig config;
  config.OutFlag = ZelUtil::kOutRemote;
  config.WithTime = false;
  log.setConfig(config);
  for (int i = 1; i <= 1001; ++i) log.logA("", "", 0, "%d", i);
  ZelUtil::ZelLog other("other");
  other.setConfig(config);
  other.logA("", "", 0, "x");
  const auto batches = ZelUtil::takeRemoteBatches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].logger, "app");
  ASSERT_EQ(batches[0].lines.size(), 999u);
  EXPECT_EQ(batches[0].lines.front(), "[app] -> 3\r\n");
  EXPECT_EQ(batches[1].lines, std::vector<std::string>{"[other] -> x\r\n"});
  EXPECT_TRUE(ZelUtil::takeRemoteBatches().empty());
}

TEST(ZelRemote, OnlyTheDataIsEncoded) {
  EXPECT_EQ(ZelUtil::remoteBody("app", true, "AA:BB:CC:DD:EE:FF", "a b?\r\n"),
            "logID=app&isText=1&machineID=AA:BB:CC:DD:EE:FF&logData=YSBiPw0K");
  EXPECT_EQ(ZelUtil::remoteBody("app", false, "", ">>>"), "logID=app&isText=0&machineID=&logData=Pj4%2B");
}

}  // namespace
