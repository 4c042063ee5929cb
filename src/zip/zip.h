#pragma once
// Folder archives for attachments and downloaded packages, over minizip.
//
// Archives made here are read by other clients of the same server, Windows
// ones included: entry names are UTF-8 (with the zip "language encoding" flag
// set) when the module is built with utf8Names, else GB18030. When reading,
// an entry that carries that flag is UTF-8 whatever the module was built with.
//
// Archives come from outside, so extraction trusts nothing in them: "\" counts
// as "/", absolute names, drive letters, ".." components, link entries and
// encrypted entries refuse the whole archive, every name component passes
// util::safeFileName, every written path is checked to stay inside the
// target, and the entry count and the total size are capped. Everything is
// extracted into a staging folder beside the target and moved into place only
// when every entry came out whole, so a failed archive leaves the target as it
// was.
//
// Paths are UTF-8 and folder paths may end with "/". Nothing here keeps state
// between calls; each object serves one thread at a time and may run long, so
// callers keep it off the UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zip {

struct Limits {
  // More entries than this, or more bytes in all once extracted, refuse the archive.
  uint64_t maxEntries = 8192;
  uint64_t maxTotalBytes = uint64_t{4} << 30;
};

// (bytes done, bytes in all). Runs on the thread that called ZipFolder or UnzipFolder.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

class CZipModule {
 public:
  CZipModule(Progress progress, bool utf8Names, Limits limits = {});

  // Packs the files and folders below `folder` (not the folder itself) into a
  // new archive at `archivePath`, replacing it only when the whole archive was
  // written. Symbolic links are not followed and not packed. A folder that a
  // receiver's limits would refuse is refused here.
  [[nodiscard]] bool ZipFolder(const std::string& folder, const std::string& archivePath);
  // Extracts every entry under its own (checked) name into `folder`, which is
  // made when missing; files of the same name in an existing folder are
  // replaced, nothing else there is touched.
  [[nodiscard]] bool UnzipFolder(const std::string& archivePath, const std::string& folder);

  // Why the last call answered false; English, no archive content beyond names.
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  Progress progress_;
  bool utf8Names_;
  Limits limits_;
  std::string error_;
};

enum class EntryStatus { Ok, NotFound, TooLarge, BadArchive };

struct EntryRead {
  EntryStatus status = EntryStatus::BadArchive;
  std::string data;   // the entry's bytes when status is Ok
  std::string error;  // why not, otherwise
};

// Reads the one entry whose name (after "\" becomes "/") equals `name` into
// memory, without extracting anything. An entry larger than maxBytes (by its
// header or by what it inflates to) answers TooLarge; a damaged entry (bad
// checksum, unknown method, encryption) or archive answers BadArchive.
[[nodiscard]] EntryRead readEntry(const std::string& archivePath, std::string_view name, uint64_t maxBytes,
                                  bool utf8Names = false);

}  // namespace zip
