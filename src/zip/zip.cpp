/*
 * Packs a folder into a zip and unpacks one, or pulls a single entry into memory, with minizip
 * doing the writing and detail::Archive the reading. Both folder operations build their result
 * under a random name beside the destination and move it into place only once it is complete.
 * Packing lists and measures the whole tree before it creates the archive; unpacking scans every
 * entry before it touches the disk. A failure's reason goes through a local fail helper into
 * error_, which both calls clear first.
 */
#include "zip/zip.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "fs/paths.h"
#include "log/log.h"
#include "util/charset.h"
#include "zip/archive.h"

namespace zip {
namespace fs = std::filesystem;
namespace {

constexpr uLong kUtf8NameFlag = 0x800;
constexpr uLong kDosDirectory = 0x10;
constexpr uLong kDosArchive = 0x20;
constexpr size_t kChunk = 256 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string randomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

fs::path folderPath(const std::string& folder) { return fs::path(util::normalizePath(folder)); }

// True when `path`, links resolved, lies inside `root` (already canonical).
bool staysInside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // The closing slash makes the prefix test stop at a component border: with root /d/x, the path
  // /d/xy becomes /d/xy/ and fails against /d/x/, while /d/x itself still passes.
  const std::string r = root.string() + "/";
  const std::string p = real.string() + "/";
  return p.compare(0, r.size(), r) == 0;
}

// A new empty folder beside `target`, removed again unless released.
class Staging {
 public:
  // The folder stands in the target's parent so that a plain rename can later move it: for /d/pack
  // it is /d/.pack.unzip- and sixteen hex digits. create_directory answers false for a name
  // already taken, so an existing folder is not adopted and another suffix is tried.
  bool make(const fs::path& target) {
    std::error_code ec;
    for (int i = 0; i < 16; ++i) {
      fs::path candidate = target.parent_path() / ("." + target.filename().string() + ".unzip-" + randomSuffix());
      if (fs::create_directory(candidate, ec)) {
        // staysInside compares against a canonical root, so links in the parent are resolved here
        // once.
        path_ = fs::canonical(candidate, ec);
        if (ec) path_ = candidate;
        return true;
      }
    }
    return false;
  }
  const fs::path& path() const { return path_; }
  // Runs on every way out of UnzipFolder. After a rename of the whole folder the path is gone and
  // there is nothing to remove; after a merge it clears the folders left behind; after a failure
  // it discards what was extracted.
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  fs::path path_;
};

// Moves what `from` holds into the existing folder `to`: folders are merged,
// files (and links standing in their way) replaced, so nothing of another
// name in `to` is touched.
bool mergeInto(const fs::path& from, const fs::path& to, const fs::path& root, std::string& error) {
  std::error_code ec;
  for (const fs::directory_entry& child : fs::directory_iterator(from, ec)) {
    const fs::path dest = to / child.path().filename();
    // symlink_status looks at the link and not at what it points to: a link to a folder is no
    // folder here, so a file replaces the link itself, and a folder meeting it is refused below.
    const fs::file_status destStatus = fs::symlink_status(dest, ec);
    const bool childIsDir = child.is_directory(ec) && !child.is_symlink(ec);
    if (fs::is_directory(destStatus)) {
      if (!childIsDir) {
        error = "a folder stands where a file goes: " + dest.filename().string();
        return false;
      }
      if (!staysInside(dest, root) || !mergeInto(child.path(), dest, root, error)) {
        if (error.empty()) error = "a folder leads outside the target";
        return false;
      }
      continue;
    }
    if (childIsDir && fs::exists(destStatus)) {
      error = "a file stands where a folder goes: " + dest.filename().string();
      return false;
    }
    fs::rename(child.path(), dest, ec);
    if (ec) {
      error = "could not move " + dest.filename().string() + " into place";
      return false;
    }
  }
  if (ec) {
    error = "could not list the staging folder";
    return false;
  }
  return true;
}

// Zip stamps hold local time without a zone. On an error info keeps the zeros it came with, and
// packing goes on.
void fillDate(const fs::path& path, zip_fileinfo& info) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return;
  const auto sys = std::chrono::file_clock::to_sys(written);
  const std::time_t t = std::chrono::system_clock::to_time_t(sys);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return;
  info.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
  // Zip dates begin in 1980, so earlier years are raised: tm_year 70 means 1970 and is stored as
  // 1980, while 124 gives 2024. The month needs no shift, as minizip counts from 0 too.
  info.tmz_date.tm_year = static_cast<uInt>(std::max(tm.tm_year + 1900, 1980));
}

struct Item {
  fs::path full;
  std::string name;  // relative, "/"-separated, UTF-8; folders end with "/"
  bool isDir = false;
  uint64_t size = 0;
};

}  // namespace

CZipModule::CZipModule(Progress progress, bool utf8Names, Limits limits)
    : progress_(std::move(progress)), utf8Names_(utf8Names), limits_(limits) {}

bool CZipModule::ZipFolder(const std::string& folder, const std::string& archivePath) {
  error_.clear();
  auto fail = [&](std::string why) {
    error_ = std::move(why);
    QLOG_ERROR("ZipFolder failed, %_.", error_);
    return false;
  };
  const fs::path root = folderPath(folder);
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return fail("not a folder");
  const fs::path archive(archivePath);
  const fs::path temp = archive.parent_path() / (archive.filename().string() + ".part-" + randomSuffix());
  const fs::path archiveReal = fs::weakly_canonical(archive, ec);

  std::vector<Item> items;
  uint64_t total = 0;
  size_t skipped = 0;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return fail("could not list the folder");
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail("could not list the folder");
    const fs::directory_entry& e = *it;
    const fs::file_status st = e.symlink_status(ec);
    if (fs::is_symlink(st) || (!fs::is_directory(st) && !fs::is_regular_file(st))) {
      ++skipped;
      continue;
    }
    // An archive left by an earlier run inside the folder must not be packed into its own
    // replacement.
    if (fs::weakly_canonical(e.path(), ec) == archiveReal) continue;
    Item item{e.path(), fs::relative(e.path(), root, ec).generic_string(), fs::is_directory(st), 0};
    if (item.isDir) {
      item.name += '/';
    } else {
      item.size = e.file_size(ec);
      total += item.size;
    }
    items.push_back(std::move(item));
  }
  if (skipped) QLOG_INFO("ZipFolder left out %_ links and special files.", skipped);
  // What a receiving client would refuse is refused before anything is sent.
  if (items.size() > limits_.maxEntries) return fail("more than " + std::to_string(limits_.maxEntries) + " entries");
  if (total > limits_.maxTotalBytes) return fail("more than " + std::to_string(limits_.maxTotalBytes) + " bytes");
  // A folder's name ends in a slash and is a prefix of the names below it, so "a/" sorts ahead of
  // "a/b.txt" and each folder precedes its contents; the order also no longer depends on the file
  // system.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

  zipFile zf = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return fail("could not create the archive");
  bool ok = true;
  uint64_t done = 0;
  std::string buffer(kChunk, '\0');
  for (const Item& item : items) {
    const std::string name = utf8Names_ ? item.name : util::utf8ToGb(item.name);
    zip_fileinfo info{};
    fillDate(item.full, info);
    info.external_fa = item.isDir ? kDosDirectory : kDosArchive;
    FilePtr in;
    if (!item.isDir) {
      in.reset(std::fopen(item.full.c_str(), "rb"));
      if (!in) {
        ok = fail("could not read " + item.name);
        break;
      }
    }
    // The plain format's size field has 32 bits and 0xFFFFFFFF is its zip64 marker, so a file of
    // exactly 4294967295 bytes needs the larger form as well. minizip has to know before the data
    // comes.
    const int zip64 = item.size >= 0xFFFFFFFFull ? 1 : 0;
    if (zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                item.isDir ? 0 : Z_DEFLATED, item.isDir ? 0 : Z_DEFAULT_COMPRESSION, 0,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                utf8Names_ ? kUtf8NameFlag : 0, zip64) != ZIP_OK) {
      ok = fail("could not add " + item.name);
      break;
    }
    // Folders have no file and skip the loop. A short read is the end or an error, which ferror
    // tells apart: 600 KiB come as 256, 256 and 88, while 512 KiB need a third read that gives 0.
    while (in) {
      const size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
      if (n > 0 && zipWriteInFileInZip(zf, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
        ok = fail("could not write the archive");
        break;
      }
      done += n;
      if (progress_ && n > 0) progress_(done, total);
      if (n < buffer.size()) {
        if (std::ferror(in.get())) ok = fail("could not read " + item.name);
        break;
      }
    }
    // The entry is closed even after a failure, and so is the archive below; testing ok keeps the
    // first reason from being overwritten.
    if (zipCloseFileInZip(zf) != ZIP_OK && ok) ok = fail("could not write the archive");
    if (!ok) break;
  }
  if (zipClose(zf, nullptr) != ZIP_OK && ok) ok = fail("could not finish the archive");
  if (ok) {
    fs::rename(temp, archive, ec);
    if (ec) ok = fail("could not move the archive into place");
  }
  if (!ok) fs::remove(temp, ec);
  return ok;
}

bool CZipModule::UnzipFolder(const std::string& archivePath, const std::string& folder) {
  error_.clear();
  auto fail = [&](std::string why) {
    error_ = std::move(why);
    QLOG_ERROR("UnzipFolder failed, %_.", error_);
    return false;
  };
  auto archive = detail::Archive::openFile(archivePath);
  if (!archive) return fail("not a zip archive");
  std::vector<detail::Entry> entries;
  std::string why;
  if (!archive->scan(utf8Names_, limits_, entries, why)) return fail(why);

  const fs::path target = folderPath(folder);
  std::error_code ec;
  if (target.empty() || target.filename().empty()) return fail("no target folder");
  if (!util::createDirectories(target.parent_path().string())) return fail("could not make the target's parent");
  // The link itself is examined, so a target that is a link to a folder is refused. The answer is
  // kept and decides below between rename and merge.
  const fs::file_status targetStatus = fs::symlink_status(target, ec);
  if (fs::exists(targetStatus) && !fs::is_directory(targetStatus)) return fail("the target is not a folder");

  Staging staging;
  if (!staging.make(target)) return fail("could not make a staging folder");
  const fs::path& root = staging.path();

  uint64_t total = 0;
  for (const detail::Entry& e : entries) total += e.size;
  uint64_t done = 0;
  for (const detail::Entry& e : entries) {
    if (e.path.empty()) continue;
    const fs::path out = root / e.path;
    const fs::path dir = e.isDir ? out : out.parent_path();
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec) || !staysInside(dir, root)) return fail("could not make the folder of " + e.path);
    if (e.isDir) continue;
    const fs::file_status st = fs::symlink_status(out, ec);
    if (fs::is_directory(st)) return fail("a folder stands where a file goes: " + e.path);
    if (fs::exists(st)) fs::remove(out, ec);  // a repeated name: the later entry wins
    // "x": a fresh file, never through a link that might stand in its place.
    FilePtr file(std::fopen(out.c_str(), "wbx"));
    if (!file) return fail("could not create " + e.path);
    // done counts the bytes really written, not the declared ones. With a limit of 4 GiB and 3 GiB
    // written, this entry may give at most 1 GiB; as read keeps to that, done can't pass the limit
    // and the subtraction can't wrap.
    const detail::ReadResult r = archive->read(e, limits_.maxTotalBytes - done, [&](const char* data, size_t n) {
      if (std::fwrite(data, 1, n, file.get()) != n) return false;
      done += n;
      if (progress_) progress_(done, total);
      return true;
    }, why);
    if (r != detail::ReadResult::Ok) return fail(e.path + ": " + why);
    // Buffered bytes may reach the disk only now, so a full disk can first show here. release
    // keeps the closer from closing the file a second time.
    if (std::fclose(file.release()) != 0) return fail("could not write " + e.path);
  }

  if (!fs::exists(targetStatus)) {
    fs::rename(root, target, ec);
    if (ec) return fail("could not move the folder into place");
    return true;
  }
  const fs::path targetReal = fs::canonical(target, ec);
  if (ec) return fail("the target folder is not reachable");
  if (!mergeInto(root, targetReal, targetReal, why)) return fail(why);
  return true;
}

EntryRead readEntry(const std::string& archivePath, std::string_view name, uint64_t maxBytes, bool utf8Names) {
  EntryRead result;
  auto archive = detail::Archive::openFile(archivePath);
  if (!archive) {
    result.error = "not a zip archive";
    return result;
  }
  std::string wanted(name);
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  std::optional<detail::Entry> found;
  std::string why;
  if (!archive->forEach(utf8Names, [&](detail::Entry& e) {
        // true goes on to the next entry. The first match ends the walk, so of a repeated name the
        // first is read here, while UnzipFolder keeps the last.
        if (e.name != wanted || e.isDir || e.special) return true;
        found = std::move(e);
        return false;
      }, why)) {
    result.error = why;
    return result;
  }
  if (!found) {
    result.status = EntryStatus::NotFound;
    result.error = "no such entry";
    return result;
  }
  const detail::ReadResult r = archive->read(*found, maxBytes, [&](const char* data, size_t n) {
    result.data.append(data, n);
    return true;
  }, why);
  if (r == detail::ReadResult::Ok) {
    result.status = EntryStatus::Ok;
    return result;
  }
  result.status = r == detail::ReadResult::TooLarge ? EntryStatus::TooLarge : EntryStatus::BadArchive;
  // Bytes arrive before the checksum is known, so what was gathered must go.
  result.data.clear();
  result.error = why;
  return result;
}

}  // namespace zip
