#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/crash/crash_report.h"
#include "support/test_env.h"

namespace {

int* volatile gNowhere = nullptr;

TEST(CrashReport, TwoThreadsCrashingLeaveOneReportAndTheProcessDiesOfTheSignal) {
  const std::string folder = testsupport::makeTempDir("dmp");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::installCrashReporter(folder, "quorvelPC_2022_20240902", "20240902");
    std::barrier start(2);
    auto crash = [&] {
      start.arrive_and_wait();
      *gNowhere = 1;
    };
    std::thread a(crash), b(crash);
    a.join();
    b.join();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(quorvelPC_2022_20240902_\d{14}\.dmp)")))
      << files[0];
  struct stat st{};
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string report = testsupport::readFile(files[0]);
  EXPECT_EQ(report.rfind("signal 11 (SEGV)\n", 0), 0u) << report.substr(0, 200);
  EXPECT_NE(report.find("address 0x0\n"), std::string::npos);
  EXPECT_NE(report.find("build 20240902\n"), std::string::npos);
  EXPECT_NE(report.find("backtrace:\n"), std::string::npos);
  EXPECT_NE(report.find("maps:\n"), std::string::npos);
  EXPECT_NE(report.find("[stack]"), std::string::npos);
}

TEST(CrashReport, AbortIsReportedAndStillAborts) {
  const std::string folder = testsupport::makeTempDir("dmp");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::installCrashReporter(folder, "p", "20240101");
    abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.path().filename().string().rfind("p_", 0) == 0;
  EXPECT_EQ(n, 1u);
}

}  // namespace
