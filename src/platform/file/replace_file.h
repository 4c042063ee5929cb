#pragma once
// The one way a file is replaced: a temporary file made beside it (mkstemp,
// so two writers never share one), its mode set before the first byte, every
// write checked, flushed to the disk, renamed over the target and the folder
// flushed. A crash or a kill at any moment leaves the old file or the new one,
// never neither and never half of one. A symbolic link at the name is
// replaced itself; anything else that is not a regular file (a device, a
// pipe, a folder) is left alone and the replacement fails. Any thread; no
// state is shared.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The mode open() would give a new file: 0666 less the process's umask.
[[nodiscard]] mode_t creationMode();

// The streaming form: bytes go to the temporary file as they come; nothing
// replaces the target until commit(). Destroyed uncommitted (a failure, a
// stop), the temporary file is removed and the target stays as it was.
class FileReplacer {
 public:
  FileReplacer(std::string target, mode_t mode);
  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // False once anything failed; error() says what.
  [[nodiscard]] bool ok() const { return fd_ >= 0 && error_.empty(); }
  // A write that would make the file longer than maxBytes, or leave less
  // than keepFreeBytes free on its file system, fails instead (0: no bound).
  void limit(uint64_t maxBytes, uint64_t keepFreeBytes) { maxBytes_ = maxBytes, keepFree_ = keepFreeBytes; }
  // The reason limit() stopped a write; None when it did not.
  enum class Limit { None, TooLarge, DiskFull };
  [[nodiscard]] Limit stoppedBy() const { return stoppedBy_; }
  [[nodiscard]] bool write(const void* data, size_t size);
  [[nodiscard]] bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  // Flushes, renames over the target and flushes the folder; true when the
  // target now holds every byte written.
  [[nodiscard]] bool commit();
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  void fail(const char* step);
  [[nodiscard]] bool withinLimits(size_t size);

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
  uint64_t written_ = 0;
  uint64_t maxBytes_ = 0;
  uint64_t keepFree_ = 0;
  Limit stoppedBy_ = Limit::None;
  std::string error_;
};

// Removes the temporary files a replacement of `target` left when its
// process was killed ("<target>.XXXXXX", regular files only) once they are
// older than `age`: younger ones may belong to a save that is running.
void removeStaleTemporaries(const std::string& target, std::chrono::seconds age);

// Replaces path with bytes as above; false (with the reason in error when given) on any failure.
[[nodiscard]] bool replaceFile(const std::string& path, std::string_view bytes, mode_t mode,
                               std::string* error = nullptr);

}  // namespace platform
