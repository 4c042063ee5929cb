/*
 * Runs helper programs behind a replaceable ProgramRunner. programRunner() hands out the built-in
 * SpawnRunner unless setProgramRunner() has installed another. Its capture() and start() both
 * launch through spawn(); capture() then collects the output and reaps the child in the caller's
 * thread, while start() leaves the reaping to a detached thread.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/system/system_queries.h"
#include "platform/system/runner.h"

extern char** environ;

namespace util {
namespace {

constexpr int kCaptureTimeoutMs = 5000;
constexpr size_t kMaxCaptureBytes = 64 * 1024;

// The pointers borrow the strings' storage, so argv must outlive the result and stay unchanged.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// stdin and stderr (and stdout unless outFd is given) go to /dev/null.
bool spawn(const std::vector<std::string>& argv, int outFd, pid_t& pid) {
  if (argv.empty()) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 lacks close-on-exec, so the pipe survives as the child's stdout while
  // both original pipe ends close at exec.
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const std::vector<char*> args = argvOf(argv);
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class SpawnRunner : public ProgramRunner {
 public:
  std::optional<std::string> capture(const std::vector<std::string>& argv) override {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    pid_t pid = 0;
    const bool started = spawn(argv, fds[1], pid);
    // The parent's write end must be closed before reading, or the pipe would never report its end
    // and the loop would run to the deadline.
    close(fds[1]);
    if (!started) {
      close(fds[0]);
      return std::nullopt;
    }
    std::string out;
    bool timedOut = false;
    // Fixed once, so a child that trickles output cannot extend its time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCaptureTimeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        timedOut = true;
        break;
      }
      char buf[4096];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Output past the limit is still read and dropped, because a full pipe would block the child
      // until the deadline.
      if (out.size() < kMaxCaptureBytes) out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // The kill has to precede waitFor(), which has no time limit of its own.
    if (timedOut) kill(pid, SIGKILL);
    const int status = waitFor(pid);
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
  }

  bool start(const std::vector<std::string>& argv) override {
    pid_t pid = 0;
    if (!spawn(argv, -1, pid)) return false;
    std::thread([pid] { waitFor(pid); }).detach();  // reaps the child whenever it ends
    return true;
  }
};

SpawnRunner gSpawnRunner;
std::atomic<ProgramRunner*> gRunner{nullptr};

}  // namespace

// The runner is not owned: the caller keeps it alive while it is installed. Null restores the
// built-in one.
void setProgramRunner(ProgramRunner* runner) { gRunner.store(runner); }

ProgramRunner& programRunner() {
  // Loaded once, so the test and the dereference see the same pointer even when another thread
  // swaps the runner in between.
  ProgramRunner* r = gRunner.load();
  return r ? *r : gSpawnRunner;
}

}  // namespace util
