#include "support/args_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/test_env.h"

namespace testsupport {

ArgsProbe::ArgsProbe(const std::string& name, const std::string& extraShell) : folder_(makeTempDir("probe")) {
  program_ = folder_ + name;
  const std::string fifoPath = folder_ + "args.fifo";
  if (mkfifo(fifoPath.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // Opened before any start, so a writer never waits and no start is missed.
  fifo_ = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fifo_ < 0) throw std::runtime_error("open fifo failed");
  writeFile(program_, "#!/bin/sh\n{\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n" + extraShell + "\n} > '" +
                          fifoPath + "'\n");
  chmod(program_.c_str(), 0700);
}

ArgsProbe::~ArgsProbe() {
  if (fifo_ >= 0) close(fifo_);
}

std::optional<std::vector<std::string>> ArgsProbe::waitArgs(int timeoutMs) {
  std::string bytes;
  // Linux reports no hang-up on a FIFO no writer has opened yet, so poll
  // waits for the probe; a read of 0 bytes after it means the probe is done.
  for (;;) {
    pollfd p{fifo_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = read(fifo_, buf, sizeof buf);
    if (n == 0) break;
    if (n > 0) bytes.append(buf, static_cast<size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
  }
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t nul = bytes.find('\0'); nul != std::string::npos; nul = bytes.find('\0', start)) {
    words.push_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  return words;
}

}  // namespace testsupport
