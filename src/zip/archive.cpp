/*
 * Lists and unpacks zip archives through minizip, from a file on disk or from bytes in memory.
 * forEach walks the central directory and turns each record into an Entry; scan builds on it,
 * refusing unwanted entries and collecting the rest with a checked relative path. read returns to
 * an entry by the directory position stored in it and streams the data to a sink. These methods
 * share one minizip handle with a single current position, so they must not run at the same time
 * on one Archive.
 */
#include "zip/archive.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>

#include "fs/file_utils.h"
#include "util/charset.h"

namespace zip::detail {
namespace {

constexpr uLong kUtf8NameFlag = 0x800;  // general purpose bit 11: name and comment are UTF-8
constexpr uLong kEncryptedFlag = 0x1;
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostMac = 19;
constexpr uLong kDosDirectory = 0x10;
constexpr uLong kModeTypeMask = 0170000;
constexpr uLong kModeDirectory = 0040000;
constexpr uLong kModeRegular = 0100000;
constexpr size_t kChunk = 64 * 1024;

// Archive bytes held in memory, read through minizip's I/O hooks.
struct MemoryStream {
  std::string_view bytes;
  uint64_t pos = 0;
};

// Refuses write modes, since the bytes are a read-only view.
voidpf memOpen(voidpf opaque, const void*, int mode) {
  if (mode & ZLIB_FILEFUNC_MODE_WRITE) return nullptr;
  auto* m = static_cast<MemoryStream*>(opaque);
  m->pos = 0;
  return m;
}

uLong memRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<MemoryStream*>(stream);
  // Zero at or past the end, so the subtraction cannot wrap; the caller then gets a short read, as
  // at the end of a file.
  const uint64_t left = m->pos < m->bytes.size() ? m->bytes.size() - m->pos : 0;
  const uLong n = static_cast<uLong>(std::min<uint64_t>(size, left));
  if (n > 0) std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return n;
}

uLong memWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T memTell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->pos; }

long memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<MemoryStream*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = m->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = m->bytes.size(); break;
    default: return -1;
  }
  // Compares by subtraction so that base + offset cannot overflow. With 100 bytes and base 90,
  // offset 10 passes (90 > 90 is false) and offset 20 fails (90 > 80). The first test keeps the
  // subtraction itself from wrapping.
  if (offset > m->bytes.size() || base > m->bytes.size() - offset) return -1;
  m->pos = base + offset;
  return 0;
}

// Nothing to free: the MemoryStream belongs to Archive::Impl.
int memClose(voidpf, voidpf) { return 0; }
int memError(voidpf, voidpf) { return 0; }

// The high byte of "version made by" names the system whose attribute format is used: 0x031E gives
// 3, Unix.
unsigned hostOf(const unz_file_info64& info) { return (info.version >> 8) & 0xFF; }

// Unix-style hosts store the file mode in the upper 16 bits of the external attributes; zero there
// means no mode was recorded.
bool keepsUnixMode(const unz_file_info64& info) {
  const unsigned host = hostOf(info);
  return (host == kHostUnix || host == kHostMac) && (info.external_fa >> 16) != 0;
}

}  // namespace

// Gives a relative path with "/" separators, or nothing for an absolute path, a drive letter or
// any ".." part, even a harmless one as in "a/../b". Empty and "." parts are dropped, so "./"
// gives an empty path, which is not a refusal.
std::optional<std::string> checkedEntryPath(std::string_view utf8Name) {
  std::string name(utf8Name);
  // Done before the checks so that "..\x" is split and refused just like "../x".
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.empty() && name.front() == '/') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return std::nullopt;
  }
  std::string path;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!path.empty()) path += '/';
    path += util::safeFileName(part);
  }
  return path;
}

struct Archive::Impl {
  unzFile file = nullptr;
  std::unique_ptr<MemoryStream> memory;
  // This body runs before the members are destroyed, so minizip closes its handle while the
  // MemoryStream still exists.
  ~Impl() {
    if (file) unzClose(file);
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;

std::unique_ptr<Archive> Archive::openFile(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  impl->file = unzOpen64(path.c_str());
  if (!impl->file) return nullptr;
  return std::unique_ptr<Archive>(new Archive(std::move(impl)));
}

// The bytes are viewed, not copied; the caller has to keep them alive and unchanged as long as the
// Archive.
std::unique_ptr<Archive> Archive::openMemory(std::string_view bytes) {
  auto impl = std::make_unique<Impl>();
  impl->memory = std::make_unique<MemoryStream>(MemoryStream{bytes, 0});
  zlib_filefunc64_def io{};
  io.zopen64_file = memOpen;
  io.zread_file = memRead;
  io.zwrite_file = memWrite;
  io.ztell64_file = memTell;
  io.zseek64_file = memSeek;
  io.zclose_file = memClose;
  io.zerror_file = memError;
  // Points to the heap object, whose address stays the same when impl is moved into the Archive.
  io.opaque = impl->memory.get();
  impl->file = unzOpen2_64("memory", &io);
  if (!impl->file) return nullptr;
  return std::unique_ptr<Archive>(new Archive(std::move(impl)));
}

// Returns true both at the end of the list and when visit stops the walk, so a visitor has to
// report its own reason. Reading another entry from inside visit would move the shared position
// and change where the walk goes on.
bool Archive::forEach(bool utf8Names, const std::function<bool(Entry&)>& visit, std::string& error) {
  unzFile f = impl_->file;
  int rc = unzGoToFirstFile(f);
  while (rc == UNZ_OK) {
    unz_file_info64 info{};
    // The first call only fetches the name's length, the second fills a buffer of that size.
    if (unzGetCurrentFileInfo64(f, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    std::string raw(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(f, &info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      break;
    }
    unz64_file_pos pos{};
    if (unzGetFilePos64(f, &pos) != UNZ_OK) break;

    Entry e;
    e.posInCentralDir = pos.pos_in_zip_directory;
    e.numFile = pos.num_of_file;
    e.name = (utf8Names || (info.flag & kUtf8NameFlag)) ? raw : util::gbToUtf8(raw);
    std::replace(e.name.begin(), e.name.end(), '\\', '/');
    e.size = info.uncompressed_size;
    e.encrypted = (info.flag & kEncryptedFlag) != 0;
    const uLong mode = keepsUnixMode(info) ? (info.external_fa >> 16) & kModeTypeMask : 0;
    // A trailing slash or a Unix directory mode marks a folder; the DOS attribute counts only when
    // no Unix mode was recorded.
    e.isDir = (!e.name.empty() && e.name.back() == '/') || mode == kModeDirectory ||
              (!keepsUnixMode(info) && (info.external_fa & kDosDirectory));
    // A symbolic link with mode 0120777 masks to 0120000, neither folder nor regular file, and so
    // is special.
    e.special = mode != 0 && mode != kModeDirectory && mode != kModeRegular;
    if (!visit(e)) return true;
    rc = unzGoToNextFile(f);
  }
  if (rc == UNZ_END_OF_LIST_OF_FILE) return true;
  error = "damaged archive directory";
  return false;
}

bool Archive::scan(bool utf8Names, const Limits& limits, std::vector<Entry>& entries, std::string& error) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(impl_->file, &global) != UNZ_OK) {
    error = "damaged archive directory";
    return false;
  }
  if (global.number_entry > limits.maxEntries) {
    error = "more than " + std::to_string(limits.maxEntries) + " entries";
    return false;
  }
  entries.clear();
  uint64_t total = 0;
  const bool ok = forEach(utf8Names, [&](Entry& e) {
    // Counts the entries actually met, as the total in the archive's end record need not agree
    // with them.
    if (entries.size() >= limits.maxEntries) {
      error = "more than " + std::to_string(limits.maxEntries) + " entries";
      return false;
    }
    if (e.encrypted) {
      error = "encrypted entry";
      return false;
    }
    if (e.special) {
      error = "link or special entry";
      return false;
    }
    std::optional<std::string> path = checkedEntryPath(e.name);
    if (!path) {
      error = "entry outside the target folder";
      return false;
    }
    // total never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and 70
    // used, an entry of 40 fails because 40 > 30.
    if (e.size > limits.maxTotalBytes - total) {
      error = "more than " + std::to_string(limits.maxTotalBytes) + " bytes in all";
      return false;
    }
    total += e.size;
    e.path = std::move(*path);
    entries.push_back(std::move(e));
    return true;
  }, error);
  // A refusal in the visitor still makes forEach return true, so error decides. It must therefore
  // be empty when scan is called.
  return ok && error.empty();
}

// Data reaches the sink in chunks before the checksum is known, so the caller must discard what it
// stored unless the result is Ok.
ReadResult Archive::read(const Entry& entry, uint64_t maxBytes,
                         const std::function<bool(const char*, size_t)>& sink, std::string& error) {
  unzFile f = impl_->file;
  unz64_file_pos pos{entry.posInCentralDir, entry.numFile};
  if (unzGoToFilePos64(f, &pos) != UNZ_OK) {
    error = "damaged archive directory";
    return ReadResult::Bad;
  }
  if (entry.encrypted) {
    error = "encrypted entry";
    return ReadResult::Bad;
  }
  if (entry.size > maxBytes) {
    error = "entry larger than " + std::to_string(maxBytes) + " bytes";
    return ReadResult::TooLarge;
  }
  if (unzOpenCurrentFile(f) != UNZ_OK) {
    error = "unsupported or damaged entry";
    return ReadResult::Bad;
  }
  std::string buffer(kChunk, '\0');
  uint64_t done = 0;
  ReadResult result = ReadResult::Ok;
  for (;;) {
    const int n = unzReadCurrentFile(f, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n == 0) break;
    if (n < 0) {
      error = "damaged entry data";
      result = ReadResult::Bad;
      break;
    }
    done += static_cast<uint64_t>(n);
    // minizip stops at the declared size; this holds should it ever not.
    if (done > maxBytes || done > entry.size) {
      error = "entry inflates beyond its declared size";
      result = ReadResult::TooLarge;
      break;
    }
    if (!sink(buffer.data(), static_cast<size_t>(n))) {
      error = "could not store the entry";
      result = ReadResult::Bad;
      break;
    }
  }
  // Closed after a failure too, to release the entry's state. minizip reports a checksum mismatch
  // here, and only when all declared bytes were read.
  const int closed = unzCloseCurrentFile(f);
  if (result == ReadResult::Ok && closed != UNZ_OK) {
    error = closed == UNZ_CRCERROR ? "entry checksum mismatch" : "damaged entry data";
    result = ReadResult::Bad;
  }
  // Catches data that ends early, which the checksum test does not cover: 80 bytes from an entry
  // declared as 100 is Bad.
  if (result == ReadResult::Ok && done != entry.size) {
    error = "entry shorter than declared";
    result = ReadResult::Bad;
  }
  return result;
}

}  // namespace zip::detail
