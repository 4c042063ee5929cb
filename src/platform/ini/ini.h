#pragma once
// A small INI reader and writer shared by every program ("setting.ini" beside
// the executables, the launcher's one in the config folder).
//
// Reading: section and key names compare case-insensitively (ASCII), blanks
// around names and values are dropped, one pair of matching quotes around a
// value is removed, lines starting with ";" or "#" are comments, the first
// occurrence of a section or key counts. A missing file reads as empty.
//
// Writing changes one value and keeps every other byte of the file, then
// replaces the file through a temporary file and a rename, so a crash leaves
// the old or the new file, never half of one. A new file is 0600.
//
// Any thread; two writers of the same file at once may lose one change.
#include <string>
#include <string_view>

namespace ini {

[[nodiscard]] std::string readString(const std::string& path, std::string_view section, std::string_view key,
                                     std::string_view fallback = {});
// The leading decimal digits (with an optional sign) of the value; fallback
// when the key is missing or holds no number.
[[nodiscard]] int readInt(const std::string& path, std::string_view section, std::string_view key, int fallback);

// False when the file cannot be written, or when section, key or value would
// break the line structure (a line break; "]" in a section; "=" in a key).
[[nodiscard]] bool writeString(const std::string& path, std::string_view section, std::string_view key,
                               std::string_view value);

}  // namespace ini
