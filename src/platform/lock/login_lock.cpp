#include "platform/lock/login_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/codec.h"

namespace platform {
namespace {

const char* runtimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? runtime : nullptr;
}

// True when the folder exists (made 0700 when missing) as a real folder that
// only this user can reach.
bool isPrivateFolder(std::string folder) {
  if (runtimeFolder()) return true;
  if (folder.size() < 2 || folder.back() != '/') return false;
  folder.pop_back();  // "name/" would be looked up through a link standing at "name"
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

NamedLock::~NamedLock() { release(); }

// $XDG_RUNTIME_DIR is the user's own; without it the owner's private folder.
std::string NamedLock::folder() const {
  const char* runtime = runtimeFolder();
  return runtime ? std::string(runtime) + "/" : privateFolder_;
}

std::string NamedLock::pathFor(const std::string& name) const {
  return folder() + "quorvel-" + util::sha256Hex(name) + ".lock";
}

NamedLock::Result NamedLock::take(const std::string& name) {
  release();
  if (!isPrivateFolder(folder())) return Result::Failed;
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
