#include "platform/process/companion.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace platform {
namespace {

std::mutex g_envLock;
std::vector<std::string>* g_startEnv = nullptr;  // never freed: read until exit

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

void captureStartEnvironment() {
  std::lock_guard guard(g_envLock);
  if (!g_startEnv) g_startEnv = new std::vector<std::string>(currentEnvironment());
}

std::vector<std::string> companionEnvironment(const std::map<std::string, std::string>& extra) {
  captureStartEnvironment();
  std::vector<std::string> env;
  {
    std::lock_guard guard(g_envLock);
    for (const std::string& entry : *g_startEnv) {
      const std::string name = entry.substr(0, entry.find('='));
      if (!extra.count(name)) env.push_back(entry);
    }
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

StartedChild startCompanion(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls may run, the client being multi-threaded.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  // The child reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec) without a word.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {};
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    // The parent-death signal goes with the thread that forked; a parent
    // already gone before it was set would never send it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    setpgid(0, 0);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const unsigned keep = static_cast<unsigned>(report[1]);
    if (keep > STDERR_FILENO + 1) syscall(SYS_close_range, STDERR_FILENO + 1, keep - 1, 0);
    syscall(SYS_close_range, keep + 1, ~0U, 0);
    execve(program.c_str(), argv.data(), envp.data());
    const int why = errno;
    (void)!write(report[1], &why, sizeof why);
    _exit(127);
  }
  const int forkErrno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    errno = forkErrno;
    return {};
  }
  int execErrno = 0;
  ssize_t got;
  while ((got = read(report[0], &execErrno, sizeof execErrno)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = execErrno;
    return {};
  }
  setpgid(pid, pid);  // also here, so a group kill right after the start reaches it
  StartedChild child{pid, pidfdOpen(pid)};
  return child;
}

int waitCompanion(StartedChild child) {
  if (child.pid <= 0) return -1;
  if (child.pidfd >= 0) {
    pollfd p{child.pidfd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    close(child.pidfd);
  }
  int status = 0;
  pid_t r;
  while ((r = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return r == child.pid ? status : -1;
}

void endCompanionGroup(pid_t pid, int graceMs) {
  if (pid <= 0) return;
  const int fd = pidfdOpen(pid);
  if (kill(-pid, SIGTERM) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  // The leader's end (or the grace time) decides; whatever of the group is
  // left then is killed.
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, graceMs) < 0 && errno == EINTR) {
    }
    close(fd);
  }
  (void)kill(-pid, SIGKILL);
}

}  // namespace platform
