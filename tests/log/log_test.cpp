#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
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

std::string todaysFile(const std::string& dir) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "quorvel_%Y%m%d.log", &local);
  return dir + name;
}

// A day's file never grows past 10 MiB: above 10,485,759 bytes it keeps its
// newest 5 MiB, whether it grows while the program runs or was left large.
TEST(LogSink, ADaysFileKeepsOnlyItsNewestFiveMiB) {
  constexpr uint64_t kAbove = 10'485'759, kKeep = 5 * 1024 * 1024;
  const std::string dir = testsupport::makeTempDir("logs");
  ASSERT_TRUE(qlog::openFileSink(dir));
  const std::string pad(1000, 'x');
  for (int i = 0; i < 12'000; ++i) QLOG_INFO("line %_ %_", i, pad);
  qlog::flush();
  const std::string file = todaysFile(dir);
  ASSERT_TRUE(fs::exists(file));
  std::string text = testsupport::readFile(file);
  EXPECT_LE(text.size(), kAbove);
  EXPECT_GE(text.size(), kKeep);
  EXPECT_EQ(text.find("line 0 "), std::string::npos);
  EXPECT_NE(text.find("line 11999 "), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  qlog::closeFileSink();

  // A file left larger by an earlier run: its last 5 MiB, then the new line.
  std::string old(kAbove + 1, 'o');
  old.replace(old.size() - kKeep, 4, "KEEP");
  testsupport::writeFile(file, old);
  ASSERT_TRUE(qlog::openFileSink(dir));
  QLOG_INFO("after %_", 1);
  qlog::flush();
  qlog::closeFileSink();
  text = testsupport::readFile(file);
  EXPECT_EQ(text.substr(0, 4), "KEEP");
  EXPECT_EQ(text.find("after 1\n"), text.size() - 8);
  EXPECT_LT(text.size(), kKeep + 200);
  EXPECT_FALSE(fs::exists(file + ".trim"));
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
// They write more than a day's file keeps, so the file holds the newest part:
// from its first whole line on, each thread's lines run without a gap to its last.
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

  std::vector<int> next(kThreads, -1);  // -1: the thread's first kept line is still to come
  int bad = 0;
  std::istringstream in(readAllLogs(dir));
  std::string cut;
  std::getline(in, cut);  // the trim may have cut the first line
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.rfind("][thread ");
    int t = -1, i = -1;
    if (at == std::string::npos || std::sscanf(line.c_str() + at, "][thread %d line %d end", &t, &i) != 2 || t < 0 ||
        t >= kThreads || (next[t] >= 0 && i != next[t])) {
      ++bad;
      continue;
    }
    next[t] = i + 1;
  }
  EXPECT_EQ(bad, 0);
  // A thread that finished early may have no line left in the kept part.
  int whole = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (next[t] == kLines) ++whole;
    EXPECT_TRUE(next[t] == kLines || next[t] == -1) << "thread " << t << " stopped at " << next[t];
  }
  EXPECT_GE(whole, 1);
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
