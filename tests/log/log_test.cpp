#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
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

// Lines are formatted in a buffer each thread keeps; an argument that logs
// while its own line is being formatted must not write over that line.
struct LogsWhenPrinted {
  int id;
};
std::ostream& operator<<(std::ostream& os, const LogsWhenPrinted& v) {
  QLOG_INFO("inner line %_", v.id);
  return os << "outer value " << v.id;
}

TEST(LogSink, ArgumentThatLogsLeavesBothLinesWhole) {
  const std::string dir = testsupport::makeTempDir("logs");
  ASSERT_TRUE(qlog::openFileSink(dir));
  QLOG_INFO("first %_ then %_ last", "a", LogsWhenPrinted{7});
  QLOG_INFO("after %_", 8);
  qlog::flush();
  const std::string text = readAllLogs(dir);
  EXPECT_NE(text.find("][inner line 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("][first a then outer value 7 last\n"), std::string::npos) << text;
  EXPECT_NE(text.find("][after 8\n"), std::string::npos) << text;
  qlog::closeFileSink();
}

// Four threads against a queue far smaller than what they write: callers must
// wait for room, and every line must still arrive once, in each thread's order.
TEST(LogSink, ManyThreadsThroughAFullQueueLoseNoLine) {
  const std::string dir = testsupport::makeTempDir("logs");
  ASSERT_TRUE(qlog::openFileSink(dir, "quorvel", 64 * 1024));
  constexpr int kThreads = 4, kLines = 100000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) QLOG_INFO("thread %_ line %_ end", t, i);
    });
  for (auto& th : threads) th.join();
  qlog::flush();
  qlog::closeFileSink();

  std::vector<int> next(kThreads, 0);
  int bad = 0;
  std::istringstream in(readAllLogs(dir));
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.rfind("][thread ");
    int t = -1, i = -1;
    if (at == std::string::npos || std::sscanf(line.c_str() + at, "][thread %d line %d end", &t, &i) != 2 || t < 0 ||
        t >= kThreads || i != next[t]) {
      ++bad;
      continue;
    }
    ++next[t];
  }
  EXPECT_EQ(bad, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

// A flush while others log returns once the lines before it are written, and
// closing while callers wait for room neither hangs nor writes after the close.
TEST(LogSink, FlushAndCloseWhileOthersLog) {
  const std::string dir = testsupport::makeTempDir("logs");
  ASSERT_TRUE(qlog::openFileSink(dir, "quorvel", 4096));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&stop, t] {
      while (!stop.load()) QLOG_INFO("busy %_", t);
    });
  QLOG_INFO("marker before flush");
  qlog::flush();
  EXPECT_NE(readAllLogs(dir).find("marker before flush\n"), std::string::npos);
  qlog::closeFileSink();
  const std::string atClose = readAllLogs(dir);
  stop = true;
  for (auto& th : threads) th.join();
  QLOG_INFO("after close");
  EXPECT_EQ(readAllLogs(dir), atClose);
}

TEST(LogSink, NothingWithoutSinkAndRefusesUnusableFolder) {
  qlog::closeFileSink();
  QLOG_INFO("into the void");  // must not crash
  const std::string file = testsupport::makeTempDir("f") + "plain";
  testsupport::writeFile(file, "x");
  EXPECT_FALSE(qlog::openFileSink(file + "/"));
}

}  // namespace
