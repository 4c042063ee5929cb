/*
 * Provides path and folder helpers on UTF-8 text, and builds on them the layout of the
 * application's data folders. The root is chosen from the environment on first use and then kept;
 * initUserFolder must run before the getters for a user's folders give anything but an empty
 * string. The root, its error text and the user's paths are shared strings guarded by gMutex.
 * Getters copy them out under the lock and make folders after releasing it, except that
 * computeRoot creates the root while its caller holds the lock.
 */
#include "fs/paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "fs/file_utils.h"
#include "fs/path_text.h"
#include "log/log.h"
#include "platform/file/replace_file.h"
#include "text/utf.h"
#include "util/codec.h"

namespace stdfs = std::filesystem;

namespace util {
namespace {

bool isFolder(std::string_view path) {
  std::error_code ec;
  return stdfs::is_directory(stdfs::path(path), ec);
}

// One folder; a new one is made 0700 at once.
bool createOneDirectory(const std::string& path) {
  std::error_code ec;
  // False without an error means the name already exists, for instance because another process
  // made it since the caller looked. That is a success only if a folder stands there, and its mode
  // is left alone.
  if (!stdfs::create_directory(stdfs::path(path), ec)) return !ec && isFolder(path);
  stdfs::permissions(stdfs::path(path), stdfs::perms::owner_all, ec);
  return true;
}

}  // namespace

// The target is replaced whole and never written through: a symbolic link
// standing at its name is replaced itself, its target left alone.
bool copyReplacing(const std::string& source, const std::string& target, mode_t mode, std::string* error) {
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + source;
    return false;
  }
  platform::FileReplacer out(target, mode);
  char buffer[1 << 16];
  while (out.ok() && in) {
    in.read(buffer, sizeof buffer);
    // The last read sets eof together with a short count, so its bytes must be written before the
    // loop tests the stream again. A 70000-byte file arrives as 65536 and then 4464 bytes.
    if (in.gcount() > 0 && !out.write(buffer, static_cast<size_t>(in.gcount()))) break;
  }
  // The order matters: commit() is reached only once the source was read to its end, so a read
  // that breaks off never commits a partial copy.
  const bool done = !in.bad() && in.eof() && out.commit();
  if (!done && error) *error = out.error().empty() ? "cannot read " + source : out.error();
  return done;
}

std::string getFileName(std::string_view path) { return detail::fileName(path); }

std::string removeExtension(std::string_view path) { return detail::removeExtension(path); }

std::string getExtension(std::string_view path) { return detail::extension(path, false); }

std::string getParentPath(std::string_view path) {
  if (path.size() < 2) return std::string(path);
  // The last character is left out of the search, so a trailing separator isn't taken as the split
  // and "a/b/" gives "a". Text without an earlier separator comes back whole, which
  // createDirectories takes as the sign to stop climbing.
  const size_t sep = detail::lastSep(path.substr(0, path.size() - 1));
  return std::string(sep == std::string_view::npos ? path : path.substr(0, sep));
}

void removeTrailingSeparator(std::string& path) {
  if (path.size() > 1 && detail::isSep(path.back())) path.pop_back();
}

std::string normalizePath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  removeTrailingSeparator(out);
  return out;
}

bool isPathExist(std::string_view path) {
  std::error_code ec;
  // Normalised first, so "a\b\" is looked up as "a/b". Links are followed, so a dangling one
  // counts as missing.
  return stdfs::exists(stdfs::path(normalizePath(path)), ec);
}

bool isPathAccessible(std::string_view path) { return isPathExist(path); }

bool isNonEmptyFile(std::string_view path) {
  std::error_code ec;
  const stdfs::path p(path);
  // A failed file_size returns the largest value, which passes the "> 0" test, so ec has to be
  // checked after it.
  return stdfs::is_regular_file(p, ec) && stdfs::file_size(p, ec) > 0 && !ec;
}

bool createDirectories(std::string_view path) {
  std::string p(path);
  removeTrailingSeparator(p);
  if (p.empty()) return false;
  if (isFolder(p)) return true;
  // Missing parents are made first, one level per call: with only "/var" present, "/var/x/y" makes
  // "/var/x" and then "/var/x/y", both through createOneDirectory.
  const std::string parent = getParentPath(p);
  if (parent != p && !createDirectories(parent)) return false;
  return createOneDirectory(p);
}

std::string makeUniqueFolderPath(std::string_view path) {
  if (path.empty()) return {};
  std::string base(path);
  // A trailing separator is set aside so that the number joins the name: "a/b/" is followed by
  // "a/b[1]/". Without one, a free path comes back as given, while numbered ones end in "/".
  std::string ending = "/";
  if (detail::isSep(base.back())) {
    ending = base.back();
    base.pop_back();
  }
  const size_t sep = detail::lastSep(std::string_view(base));
  const std::string folder = sep == std::string::npos ? "" : base.substr(0, sep + 1);
  const std::string name = base.substr(folder.size());
  std::string candidate(path);
  for (int n = 1; isNameTaken(text::utf8ToUtf16(candidate)); ++n) {
    if (n > kMaxUniqueTries) {
      QLOG_ERROR("makeUniqueFolderPath %_ no free name", std::string(path));
      return {};
    }
    candidate = folder + detail::fitName(name, "[" + std::to_string(n) + "]", kMaxNameBytes) + ending;
  }
  return candidate;
}

bool copyFileStream(const std::string& source, const std::string& target) {
  return copyReplacing(source, target, platform::creationMode());
}

bool copyFile(const std::string& source, const std::string& target) { return copyFileStream(source, target); }

std::string getExePath() {
  std::error_code ec;
  std::string exe = stdfs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  // Linux adds this to the link text once the running file has been unlinked, as when an update
  // replaces it. Cutting it gives back the path the file had.
  constexpr std::string_view kReplaced = " (deleted)";
  if (exe.ends_with(kReplaced)) exe.erase(exe.size() - kReplaced.size());
  return exe;
}

std::string getExeDir() {
  // Worked out on the first call and kept for the life of the process, an empty result included.
  static const std::string dir = [] {
    const std::string exe = getExePath();
    return exe.empty() ? std::string() : stdfs::path(exe).parent_path().string() + "/";
  }();
  return dir;
}

std::u16string getExeDirW() {
  static const std::u16string dir = text::utf8ToUtf16(getExeDir());
  return dir;
}

int parseProductFileNumber(std::u16string_view path) {
  std::u16string name = removeExtensionW(getFileNameW(path));
  // The longer word must go first: taking "quorvelPro" out of "quorvelProADV12" would leave
  // "ADV12", which parses as 0 instead of 12.
  for (const std::u16string_view word : {u"quorvelProADV", u"quorvelPro"}) {
    for (size_t at; (at = name.find(word)) != std::u16string::npos;) name.erase(at, word.size());
  }
  size_t i = 0;
  while (i < name.size() && (name[i] == u' ' || (name[i] >= u'\t' && name[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < name.size() && (name[i] == u'+' || name[i] == u'-')) negative = name[i++] == u'-';
  long long value = 0;
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) {
    value = value * 10 + (name[i] - u'0');
    if (value > 2147483648LL) value = 2147483648LL;  // saturate instead of overflowing
  }
  if (negative) value = -value;
  // The loop holds the magnitude at 2147483648, one more than the largest int, so that -2147483648
  // can still be formed; a positive value is brought down by one here. Without digits after the
  // optional sign the result is 0.
  if (value > 2147483647LL) value = 2147483647LL;
  return static_cast<int>(value);
}

}  // namespace util

namespace UserDataPaths {
namespace {

// Guards the five strings below. It is not recursive, so code that holds it must call computeRoot
// and not getRootDir.
std::mutex gMutex;
std::string gRoot;
std::string gRootError;
std::string gUserFolder;
std::string gUserFolderName;
std::string gBackupDbPath;

const char* const kAvatarWords[] = {"p2p", "imgroup", "lsgroup", "dpgroup"};

std::string envFolder(const char* name) {
  const char* v = std::getenv(name);
  // An empty value fails this test as well, because its first character is the terminating zero,
  // so s.back() below has a character to read.
  if (!v || v[0] != '/') return {};  // relative locations are ignored, as XDG says
  std::string s(v);
  if (s.back() != '/') s += '/';
  return s;
}

// Accepts ids that can stand in a folder name unchanged. Dots and separators are refused, so an id
// such as "../x" is hashed by initUserFolder and can't lead out of the root.
bool isPlainId(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// Caller holds gMutex.
std::string computeRoot() {
  // While no root has been set, each call reads the environment again, so an earlier failure to
  // find or make one can still be overcome. Once it is set, changes to the variables have no
  // effect.
  if (!gRoot.empty()) return gRoot;
  std::string root = envFolder("QUORVEL_DATA_ROOT");
  if (root.empty()) {
    std::string base = envFolder("XDG_DATA_HOME");
    if (base.empty()) {
      const std::string home = envFolder("HOME");
      if (!home.empty() && util::isPathAccessible(home)) base = home + ".local/share/";
    }
    if (!base.empty()) root = base + "belmor/quorvel/";
  }
  if (root.empty()) {
    gRootError = "no data folder: set QUORVEL_DATA_ROOT, XDG_DATA_HOME or HOME to an absolute path";
    return {};
  }
  if (!util::createDirectories(root)) {
    gRootError = "cannot create the data folder " + root;
    return {};
  }
  std::error_code ec;
  // createDirectories sets the mode only on folders it makes, so a root that already existed is
  // narrowed to its owner here. A failure to do so is ignored.
  stdfs::permissions(root, stdfs::perms::owner_all, ec);
  gRoot = root;
  gRootError.clear();
  for (const char* sub : {"config", "logs", "cefcache", "file_receive", "dmp"}) {
    if (!util::createDirectories(root + sub)) {
      gRootError = "cannot create the data folder " + root + sub;
      return {};
    }
  }
  return root;
}

// A folder of the root, made on demand; "" without a root.
std::string rootFolder(const char* sub) {
  // getRootDir takes and releases gMutex itself, so the folder is made without the lock. The path
  // is returned whether or not making it succeeded.
  const std::string root = getRootDir();
  if (root.empty()) return {};
  const std::string dir = root + sub + "/";
  util::createDirectories(dir);
  return dir;
}

std::string userFolder() {
  std::lock_guard lock(gMutex);
  return gUserFolder;
}

// A folder below the user's, made on demand; "" before the first sign-in.
std::string userSub(const std::string& sub) {
  const std::string user = userFolder();
  if (user.empty()) return {};
  // sub is appended as it stands and needs its own trailing "/", because callers add further names
  // directly to the result.
  const std::string dir = user + sub;
  util::createDirectories(dir);
  return dir;
}

void restoreBackup(const std::string& backup, const std::string& db) {
  std::string error;
  if (!util::copyReplacing(backup, db, 0600, &error)) QLOG_ERROR("restore backup database fail:%_", error);
}

}  // namespace

std::string getRootDir() {
  std::lock_guard lock(gMutex);
  return computeRoot();
}

std::string rootError() {
  std::lock_guard lock(gMutex);
  return gRootError;
}

std::string getConfigDir() { return rootFolder("config"); }
std::string getLogDir() { return rootFolder("logs"); }
std::string getDmpDir() { return rootFolder("dmp"); }
std::string getLockDir() { return rootFolder("locks"); }
std::string getCefCacheDir() { return rootFolder("cefcache"); }
std::string getCefDebugLogPath() { return rootFolder("cefdebuglog"); }
std::string getFileReceiveDir() { return rootFolder("file_receive"); }

std::string getLegacyProductDir() {
  // Only builds the path: QUORVEL_DATA_ROOT plays no part, and nothing is created or checked for
  // existence.
  std::string base = envFolder("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = envFolder("HOME");
    if (!home.empty()) base = home + ".local/share/";
  }
  return base.empty() ? base : base + "Belmor/quorvelPro/";
}

std::string getGlobalConfigPath() {
  const std::string dir = getConfigDir();
  return dir.empty() ? dir : dir + "global.kx";
}

std::string getAccountConfigPath() {
  const std::string dir = getConfigDir();
  return dir.empty() ? dir : dir + "account.kx";
}

bool initUserFolder(std::string_view uniqid, int64_t uid) {
  // Has to come before the lock below, because getRootDir locks gMutex too.
  const std::string root = getRootDir();
  // The id "abc" with uid 42 gives "abc_42". An id that isPlainId refuses is replaced by its
  // SHA-256 in hex.
  const std::string name =
      (isPlainId(uniqid) ? std::string(uniqid) : util::sha256Hex(uniqid)) + "_" + std::to_string(uid);
  {
    std::lock_guard lock(gMutex);
    // Set before the folders are made, so the getters give this user's paths even if a folder
    // fails and the result is false. Without a root the two paths are emptied, so those of an
    // earlier user don't stay in use.
    gUserFolderName = name;
    gUserFolder = root.empty() ? "" : root + name + "/";
    gBackupDbPath = root.empty() ? "" : root + "bak/" + name + ".db";
  }
  if (root.empty()) return false;
  const std::string user = root + name + "/";
  bool ok = util::createDirectories(user) && util::createDirectories(user + "avatar/");
  for (const char* word : kAvatarWords) ok = ok && util::createDirectories(user + "avatar/" + word + "/");
  for (const std::string& dir : {root + "file_receive/", user + "temp/", user + "msg/", user + "msg/image/",
                                 user + "msg/record/"})
    ok = ok && util::createDirectories(dir);
  return ok;
}

std::string getUserFolderName() {
  std::lock_guard lock(gMutex);
  return gUserFolderName;
}

// Kinds 1 to 4 pick the words in order, so 3 reads index 2, "lsgroup"; other numbers fall back to
// "p2p".
std::string getAvatarKindName(int kind) { return kAvatarWords[kind >= 1 && kind <= 4 ? kind - 1 : 0]; }

std::string getAvatarDir() {
  const std::string user = userFolder();
  return user.empty() ? user : user + "avatar/";
}

std::string getAvatarKindDir(int kind) {
  // userSub makes "avatar/" only; the folder for the kind is made by initUserFolder.
  const std::string avatar = userSub("avatar/");
  return avatar.empty() ? avatar : avatar + getAvatarKindName(kind) + "/";
}

std::string getTempDir() { return userSub("temp/"); }
std::string getMsgDir() { return userSub("msg/"); }

std::string getBackupDbPath() {
  std::lock_guard lock(gMutex);
  return gBackupDbPath;
}

std::string getDbPath() {
  const std::string msg = getMsgDir();
  if (msg.empty()) return {};
  const std::string db = msg + "data.db";
  const std::string backup = getBackupDbPath();
  // The backup is copied only when the database is missing, so an existing one is not overwritten.
  // A failed restore is just logged, and the path is returned either way.
  if (!util::isPathExist(db) && util::isPathExist(backup)) restoreBackup(backup, db);
  return db;
}

std::string getImageDir() {
  const std::string msg = getMsgDir();
  return msg.empty() ? msg : msg + "image/";
}

std::string getRecordDir() {
  const std::string msg = getMsgDir();
  return msg.empty() ? msg : msg + "record/";
}

// safeFileName reduces sub to one component, so "a/b" gives the folder "b" and an empty text gives
// "_".
std::string getImageSubDir(std::string_view sub) { return userSub("msg/image/" + util::safeFileName(sub) + "/"); }

std::string getRecordSubDir(std::string_view sub) { return userSub("msg/record/" + util::safeFileName(sub) + "/"); }

}  // namespace UserDataPaths
