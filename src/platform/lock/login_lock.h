#pragma once
// A named lock held by one process at a time (the per-user login lock): an
// exclusive flock on a file in $XDG_RUNTIME_DIR (else in the private folder
// the owner names, which must be 0700 and the user's own, or the lock fails)
// whose name is the SHA-256 hex of the lock's name, never opened through a
// symbolic link. The kernel frees it when the holder dies. One thread at a
// time uses an instance.
#include <string>
#include <utility>

namespace platform {

class NamedLock {
 public:
  enum class Result { Taken, HeldByOther, Failed };

  // privateFolder (ending with "/", made 0700 when missing): the lock folder
  // without $XDG_RUNTIME_DIR, a folder no other user can write to (a shared
  // temp folder would let another user plant the lock first).
  explicit NamedLock(std::string privateFolder) : privateFolder_(std::move(privateFolder)) {}
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Releases a lock held before, then tries to take `name` without waiting.
  [[nodiscard]] Result take(const std::string& name);
  void release();
  [[nodiscard]] bool held() const { return fd_ >= 0; }

  // The file that stands for `name`.
  [[nodiscard]] std::string pathFor(const std::string& name) const;

 private:
  [[nodiscard]] std::string folder() const;

  std::string privateFolder_;
  int fd_ = -1;
};

}  // namespace platform
