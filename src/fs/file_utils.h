#pragma once
// File and folder operations on wide (UTF-16) paths, and the one gate every
// name from outside passes before it meets a folder. "/" and "\" both count as
// separators when a path is split; nothing here keeps state, so any thread may
// call. Failures are logged and answered as a value; nothing throws.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// Reduces a name from outside (a peer, the server, a page, an archive entry)
// to one path component: the text after the last "/" or "\", control
// characters and bidirectional controls replaced by "_", malformed UTF-8
// replaced, never "", "." or ".."
// (those become "_"), at most kMaxNameBytes bytes with the extension kept and
// never cut inside a UTF-8 sequence.
inline constexpr size_t kMaxNameBytes = 255;
[[nodiscard]] std::string safeFileName(std::string_view name);
[[nodiscard]] std::u16string safeFileNameW(std::u16string_view name);
// folder (given a trailing "/" when it lacks one) + safeFileName(name): the
// result always lies directly inside folder.
[[nodiscard]] std::string joinSafe(std::string_view folder, std::string_view name);
[[nodiscard]] std::u16string joinSafeW(std::u16string_view folder, std::u16string_view name);

// Path parts: pure text, the file system is not touched.
// The last component; one trailing separator is dropped first, so "a/b/" gives "b".
[[nodiscard]] std::u16string getFileNameW(std::u16string_view path);
// The text before the last separator; "." when there is none.
[[nodiscard]] std::u16string getParentPathW(std::u16string_view path);
// The path cut before the last "." that follows the last separator.
[[nodiscard]] std::u16string removeExtensionW(std::u16string_view path);
// The text after that ".", with the dot when withDot; empty when there is none.
[[nodiscard]] std::u16string getExtensionW(std::u16string_view path, bool withDot);

// File system.
[[nodiscard]] bool isFileExistW(std::u16string_view path);
[[nodiscard]] bool isDirectoryW(std::u16string_view path);
// True when anything stands at the path, a dangling symbolic link included
// (a new file made there would be written through the link).
[[nodiscard]] bool isNameTaken(std::u16string_view path);
// Size of an existing regular file; 0 for anything else.
[[nodiscard]] uint64_t getFileSizeW(std::u16string_view path);
// Sum of the regular files' sizes in the tree. Symbolic links are not
// followed and count 0; any error gives 0 and one log line.
[[nodiscard]] uint64_t getFolderSize(std::u16string_view folder);
// Full paths of the regular files directly in folder (not recursive).
[[nodiscard]] std::vector<std::u16string> getFiles(std::u16string_view folder);
// The same, keeping files whose extension with its dot equals ext exactly.
[[nodiscard]] std::vector<std::u16string> getSpecifiedTypeFiles(std::u16string_view folder,
                                                                std::u16string_view ext);
// Deletes one file or empty folder; true when gone afterwards.
bool delFile(std::u16string_view path);
// Deletes a whole tree (symbolic links themselves, never their targets).
void deleteDirectory(const std::string& path);
// True without copying when `to` exists; else copies.
bool copyFileTo(std::u16string_view from, std::u16string_view to);
// Copies a tree into `to` (made one level deep when missing), overwriting
// files. Stops with false at an entry that is neither a folder nor a regular
// file (symbolic links included), at any file-system error, and when `to`
// lies inside `from`.
[[nodiscard]] bool copyFolderTo(std::u16string_view from, std::u16string_view to);
// The path itself when free (see isNameTaken), else the first free "stem[n].ext" (n from 1),
// the stem shortened so the name fits kMaxNameBytes. Gives up with an empty
// text after kMaxUniqueTries candidates.
inline constexpr int kMaxUniqueTries = 10000;
[[nodiscard]] std::u16string getUniqueFileNameW(std::u16string_view path);
// "name.20240102030405_utf8.KXFolderzip" shows as "name"; other names unchanged.
[[nodiscard]] std::u16string getFolderZipShowName(std::u16string_view name);

}  // namespace util
