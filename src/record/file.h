#pragma once
// C stdio files owned by a handle, closed with their write errors seen.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

namespace kxrecord {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

inline File openFile(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode)); }

// Closes the file; false when something written did not reach it.
[[nodiscard]] inline bool closeFile(File file) { return std::fclose(file.release()) == 0; }

// Removes a half-written output; a device or pipe named as the output stays.
inline void removeOutput(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}

}  // namespace kxrecord
