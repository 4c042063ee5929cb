/*
 * Writes the new content under a temporary name in the target's folder and renames it into place,
 * which is atomic only within one file system. FileReplacer opens that file when constructed,
 * checks the limits before each write, and commit() flushes, closes and renames in that order. The
 * first failure is kept and makes later writes and the commit refuse; the destructor then removes
 * the temporary file.
 */
#include "platform/file/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

mode_t creationMode() {
  // Reading the umask through umask() would change it for every thread for a moment.
  std::ifstream status("/proc/self/status");
  std::string line;
  // The value is octal: "0022" gives 0666 & ~0022 = 0644.
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 0644;
}

FileReplacer::FileReplacer(std::string target, mode_t mode) : target_(std::move(target)) {
  // A device, a pipe or a folder standing at the name is never replaced by a file.
  struct stat st{};
  // Uses lstat so that a symbolic link is judged itself and not by what it points to. A name that
  // does not exist yet passes.
  if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    errno = EEXIST;
    fail("not a regular file");
    return;
  }
  temp_ = target_ + ".XXXXXX";
  // Puts the real name into temp_ in place; on failure it is cleared so the destructor unlinks
  // nothing.
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    temp_.clear();
    fail("create temporary file");
    return;
  }
  if (::fchmod(fd_, mode) != 0) fail("set mode");
}

FileReplacer::~FileReplacer() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void FileReplacer::fail(const char* step) {
  if (error_.empty()) error_ = std::string(step) + " for " + target_ + ": " + std::strerror(errno);
}

bool FileReplacer::withinLimits(size_t size) {
  // Subtracts instead of adding so the sum cannot wrap: with a maximum of 100, 60 written and 50
  // more, 60 > 50 stops the write. Testing size first keeps the subtraction from going below zero.
  if (maxBytes_ != 0 && (size > maxBytes_ || written_ > maxBytes_ - size)) {
    stoppedBy_ = Limit::TooLarge;
    errno = EFBIG;
    fail("size limit");
    return false;
  }
  struct statvfs disk{};
  if (keepFree_ != 0 && ::fstatvfs(fd_, &disk) == 0 &&
      static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < keepFree_ + size) {
    stoppedBy_ = Limit::DiskFull;
    errno = ENOSPC;
    fail("free space reserve");
    return false;
  }
  written_ += size;
  return true;
}

bool FileReplacer::write(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  if (!ok() || !withinLimits(size)) return false;
  while (ok() && size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, and fail() puts errno into the message.
      if (n == 0) errno = EIO;
      fail("write");
      break;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return ok();
}

bool FileReplacer::commit() {
  if (!ok()) return false;
  if (::fsync(fd_) != 0) fail("flush");
  const int closed = ::close(fd_);
  // Cleared whatever close() returned, so the destructor cannot close a reused number; ok() is
  // false from here on.
  fd_ = -1;
  if (closed != 0) fail("close");
  if (!error_.empty()) return false;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    fail("rename");
    return false;
  }
  committed_ = true;
  // The rename itself reaches the disk only with the folder.
  const int folder = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

bool replaceFile(const std::string& path, std::string_view bytes, mode_t mode, std::string* error) {
  FileReplacer file(path, mode);
  const bool done = file.write(bytes) && file.commit();
  if (!done && error) *error = file.error();
  return done;
}

void removeStaleTemporaries(const std::string& target, std::chrono::seconds age) {
  namespace fs = std::filesystem;
  const fs::path path(target);
  const std::string prefix = path.filename().string() + ".";
  const auto before = fs::file_time_type::clock::now() - age;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // Six is the length of the suffix mkostemp fills in: for "a.ini" a match has 6 + 6 = 12
    // characters.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code entryError;
    if (!entry.is_regular_file(entryError) || entry.is_symlink(entryError)) continue;
    if (entry.last_write_time(entryError) < before && !entryError) fs::remove(entry.path(), entryError);
  }
}

}  // namespace platform
