#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "log/log.h"
#include "support/test_env.h"

namespace {
namespace fs = std::filesystem;

std::string readAllLogs(const std::string& folder) {
  std::string all;
  for (const auto& e : fs::directory_iterator(folder)) all += testsupport::readFile(e.path());
  return all;
}

TEST(LogFormat, PlaceholdersTakeArgumentsInOrder) {
  EXPECT_EQ(qlog::format("a=%_ b=%_", 1, "x"), "a=1 b=x");
  EXPECT_EQ(qlog::format("%_ %_ %_", true, u"中", 2.5), "true 中 2.5");
  EXPECT_EQ(qlog::format("only %_", 1, 2), "only 1");   // extra arguments dropped
  EXPECT_EQ(qlog::format("%_ and %_", 7), "7 and %_");  // missing arguments leave the placeholder
  EXPECT_EQ(qlog::format("no placeholders"), "no placeholders");
  EXPECT_EQ(qlog::format("%_", std::string("s")), "s");
}

TEST(LogSink, WritesOneDailyFileWithInfoAndAbove) {
  const std::string dir = testsupport::makeTempDir("logs");
  ASSERT_TRUE(qlog::openFileSink(dir));
  QLOG_DEBUG("hidden %_", 1);
  QLOG_INFO("shown %_", 2);
  QLOG_ERROR("bad %_", 3);
  qlog::flush();

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("quorvel_", 0), 0u);
  EXPECT_EQ(files[0].extension(), ".log");
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const std::string text = readAllLogs(dir);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("][I]"), 0u);
  EXPECT_NE(text.find("shown 2\n"), std::string::npos);
  EXPECT_NE(text.find("bad 3\n"), std::string::npos);
  EXPECT_NE(text.find("log_test.cpp:"), std::string::npos);
  qlog::closeFileSink();
}

TEST(LogSink, ManyThreadsLoseNoLine) {
  const std::string dir = testsupport::makeTempDir("logs");
  ASSERT_TRUE(qlog::openFileSink(dir));
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) QLOG_INFO("t%_ line %_", t, i);
    });
  for (auto& th : threads) th.join();
  qlog::flush();
  const std::string text = readAllLogs(dir);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kLines);
  qlog::closeFileSink();
}

TEST(LogSink, NothingWithoutSinkAndRefusesUnusableFolder) {
  qlog::closeFileSink();
  QLOG_INFO("into the void");  // must not crash
  const std::string file = testsupport::makeTempDir("f") + "plain";
  testsupport::writeFile(file, "x");
  EXPECT_FALSE(qlog::openFileSink(file + "/"));
}

}  // namespace
