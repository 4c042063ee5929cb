#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/crash/crash_report.h"
#include "support/test_env.h"

namespace {

int* volatile gNowhere = nullptr;
volatile bool gTrap = true;
volatile int gAfter = 0;

// Forks a child that runs `crash`; answers the signal it died of (0 when it
// exited) and leaves the reports in `folder`.
template <class Crash>
int deathOf(const std::string& folder, Crash crash) {
  const pid_t child = fork();
  if (child == 0) {
    platform::installCrashReporter(folder, "quorvelPC_2022_20240902", "20240902");
    crash();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::vector<std::filesystem::path> reportsIn(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  return files;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The addresses listed under "backtrace:", in order.
std::vector<uintptr_t> framesOf(const std::string& report) {
  std::vector<uintptr_t> frames;
  std::istringstream in(report.substr(report.find("backtrace:\n") + 11));
  std::string line;
  while (std::getline(in, line) && line.rfind("0x", 0) == 0) frames.push_back(std::stoull(line, nullptr, 16));
  return frames;
}

TEST(CrashReport, ThreadsCrashingTogetherLeaveOneWholeReportByOneOfThem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps SIGSEGV for itself";
#endif
  constexpr int kThreads = 4;
  const std::string folder = testsupport::makeTempDir("dmp");
  int tids[2];
  ASSERT_EQ(pipe(tids), 0);
  const int died = deathOf(folder, [&] {
    close(tids[0]);
    std::barrier start(kThreads);
    auto crash = [&] {
      const auto tid = static_cast<long>(syscall(SYS_gettid));
      if (write(tids[1], &tid, sizeof tid) != sizeof tid) _exit(3);
      start.arrive_and_wait();
      *gNowhere = 1;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(crash);
    for (auto& t : threads) t.join();
  });
  close(tids[1]);
  std::set<std::string> crashing;
  long tid = 0;
  while (read(tids[0], &tid, sizeof tid) == sizeof tid) crashing.insert(std::to_string(tid));
  close(tids[0]);
  EXPECT_EQ(died, SIGSEGV);
  ASSERT_EQ(crashing.size(), size_t(kThreads));

  const auto files = reportsIn(folder);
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
  // Written by one thread alone, from its head to the end of the map.
  for (const char* once : {"signal ", "\nthread ", "backtrace:\n", "stack from 0x", "maps:\n"})
    EXPECT_EQ(count(report, once), 1u) << once;
  const size_t thread = report.find("\nthread ") + 8;
  EXPECT_EQ(crashing.count(report.substr(thread, report.find('\n', thread) - thread)), 1u);
  EXPECT_NE(report.find("[stack]"), std::string::npos);
  EXPECT_EQ(report.back(), '\n');
}

[[gnu::noinline]] void crashHere() {
  if (gTrap) __builtin_trap();
}

[[gnu::noinline]] void crashFrom() {
  crashHere();
  gAfter = 1;  // keeps the call a call, so its return address is in this function
}

// The frames come from the interrupted registers and the frame chain: the
// trap's own function first, then the function that called it.
TEST(CrashReport, FramesStartAtTheFaultAndFollowTheCallers) {
  const std::string folder = testsupport::makeTempDir("dmp");
  EXPECT_EQ(deathOf(folder, [] { crashFrom(); }), SIGILL);
  const auto files = reportsIn(folder);
  ASSERT_EQ(files.size(), 1u);
  const std::string report = testsupport::readFile(files[0]);
  const std::vector<uintptr_t> frames = framesOf(report);
  ASSERT_GE(frames.size(), 2u) << report.substr(0, 600);
  auto within = [](uintptr_t address, void (*function)()) {
    const auto start = reinterpret_cast<uintptr_t>(function);
    return address >= start && address < start + 256;
  };
  EXPECT_TRUE(within(frames[0], crashHere)) << std::hex << frames[0];
  EXPECT_TRUE(within(frames[1], crashFrom)) << std::hex << frames[1];
  EXPECT_NE(report.find("stack from 0x"), std::string::npos);
}

TEST(CrashReport, AbortIsReportedAndStillAborts) {
  const std::string folder = testsupport::makeTempDir("dmp");
  EXPECT_EQ(deathOf(folder, [] { abort(); }), SIGABRT);
  EXPECT_EQ(reportsIn(folder).size(), 1u);
}

}  // namespace
