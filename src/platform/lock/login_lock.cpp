#include "platform/lock/login_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "util/codec.h"

namespace platform {
namespace {

std::string lockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/";
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::string("/tmp") : temp.string()) + "/";
}

}  // namespace

NamedLock::~NamedLock() { release(); }

std::string NamedLock::pathFor(const std::string& name) {
  return lockFolder() + "quorvel-" + util::sha256Hex(name) + ".lock";
}

NamedLock::Result NamedLock::take(const std::string& name) {
  release();
  const int fd = open(pathFor(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Result::Failed;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
  }
  fd_ = fd;
  return Result::Taken;
}

void NamedLock::release() {
  if (fd_ < 0) return;
  close(fd_);  // closing the only descriptor drops the flock
  fd_ = -1;
}

}  // namespace platform
