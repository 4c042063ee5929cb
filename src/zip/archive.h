#pragma once
// Private to the zip module and its fuzz target: the checked reading of an
// archive, shared by extraction and the in-memory entry read.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip.h"

namespace zip::detail {

// The entry name as a relative "/"-separated UTF-8 path whose every component
// passed util::safeFileName; "" for the archive's root ("./"). Nothing for a
// name that would leave the target: absolute, a drive letter, "..".
[[nodiscard]] std::optional<std::string> checkedEntryPath(std::string_view utf8Name);

struct Entry {
  uint64_t posInCentralDir = 0;
  uint64_t numFile = 0;
  std::string name;  // decoded, "\" already "/"
  std::string path;  // checkedEntryPath of name (only from scan)
  bool isDir = false;
  bool encrypted = false;
  bool special = false;  // a link, device or pipe by its Unix mode
  uint64_t size = 0;     // as the header declares it
};

enum class ReadResult { Ok, TooLarge, Bad };

class Archive {
 public:
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Nothing when the bytes are no zip archive. openMemory keeps a view: the
  // bytes must outlive the archive.
  [[nodiscard]] static std::unique_ptr<Archive> openFile(const std::string& path);
  [[nodiscard]] static std::unique_ptr<Archive> openMemory(std::string_view bytes);

  // Calls `visit` with every entry, its name decoded, in archive order; stops
  // early when visit answers false. False for a damaged directory.
  [[nodiscard]] bool forEach(bool utf8Names, const std::function<bool(Entry&)>& visit, std::string& error);
  // Every entry, checked against the rules and the limits; false with the reason
  // at the first that breaks one.
  [[nodiscard]] bool scan(bool utf8Names, const Limits& limits, std::vector<Entry>& entries, std::string& error);
  // Streams the entry's bytes into sink (which answers false to stop with
  // Bad), never more than maxBytes, and checks its checksum at the end.
  [[nodiscard]] ReadResult read(const Entry& entry, uint64_t maxBytes,
                                const std::function<bool(const char*, size_t)>& sink, std::string& error);

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zip::detail
