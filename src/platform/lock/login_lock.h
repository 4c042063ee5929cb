#pragma once
// A named lock held by one process at a time (the per-user login lock): an
// exclusive flock on a file in $XDG_RUNTIME_DIR (else a folder
// "quorvel-<uid>" of the temp folder, 0700 and the user's own, or the lock
// fails) whose name is the SHA-256 hex of the lock's name, never opened
// through a symbolic link. The kernel frees it when the holder dies. One
// thread at a time uses an instance.
#include <string>

namespace platform {

class NamedLock {
 public:
  enum class Result { Taken, HeldByOther, Failed };

  NamedLock() = default;
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Releases a lock held before, then tries to take `name` without waiting.
  [[nodiscard]] Result take(const std::string& name);
  void release();
  [[nodiscard]] bool held() const { return fd_ >= 0; }

  // The file that stands for `name`.
  [[nodiscard]] static std::string pathFor(const std::string& name);

 private:
  int fd_ = -1;
};

}  // namespace platform
