/*
 * Wraps std::filesystem and name cleaning for callers that hold UTF-16 text, converting paths to
 * UTF-8 before they reach the file system. Splitting and shortening rest on the shared helpers of
 * path_text.h, and the wide forms of safeFileName and joinSafe only convert and delegate.
 * File-system calls report through an error_code, which the functions turn into a plain answer,
 * often with a log line. They differ on symbolic links: isFileExistW and isDirectoryW look through
 * them, while isNameTaken and the copy functions test the link itself at the destination.
 */
#include "fs/file_utils.h"

#include <filesystem>
#include <system_error>

#include "fs/path_text.h"
#include "log/log.h"
#include "text/utf.h"

namespace util {
namespace {

namespace stdfs = std::filesystem;

stdfs::path toPath(std::u16string_view p) { return stdfs::path(text::utf16ToUtf8(p)); }
std::u16string toWide(const stdfs::path& p) { return text::utf8ToUtf16(p.native()); }
std::string utf8(std::u16string_view p) { return text::utf16ToUtf8(p); }

// Control characters, and the bidirectional controls that make a name show
// other than it is ("\u202Egpj.exe" shows as "exe.jpg").
bool isControl(char16_t c) {
  // Each value tested lies below the surrogate range, so looking at single UTF-16 units can't
  // damage a character stored as a pair.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// An extension longer than this is taken as part of the name when cutting.
constexpr size_t kMaxKeptExtensionBytes = 64;

// Is `inner` the folder `outer` or below it? Both are absolute and normalised.
bool isWithin(const stdfs::path& inner, const stdfs::path& outer) {
  // Compares whole components, not text, so "/a/bc" is not within "/a/b". Equal paths count as
  // within.
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the trailing "" of "a/b/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// True for an existing symbolic link at p (the link itself, not its target).
bool isSymlink(const stdfs::path& p) {
  // The error is dropped on purpose: a missing or unreadable entry has a status that is not a
  // link, so the answer is false.
  std::error_code ec;
  return stdfs::is_symlink(stdfs::symlink_status(p, ec));
}

}  // namespace

std::string safeFileName(std::string_view name) {
  const size_t sep = detail::lastSep(name);
  if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
  std::u16string wide = text::utf8ToUtf16(name);  // malformed bytes become U+FFFD
  for (char16_t& c : wide)
    if (isControl(c)) c = u'_';
  std::string out = text::utf16ToUtf8(wide);
  // Tested after the cut at the separator, because "dir/" leaves nothing and "x/.." leaves "..".
  if (out.empty() || out == "." || out == "..") return "_";
  if (out.size() <= kMaxNameBytes) return out;
  const size_t dot = out.rfind('.');
  // The extension is kept only if it is short enough and something stands before the dot. A
  // 300-byte stem with ".txt" is cut to 251 bytes, so that 251 + 4 = 255; with a longer extension
  // the name is cut as one piece below.
  if (dot != std::string::npos && dot > 0 && out.size() - dot <= kMaxKeptExtensionBytes)
    return detail::fitName(std::string_view(out).substr(0, dot), std::string_view(out).substr(dot), kMaxNameBytes);
  return std::string(detail::cutUtf8(out, kMaxNameBytes));
}

std::u16string safeFileNameW(std::u16string_view name) {
  // Goes through UTF-8 because kMaxNameBytes counts UTF-8 bytes, not UTF-16 units.
  return text::utf8ToUtf16(safeFileName(text::utf16ToUtf8(name)));
}

std::string joinSafe(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder gets no "/", since that would turn a relative name into one under the file
  // system's root.
  if (!out.empty() && out.back() != '/') out += '/';
  return out + safeFileName(name);
}

std::u16string joinSafeW(std::u16string_view folder, std::u16string_view name) {
  return text::utf8ToUtf16(joinSafe(text::utf16ToUtf8(folder), text::utf16ToUtf8(name)));
}

std::u16string getFileNameW(std::u16string_view path) { return detail::fileName(path); }

std::u16string getParentPathW(std::u16string_view path) {
  const size_t sep = detail::lastSep(path);
  // A trailing separator counts here, so "a/b/" gives "a/b"; getParentPath in paths.cpp gives "a"
  // for the same text.
  return sep == std::u16string_view::npos ? u"." : std::u16string(path.substr(0, sep));
}

std::u16string removeExtensionW(std::u16string_view path) { return detail::removeExtension(path); }

std::u16string getExtensionW(std::u16string_view path, bool withDot) { return detail::extension(path, withDot); }

bool isFileExistW(std::u16string_view path) {
  std::error_code ec;
  return stdfs::exists(toPath(path), ec);
}

bool isNameTaken(std::u16string_view path) {
  // "name/" would be looked up through a link standing at "name".
  while (path.size() > 1 && detail::isSep(path.back())) path.remove_suffix(1);
  std::error_code ec;
  const stdfs::file_status status = stdfs::symlink_status(toPath(path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return true;  // unknown: never hand it out
  return stdfs::exists(status);
}

bool isDirectoryW(std::u16string_view path) {
  std::error_code ec;
  return stdfs::is_directory(toPath(path), ec);
}

uint64_t getFileSizeW(std::u16string_view path) {
  std::error_code ec;
  const stdfs::path p = toPath(path);
  // This test follows links, so a link to a regular file reports the size of its target.
  if (!stdfs::is_regular_file(p, ec)) return 0;
  const uintmax_t size = stdfs::file_size(p, ec);
  return ec ? 0 : size;
}

uint64_t getFolderSize(std::u16string_view folder) {
  std::error_code ec;
  uint64_t total = 0;
  stdfs::recursive_directory_iterator it(toPath(folder), stdfs::directory_options::none, ec);
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const stdfs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (!stdfs::is_regular_file(st)) continue;  // folders, links and devices count 0
    // A failed file_size returns the largest value and spoils the sum, which does no harm because
    // the error path below returns 0 instead of total.
    total += it->file_size(ec);
    if (ec) break;
  }
  if (ec) {
    QLOG_ERROR("getFolderSize %_ fail:%_", utf8(folder), ec.message());
    return 0;
  }
  return total;
}

namespace {

std::vector<std::u16string> listFiles(std::u16string_view folder, const char* op,
                                      std::u16string_view wantedExt, bool filter) {
  std::vector<std::u16string> out;
  const stdfs::path dir = toPath(folder);
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) {
    QLOG_ERROR("Error: path[%_] does not exist or is not a directory", utf8(folder));
    return out;
  }
  stdfs::directory_iterator it(dir, ec);
  for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    // A separate error_code keeps one unreadable entry from ending the walk: that entry is
    // skipped, while an error in ec stops the loop and leaves the list found so far.
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    std::u16string path = toWide(it->path());
    // The flag is needed beside wantedExt, because filtering by an empty extension is a valid
    // request for files that have none. The comparison is case-sensitive, and "a.tar.gz" counts as
    // ".gz".
    if (filter && getExtensionW(getFileNameW(path), true) != wantedExt) continue;
    out.push_back(std::move(path));
  }
  if (ec) QLOG_ERROR("%_ %_ fail:%_", op, utf8(folder), ec.message());
  return out;
}

}  // namespace

std::vector<std::u16string> getFiles(std::u16string_view folder) { return listFiles(folder, "getFiles", {}, false); }

std::vector<std::u16string> getSpecifiedTypeFiles(std::u16string_view folder, std::u16string_view ext) {
  return listFiles(folder, "getSpecifiedTypeFiles", ext, true);
}

bool delFile(std::u16string_view path) {
  std::error_code ec;
  // The return value is ignored because remove answers false without an error when nothing was
  // there, which counts as success here.
  stdfs::remove(toPath(path), ec);
  if (ec) {
    QLOG_ERROR("delFile [%_] fail:%_", utf8(path), ec.message());
    return false;
  }
  return true;
}

void deleteDirectory(const std::string& path) {
  std::error_code ec;
  stdfs::remove_all(stdfs::path(path), ec);
  if (ec) QLOG_ERROR("deleteDirectory %_ fail:%_", path, ec.message());
}

bool copyFileTo(std::u16string_view from, std::u16string_view to) {
  std::error_code ec;
  const stdfs::path dest = toPath(to);
  // Looks at the entry itself, so a dangling link counts as existing too. Should a file appear
  // after this test, copy_file without options reports an error and doesn't overwrite it.
  if (stdfs::exists(stdfs::symlink_status(dest, ec))) return true;
  stdfs::copy_file(toPath(from), dest, ec);
  if (ec) {
    QLOG_ERROR("copyFileTo [%_->%_] fail:%_", utf8(from), utf8(to), ec.message());
    return false;
  }
  return true;
}

bool copyFolderTo(std::u16string_view from, std::u16string_view to) {
  std::error_code ec;
  const stdfs::path src = toPath(from);
  const stdfs::path dst = toPath(to);
  const auto fail = [&](std::string_view why) {
    QLOG_ERROR("copyFolderTo [%_->%_] fail%_", utf8(from), utf8(to), why);
    return false;
  };
  // The link itself is tested, so a source that is a symbolic link to a folder is refused.
  if (!stdfs::is_directory(stdfs::symlink_status(src, ec))) return fail(": not a folder");
  // A destination inside the source would be walked while it grows.
  const stdfs::path srcReal = stdfs::canonical(src, ec);
  // The destination may not exist yet, so only its existing leading part is resolved. Both paths
  // need resolving before isWithin compares them, or a link on the way could hide that one lies in
  // the other.
  const stdfs::path dstReal = ec ? stdfs::path() : stdfs::weakly_canonical(dst, ec);
  if (ec) return fail(":" + ec.message());
  if (isWithin(dstReal, srcReal)) return fail(": destination inside source");
  if (isSymlink(dst)) return fail(": destination is a link");
  if (!stdfs::is_directory(dst, ec)) {
    stdfs::create_directory(dst, ec);
    if (ec) return fail(":" + ec.message());
  }

  stdfs::recursive_directory_iterator it(src, stdfs::directory_options::none, ec);
  // A folder is visited before its contents, so its counterpart exists by the time its files are
  // copied. A failure on the way leaves what was already copied in place.
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    // With src "/s" and dst "/d", the entry "/s/a/b" goes to "/d/a/b".
    const stdfs::path target = dst / it->path().lexically_relative(src);
    const stdfs::file_status st = it->symlink_status(ec);
    if (ec) break;
    // An existing link at the target could lead the copy out of the destination.
    if (isSymlink(target)) return fail(": link in destination");
    if (stdfs::is_directory(st)) {
      stdfs::create_directory(target, ec);
    } else if (stdfs::is_regular_file(st)) {
      stdfs::copy_file(it->path(), target, stdfs::copy_options::overwrite_existing, ec);
    } else {
      return fail("");
    }
    if (ec) break;
  }
  if (ec) return fail(":" + ec.message());
  return true;
}

std::u16string getUniqueFileNameW(std::u16string_view path) {
  const size_t sep = detail::lastSep(path);
  const std::u16string_view folder = sep == std::u16string_view::npos ? u"" : path.substr(0, sep + 1);
  const std::string name = text::utf16ToUtf8(path.substr(folder.size()));
  const std::string stem = detail::removeExtension(std::string_view(name));
  const std::string ext = detail::extension(std::string_view(name), true);

  std::u16string candidate(folder);
  // The first candidate is fitted to the limit as well, so an overlong name comes back shortened
  // even when it is free.
  candidate += text::utf8ToUtf16(detail::fitName(stem, ext, kMaxNameBytes));
  for (int n = 1; isNameTaken(candidate); ++n) {
    // The candidates "[1]" to "[10000]" have all been tested when this is reached.
    if (n > kMaxUniqueTries) {
      QLOG_ERROR("getUniqueFileNameW %_ no free name", utf8(path));
      return {};
    }
    // The number belongs to the suffix, so shortening takes bytes from the stem only: "a.txt"
    // becomes "a[1].txt", and a 251-byte stem with ".txt" is cut to 248 bytes to make room for
    // "[1]".
    candidate = std::u16string(folder) +
                text::utf8ToUtf16(detail::fitName(stem, "[" + std::to_string(n) + "]" + ext, kMaxNameBytes));
  }
  return candidate;
}

std::u16string getFolderZipShowName(std::u16string_view name) {
  if (getExtensionW(name, false) != u"KXFolderzip") return std::u16string(name);
  // Two cuts are made: the first drops ".KXFolderzip", the second the part after the last dot that
  // remains. With no second dot the first cut stands alone.
  std::u16string_view shown = name.substr(0, name.rfind(u'.'));
  const size_t dot = shown.rfind(u'.');
  if (dot != std::u16string_view::npos) shown = shown.substr(0, dot);
  return std::u16string(shown);
}

}  // namespace util
