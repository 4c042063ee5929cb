// The companion manager against stand-in companion programs (shell scripts
// that report their arguments, environment, descriptors and process group).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/process/companion.h"
#include "support/test_env.h"
#include "webmod/companion_mgr.h"

extern char** environ;

namespace {

// An upper bound for waits on other processes; a passing run goes on as soon as the event arrives.
constexpr auto kWait = std::chrono::seconds(30);

// Counts companion exits under a lock, so the callback may arrive on another thread than the
// waiting test.
class ExitCounter final : public ISubWebCallback {
 public:
  void onSubWebExit() override {
    std::lock_guard guard(lock_);
    ++ends_;
    changed_.notify_all();
  }
  // The count is a running total, not a number of new exits: an exit that came before the call
  // still satisfies it, so callers pass 1, then 2. Returns false when kWait runs out.
  bool waitFor(int ends) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kWait, [&] { return ends_ >= ends; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int ends_ = 0;
};

// Both builds as one script that writes what it saw to "<program>.out" and
// then runs `tail` (shell text).
std::string makeCompanions(const std::string& tail) {
  const std::string folder = testsupport::makeTempDir("companion");
  // Field 5 of /proc/PID/stat is the process group. The report is written under a temporary name
  // and then renamed, so a reader finds either no ".out" file or a complete one. "$0" is the
  // program's own path, which keeps the reports of the two programs apart.
  const std::string script =
      "#!/bin/sh\n"
      "{ echo \"pgid=$(cut -d' ' -f5 /proc/$$/stat)\"\n"
      "  for a in \"$@\"; do echo \"arg=$a\"; done\n"
      "  for f in /proc/$$/fd/*; do echo \"fd=$(readlink $f)\"; done\n"
      "  env | grep -E '^(OA_PHP_|QUORVEL_LATER)' | sort\n"
      "} > \"$0.tmp\"\n"
      "mv \"$0.tmp\" \"$0.out\"\n" +
      tail + "\n";
  for (const char* name : {"quorvelIE", "quorvelNtko"}) {
    testsupport::writeFile(folder + name, script);
    chmod((folder + name).c_str(), 0755);
  }
  return folder;
}

// Splits each line at its first "=", so "OA_PHP_COOKIES=k=v;" gives the value "k=v;". Repeated
// names such as "arg" and "fd" collect their values in order.
std::map<std::string, std::vector<std::string>> readReport(const std::string& path) {
  std::map<std::string, std::vector<std::string>> report;
  std::istringstream in(testsupport::readFile(path));
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    report[line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  return report;
}

// Waits until the process has ended (also when it is not our child).
bool waitGone(pid_t pid) {
  // waitpid works only for our own children, so a pidfd is used: it becomes readable when the
  // process ends. ESRCH means the process is already gone, which counts as success.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int r = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count()));
  close(fd);
  return r == 1;
}

CompanionSession sessionFor(const std::string& folder) {
  CompanionSession s;
  s.programFolder = folder;
  s.serverAddress = "http://127.0.0.1:8080";
  s.sessionId = "sess-1";
  // Only other.example has a cookie, so a companion started for the session's own server must
  // report an empty cookie list.
  s.cookiesOfHost = [](const std::string& host) {
    return host == "other.example" ? std::map<std::string, std::string>{{"k", "v"}} : std::map<std::string, std::string>{};
  };
  return s;
}

TEST(CompanionManager, EachChildGetsItsOwnEnvironmentArgumentAndGroup) {
  platform::captureStartEnvironment();
  // Set after the start: the companions must not see it.
  setenv("QUORVEL_LATER", "1", 1);
  // The marker file is held open across the starts; its path must not turn up among the
  // descriptors a companion reports.
  const std::string marker = testsupport::makeTempDir("marker") + "held-open";
  testsupport::writeFile(marker, "x");
  const int held = open(marker.c_str(), O_RDONLY);  // inheritable on purpose
  ASSERT_GE(held, 0);

  const std::string folder = makeCompanions("");
  // Declared before the manager, so it is destroyed after it and the callback pointer stays valid
  // for the manager's whole life.
  ExitCounter ends;
  SubProcessMgr mgr;
  ASSERT_EQ(mgr.Init(&ends), 0);
  const CompanionSession session = sessionFor(folder);
  // A path is completed with the session's server address, its blank becomes %20, and the session
  // id is passed on. A full address on another host gets that host's address and cookies but an
  // empty session id, so the id does not leak to a foreign server. The second address also selects
  // the other program.
  const struct {
    const char* url;
    const char* program;
    std::vector<std::string> env;
    const char* arg;
  } cases[] = {
      {"/general/x.php?a=1 2", "quorvelIE",
       {"OA_PHP_ADDR=http://127.0.0.1:8080", "OA_PHP_COOKIES=", "OA_PHP_SESSION=sess-1"},
       "http://127.0.0.1:8080/general/x.php?a=1%202"},
      {"http://other.example/module/OC/doc.php", "quorvelNtko",
       {"OA_PHP_ADDR=http://other.example", "OA_PHP_COOKIES=k=v;", "OA_PHP_SESSION="},
       "http://other.example/module/OC/doc.php"},
  };
  int started = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(mgr.showIEWebWnd(c.url, session)) << c.url;
    // The script ends right after renaming its report, so once the exit is counted the report is
    // complete.
    ASSERT_TRUE(ends.waitFor(++started)) << c.url;
    const auto report = readReport(folder + c.program + ".out");
    EXPECT_EQ(report.at("arg"), std::vector<std::string>{c.arg}) << c.url;
    // at() throws for a name that is absent, so a total of 3 means each variable was reported
    // exactly once.
    EXPECT_EQ(report.at("OA_PHP_ADDR").size() + report.at("OA_PHP_COOKIES").size() + report.at("OA_PHP_SESSION").size(), 3u);
    std::vector<std::string> env;
    for (const char* name : {"OA_PHP_ADDR", "OA_PHP_COOKIES", "OA_PHP_SESSION"})
      env.push_back(std::string(name) + "=" + report.at(name).front());
    EXPECT_EQ(env, c.env) << c.url;
    EXPECT_EQ(report.count("QUORVEL_LATER"), 0u) << "the environment is the one of the client's start";
    EXPECT_NE(report.at("pgid").front(), std::to_string(getpgrp())) << "a process group of its own";
    for (const std::string& fd : report.at("fd")) EXPECT_NE(fd, marker) << "no descriptor of the client";
  }
  // The client's own environment never carries a companion's session.
  EXPECT_EQ(std::getenv("OA_PHP_SESSION"), nullptr);
  EXPECT_EQ(std::getenv("OA_PHP_ADDR"), nullptr);
  EXPECT_FALSE(mgr.showIEWebWnd("", session));
  close(held);
  unsetenv("QUORVEL_LATER");
}

TEST(CompanionManager, AMissingProgramIsAFailedStart) {
  SubProcessMgr mgr;
  (void)mgr.Init(nullptr);
  // The caller then shows the page in a window of its own.
  EXPECT_FALSE(mgr.showIEWebWnd("/x.php", sessionFor(testsupport::makeTempDir("empty"))));
  EXPECT_TRUE(mgr.running().empty());
}

TEST(CompanionManager, EndingTheClientEndsTheCompanionsWholeGroup) {
  // The background sleep is a grandchild of the test; "wait" keeps the script running, so both are
  // alive when the group is ended.
  const std::string folder = makeCompanions("sleep 1000 & echo $! > \"$0.grand\"; wait");
  SubProcessMgr mgr;
  (void)mgr.Init(nullptr);
  ASSERT_TRUE(mgr.showIEWebWnd("/x.php", sessionFor(folder)));
  const auto pids = mgr.running();
  ASSERT_EQ(pids.size(), 1u);
  // The grandchild's id is written once the companion runs.
  std::string grand;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while ((grand = testsupport::readFile(folder + "quorvelIE.grand")).empty() && std::chrono::steady_clock::now() < deadline) {
    // poll ignores a negative descriptor, so this is just a pause of 20 milliseconds between
    // tries.
    pollfd none{-1, 0, 0};
    (void)poll(&none, 0, 20);
  }
  ASSERT_FALSE(grand.empty());
  mgr.endAll();
  EXPECT_TRUE(mgr.running().empty());
  // Only the script was started by the manager, so the end of the sleep shows that the signal
  // reached the whole group.
  EXPECT_TRUE(waitGone(static_cast<pid_t>(std::stol(grand))));
}

TEST(CompanionManager, AKilledClientTakesItsCompanionWithIt) {
  // exec lets sleep take over the script's process id, so the id the host prints is the one that
  // must disappear.
  const std::string folder = makeCompanions("exec sleep 1000");
  int out[2];
  int in[2];
  // Close-on-exec keeps the extra pipe ends out of the host; the copies made by dup2 lose the flag
  // and become its standard streams.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  const std::string host = COMPANION_HOST;
  const std::string url = "/general/x.php";
  char* argv[] = {const_cast<char*>(host.c_str()), const_cast<char*>(folder.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t hostPid = -1;
  ASSERT_EQ(posix_spawn(&hostPid, host.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With our copy of the write end closed, the read below sees the end of the pipe if the host
  // exits without printing, instead of blocking forever.
  close(out[1]);
  close(in[0]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_FALSE(line.empty()) << "the host did not start its companion";
  const pid_t companion = static_cast<pid_t>(std::stol(line));
  // Signal 0 only checks that the process exists; without this, a companion that had already ended
  // would pass the test.
  ASSERT_EQ(kill(companion, 0), 0);
  // SIGKILL leaves the host no chance to call endAll, so the companion has to end without its
  // help. The write end of the host's input stays open until the last line, which rules out an
  // orderly exit.
  ASSERT_EQ(kill(hostPid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(hostPid, &status, 0), hostPid);
  EXPECT_TRUE(waitGone(companion)) << "the companion outlived the client";
  close(in[1]);
}

}  // namespace
