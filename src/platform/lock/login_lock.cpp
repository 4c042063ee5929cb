#include "platform/lock/login_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "util/codec.h"

namespace platform {
namespace {

// $XDG_RUNTIME_DIR is the user's own. The shared temp folder is not: there
// the lock lives in a folder of the user's alone, so another local user can
// neither plant the lock file (and block the sign-in) nor point it elsewhere.
std::string lockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/";
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  std::string folder = ec ? std::string("/tmp") : temp.string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/quorvel-" + std::to_string(::geteuid()) + "/";
}

// True when the folder exists (made 0700 when missing) as a real folder that
// only this user can reach.
bool isPrivateFolder(std::string folder) {
  if (std::getenv("XDG_RUNTIME_DIR") && *std::getenv("XDG_RUNTIME_DIR")) return true;
  folder.pop_back();  // "name/" would be looked up through a link standing at "name"
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

NamedLock::~NamedLock() { release(); }

std::string NamedLock::pathFor(const std::string& name) {
  return lockFolder() + "quorvel-" + util::sha256Hex(name) + ".lock";
}

NamedLock::Result NamedLock::take(const std::string& name) {
  release();
  if (!isPrivateFolder(lockFolder())) return Result::Failed;
  const int fd = open(pathFor(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
