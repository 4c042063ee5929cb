#pragma once
// The data root with its folders, the signed-in user's folder below it, and
// the narrow (UTF-8) path helpers the client uses for file names.
//
// The data root is $QUORVEL_DATA_ROOT when set, else $XDG_DATA_HOME (else
// ~/.local/share) + "belmor/quorvel/". Folders made here are 0700; folder
// paths end with "/". When no root can be made, every getter answers the empty
// text (never a folder of the working directory) and rootError() says why.
//
// Any thread may call; the root is first computed at start-up and the user
// state is replaced at each sign-in, both under a lock.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace UserDataPaths {

[[nodiscard]] std::string getRootDir();
// Why getRootDir() answered empty; empty when it did not.
[[nodiscard]] std::string rootError();

[[nodiscard]] std::string getConfigDir();
[[nodiscard]] std::string getGlobalConfigPath();
[[nodiscard]] std::string getAccountConfigPath();
[[nodiscard]] std::string getLogDir();
[[nodiscard]] std::string getDmpDir();
// Where named locks live when there is no $XDG_RUNTIME_DIR.
[[nodiscard]] std::string getLockDir();
[[nodiscard]] std::string getCefCacheDir();
[[nodiscard]] std::string getCefDebugLogPath();
[[nodiscard]] std::string getFileReceiveDir();
// Where the older product kept its local data: $XDG_DATA_HOME (else
// ~/.local/share) + "Belmor/quorvelPro/"; only read, never made. "" when
// neither variable gives an absolute folder.
[[nodiscard]] std::string getLegacyProductDir();

// Main thread, after each sign-in. The folder is "<uniqid>_<uid>/", with the
// uniqid replaced by its SHA-256 hex when it is not [A-Za-z0-9_-]{1,64}.
// Creates the user's folders; true when all of them exist afterwards.
[[nodiscard]] bool initUserFolder(std::string_view uniqid, int64_t uid);
[[nodiscard]] std::string getUserFolderName();

// The per-user getters answer "" before the first initUserFolder.
[[nodiscard]] std::string getAvatarDir();
// "p2p", "imgroup", "lsgroup", "dpgroup" for the kinds 1 to 4; "p2p" otherwise.
[[nodiscard]] std::string getAvatarKindName(int kind);
[[nodiscard]] std::string getAvatarKindDir(int kind);
[[nodiscard]] std::string getTempDir();
[[nodiscard]] std::string getMsgDir();
// The user's database. When it is missing and the backup "bak/<folder>.db"
// exists, the backup is restored first (temporary file, checked, renamed).
[[nodiscard]] std::string getDbPath();
[[nodiscard]] std::string getBackupDbPath();
[[nodiscard]] std::string getImageDir();
[[nodiscard]] std::string getImageSubDir(std::string_view sub);
[[nodiscard]] std::string getRecordDir();
[[nodiscard]] std::string getRecordSubDir(std::string_view sub);

}  // namespace UserDataPaths

namespace util {

// Pure text; "/" and "\" both separate.
[[nodiscard]] std::string getFileName(std::string_view path);     // one trailing separator dropped first
[[nodiscard]] std::string removeExtension(std::string_view path);
[[nodiscard]] std::string getExtension(std::string_view path);    // without the dot
[[nodiscard]] std::string getParentPath(std::string_view path);   // a trailing separator is ignored
[[nodiscard]] std::string normalizePath(std::string_view path);   // "\" -> "/", one trailing separator removed
void removeTrailingSeparator(std::string& path);                  // keeps a lone "/"

[[nodiscard]] bool isPathExist(std::string_view path);
[[nodiscard]] bool isPathAccessible(std::string_view path);
// An existing regular file whose size is above 0.
[[nodiscard]] bool isNonEmptyFile(std::string_view path);
// Makes the folder and its missing parents (each new one 0700).
bool createDirectories(std::string_view path);
// The path when free, else "base[n]/" (n from 1), the last component shortened
// to fit; empty after util::kMaxUniqueTries candidates or for an empty path.
[[nodiscard]] std::string makeUniqueFolderPath(std::string_view path);
// Byte copy that replaces the target whole (a crash leaves the old target or
// the new one, a symbolic link at the target's name is replaced, never written
// through); false when the source cannot be read or a write fails.
[[nodiscard]] bool copyFileStream(const std::string& source, const std::string& target);
[[nodiscard]] bool copyFile(const std::string& source, const std::string& target);
// The same with the new file's mode given; the reason of a failure in error.
[[nodiscard]] bool copyReplacing(const std::string& source, const std::string& target, mode_t mode,
                                 std::string* error = nullptr);

// The running program's file. One replaced while it runs (an update) reads
// "<path> (deleted)" from the kernel; the path itself names the new file.
[[nodiscard]] std::string getExePath();
// The running program's folder, ending with "/".
[[nodiscard]] std::string getExeDir();
[[nodiscard]] std::u16string getExeDirW();
// The number in an old installation's database file name: "quorvelPro123.db" gives 123.
[[nodiscard]] int parseProductFileNumber(std::u16string_view path);

}  // namespace util
