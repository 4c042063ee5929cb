// Any bytes as an archive: reading never crashes, never reads past its caps,
// and no checked entry path can leave the folder it is joined to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zip/archive.h"

namespace {

void checkPath(const std::string& path) {
  if (!path.empty() && path.front() == '/') std::abort();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() ? !path.empty() : (part == ".." || part == ".")) std::abort();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto path = zip::detail::checkedEntryPath(bytes)) checkPath(*path);

  auto archive = zip::detail::Archive::openMemory(bytes);
  if (!archive) return 0;
  const zip::Limits limits{64, 1 << 20};
  for (const bool utf8 : {true, false}) {
    std::vector<zip::detail::Entry> entries;
    std::string error;
    if (!archive->scan(utf8, limits, entries, error)) continue;
    if (entries.size() > limits.maxEntries) std::abort();
    for (const auto& e : entries) {
      checkPath(e.path);
      uint64_t got = 0;
      (void)archive->read(e, limits.maxTotalBytes, [&](const char*, size_t n) {
        got += n;
        return true;
      }, error);
      if (got > limits.maxTotalBytes || got > e.size) std::abort();
    }
  }
  return 0;
}
