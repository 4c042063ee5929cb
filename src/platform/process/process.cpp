#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {
namespace {

struct SpawnSetup {
  // With outputFd, the child's standard output goes there and its standard
  // input and error to /dev/null.
  explicit SpawnSetup(int outputFd = -1) {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);  // a signal the client ignores is not ignored in the child
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (outputFd >= 0) {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Without this the child would hold the client's sockets and lock files
    // open (a held login lock would bar the next sign-in).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
};

// Collects the child's exit status so it never lingers as a zombie.
void reapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until the client exits.
  }
}

std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads fd to its end or to the deadline; false when the deadline came first.
bool readUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  constexpr size_t kMaxOutput = 64 * 1024;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (out.size() < kMaxOutput) out.append(buf, std::min(static_cast<size_t>(n), kMaxOutput - out.size()));
  }
}

}  // namespace

bool startDetached(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return false;
  const std::vector<char*> argv = argvOf(program, args);
  const SpawnSetup setup;
  pid_t pid = 0;
  // The spawn's error number becomes errno, so callers can show the reason.
  if (const int error = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ)) {
    errno = error;
    return false;
  }
  reapInBackground(pid);
  return true;
}

std::optional<std::string> runForOutput(const std::string& program, const std::vector<std::string>& args,
                                        int timeoutMs) {
  if (program.empty()) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const std::vector<char*> argv = argvOf(program, args);
  pid_t pid = 0;
  const SpawnSetup setup(fds[1]);
  const bool started = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ) == 0;
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  const bool finished =
      readUntil(fds[0], std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), out);
  close(fds[0]);
  if (!finished) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool openWithDesktop(const std::string& target) {
  if (target.empty() || target.front() == '-') return false;
  return startDetached("xdg-open", {target});
}

std::string processExecutable(long pid) {
  if (pid <= 0) return {};
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool endProcess(long pid, int timeoutMs) {
  if (pid <= 0) return false;
  const auto gone = [pid] { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; };
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return gone();
  for (int signal : {0, SIGKILL}) {
    if (signal) ::kill(static_cast<pid_t>(pid), signal);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      // A child of ours would linger as a zombie; reaping it is harmless for any other.
      ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
      if (gone()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return gone();
}

}  // namespace platform
