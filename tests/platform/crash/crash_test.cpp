#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <regex>
#include <semaphore>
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

// Where the two crashing threads of the test below were held: the thread
// and the system call of each stop.
struct Stops {
  int setupError = 0;
  long first = 0, second = 0;       // thread ids, in the order they crashed
  long firstCall = -1, secondCall = -1;
};

// Stops, for the supervisor on `listener`, a thread that calls pause() or
// opens a file for writing from scratch (how the report is created).
int superviseReportOpensAndPauses() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pause, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_ACCMODE | O_CREAT | O_TRUNC),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_WRONLY | O_CREAT | O_TRUNC, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// The next held system call, or false after a minute without one.
bool nextStop(int listener, seccomp_notif& call) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 60000) != 1) return false;
  std::memset(&call, 0, sizeof call);
  return ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0;
}

void letGo(int listener, const seccomp_notif& call) {
  seccomp_notif_resp answer{};
  answer.id = call.id;
  answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
}

// The first crashing thread is held inside its report (at the report's
// open) while a second thread crashes; the second must only wait for the
// end, never start a report of its own.
TEST(CrashReport, ASecondThreadCrashingDuringTheReportWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps SIGSEGV for itself";
#endif
#if !defined(__x86_64__)
  GTEST_SKIP() << "the held system calls are named for x86-64";
#endif
  const std::string folder = testsupport::makeTempDir("dmp");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const int died = deathOf(folder, [&] {
    close(out[0]);
    Stops stops;
    auto tell = [&] {
      if (write(out[1], &stops, sizeof stops) != sizeof stops) _exit(3);
    };
    const int listener = superviseReportOpensAndPauses();
    if (listener < 0) {
      stops.setupError = errno;
      tell();
      _exit(2);
    }
    std::binary_semaphore goFirst(0), goSecond(0);
    std::thread first([&] {
      goFirst.acquire();
      *gNowhere = 1;
    });
    std::thread second([&] {
      goSecond.acquire();
      *gNowhere = 1;
    });
    seccomp_notif held{}, then{};
    goFirst.release();
    if (!nextStop(listener, held)) _exit(4);
    stops.first = held.pid;
    stops.firstCall = held.data.nr;
    goSecond.release();
    if (!nextStop(listener, then)) _exit(5);
    stops.second = then.pid;
    stops.secondCall = then.data.nr;
    tell();
    letGo(listener, then);
    letGo(listener, held);
    first.join();
    second.join();
  });
  close(out[1]);
  Stops stops;
  const bool told = read(out[0], &stops, sizeof stops) == sizeof stops;
  close(out[0]);
  ASSERT_TRUE(told) << "the crashing process ended with " << died << " before both threads crashed";
  if (stops.setupError != 0) GTEST_SKIP() << "no seccomp supervision here: " << std::strerror(stops.setupError);
  EXPECT_EQ(died, SIGSEGV);
  EXPECT_EQ(stops.firstCall, __NR_openat) << "the first crash did not open its report";
  EXPECT_NE(stops.second, stops.first);
  EXPECT_EQ(stops.secondCall, __NR_pause) << "the second crash went on to a report of its own";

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
  // Written by the first thread alone, from its head to the end of the map.
  for (const char* once : {"signal ", "\nthread ", "backtrace:\n", "stack from 0x", "maps:\n"})
    EXPECT_EQ(count(report, once), 1u) << once;
  EXPECT_NE(report.find("\nthread " + std::to_string(stops.first) + "\n"), std::string::npos);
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

[[gnu::noinline]] void overflowStack(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (gTrap) overflowStack(depth + 1);
  gAfter = frame[0];
}

void* overflowOnThread(void*) {
  overflowStack(0);
  return nullptr;
}

// A stack overflow leaves the handler no stack but its own alternate one,
// and every thread needs one of its own, whoever started it.
TEST(CrashReport, AStackOverflowOnAnyThreadIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers report a stack overflow themselves";
#endif
  const struct {
    const char* where;
    void (*crash)();
  } cases[] = {
      {"the installing thread", [] { overflowStack(0); }},
      {"a std::thread", [] { std::thread([] { overflowStack(0); }).join(); }},
      {"a thread of the C library with a small stack",
       [] {
         pthread_attr_t attr;
         pthread_attr_init(&attr);
         pthread_attr_setstacksize(&attr, 256 * 1024);
         pthread_t thread;
         if (pthread_create(&thread, &attr, overflowOnThread, nullptr) != 0) _exit(7);
         pthread_join(thread, nullptr);
       }},
      {"a thread of a thread",
       [] {
         std::thread([] { std::thread([] { overflowStack(0); }).join(); }).join();
       }},
  };
  for (const auto& c : cases) {
    const std::string folder = testsupport::makeTempDir("dmp");
    EXPECT_EQ(deathOf(folder, c.crash), SIGSEGV) << c.where;
    const auto files = reportsIn(folder);
    ASSERT_EQ(files.size(), 1u) << c.where;
    const std::string report = testsupport::readFile(files[0]);
    EXPECT_EQ(report.rfind("signal 11 (SEGV)\n", 0), 0u) << c.where;
    EXPECT_NE(report.find("maps:\n"), std::string::npos) << c.where;
  }
}

long virtualKib() {
  const std::string status = testsupport::readFile("/proc/self/status");
  const size_t at = status.find("VmSize:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 7));
}

// Threads that end give their alternate stacks back, also when they leave by
// pthread_exit, and start and end as before.
TEST(CrashReport, EndedThreadsGiveTheirAlternateStacksBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep the threads' start for themselves";
#endif
  const std::string folder = testsupport::makeTempDir("dmp");
  EXPECT_EQ(deathOf(folder,
                    [] {
                      const auto runThreads = [] {
                        for (int i = 0; i < 200; ++i) {
                          int value = 0;
                          std::thread([&] { value = 1; }).join();
                          pthread_t thread;
                          if (pthread_create(&thread, nullptr, [](void*) -> void* { pthread_exit(nullptr); },
                                             nullptr) != 0)
                            _exit(9);
                          pthread_join(thread, nullptr);
                          if (value != 1) _exit(8);
                        }
                      };
                      runThreads();  // the C library's stack cache settles
                      const long before = virtualKib();
                      runThreads();  // 400 threads: 25 MiB if every alternate stack stayed
                      if (virtualKib() - before > 8 * 1024) _exit(10);
                    }),
            0);
  EXPECT_TRUE(reportsIn(folder).empty());
}

TEST(CrashReport, AbortIsReportedAndStillAborts) {
  const std::string folder = testsupport::makeTempDir("dmp");
  EXPECT_EQ(deathOf(folder, [] { abort(); }), SIGABRT);
  EXPECT_EQ(reportsIn(folder).size(), 1u);
}

}  // namespace
