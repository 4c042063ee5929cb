/*
 * Decides which paths a page may act on. check and isClientFile resolve a path first, refuse it
 * when it lies in a private folder, and then look for it under the client's folders; check also
 * accepts what the user picked. safeToOpen is a separate test of file kind, permissions and
 * extension that does not consult the folders, so a caller that needs both answers has to ask
 * both.
 */
#include "pagefunc/local_files.h"

#include <filesystem>

#include "core/sys_config.h"
#include "fs/file_url.h"
#include "fs/paths.h"
#include "text/utf.h"

namespace {

std::string canonical(const std::string& path) {
  std::error_code error;
  // Only an existing path resolves; for a missing one the error is set and the empty result makes
  // the callers refuse it.
  const auto real = std::filesystem::canonical(path, error);
  return error ? std::string() : real.string();
}

bool inside(const std::string& real, const std::string& folder) {
  const std::string base = canonical(folder);
  if (base.empty()) return false;
  // The added slash keeps the match on whole folder names: "/data/img" covers "/data/img/a.png"
  // but neither "/data/img2/a.png" nor the folder itself.
  return real.compare(0, base.size() + 1, base + "/") == 0;
}

bool insideAny(const std::string& real, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders)
    if (!folder.empty() && inside(real, folder)) return true;
  return false;
}

// The settings, the database, the logs, the dumps and the browser's cookies:
// never a page's, even when a receive folder or the user's pick covers them.
bool isPrivate(const std::string& real) {
  const std::string root = UserDataPaths::getRootDir();
  if (root.empty()) return false;
  const std::string msg = UserDataPaths::getMsgDir();
  // The message folder is private except for pictures and recordings, which stay usable even when
  // their folders lie inside it.
  const bool database = !msg.empty() && inside(real, msg) &&
                        !insideAny(real, {UserDataPaths::getImageDir(), UserDataPaths::getRecordDir()});
  return database || insideAny(real, {UserDataPaths::getConfigDir(), UserDataPaths::getLogDir(),
                                      UserDataPaths::getDmpDir(), UserDataPaths::getCefCacheDir(),
                                      UserDataPaths::getLockDir(), root + "cefdebuglog/", root + "bak/"});
}

}  // namespace

std::vector<std::string> LocalFiles::clientFolders() {
  module::ISysConfigModule* settings = module::getSysConfigModule();
  return {UserDataPaths::getFileReceiveDir(), UserDataPaths::getTempDir(), UserDataPaths::getAvatarDir(),
          UserDataPaths::getImageDir(), UserDataPaths::getRecordDir(), text::utf16ToUtf8(settings->getReceiveDir()),
          text::utf16ToUtf8(settings->getDownloadDir())};
}

bool LocalFiles::isClientFile(const std::string& path) {
  const std::string real = canonical(path);
  return !real.empty() && !isPrivate(real) && insideAny(real, clientFolders());
}

std::string LocalFiles::check(const std::string& pathOrUrl) const {
  const std::string path = pathOrUrl.rfind("file:", 0) == 0 ? util::pathFromFileUrl(pathOrUrl) : pathOrUrl;
  if (path.empty() || path.front() != '/') return {};
  const std::string real = canonical(path);
  if (real.empty() || isPrivate(real)) return {};
  // Both spellings are looked up because allow stores a path as it was given: a link to a picked
  // file matches through its resolved form. The path is returned as the page named it, not
  // resolved.
  if (picked_.count(path) || picked_.count(real) || insideAny(real, clientFolders())) return path;
  return {};
}

bool LocalFiles::safeToOpen(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return false;
  const fs::file_status status = fs::status(real, error);
  // Folders have to be accepted before the permission test, as they normally carry execute bits
  // themselves.
  if (fs::is_directory(status)) return true;
  constexpr auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // One execute bit of any class is enough to refuse: mode 0644 passes, 0755 does not.
  if ((status.permissions() & exec) != fs::perms::none) return false;
  std::string ext = real.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext != ".desktop";
}
