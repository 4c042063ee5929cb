#pragma once
// Small helpers many windows and modules share: the crash-report writer's
// installation, writing a Base64 image to a file, the file-type icons of the
// pages, the file-information JSON of a chosen or dropped file, and the
// message-type names. Any thread unless said otherwise.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.h"

namespace util {

// Start-up thread, first thing: one crash report per process goes to the dump
// folder as "quorvelPC_2022_<build date>_<local time>.dmp".
void installCrashDumpWriter();

// Decodes the Base64 text (a data-URL prefix up to the first comma is dropped)
// and writes the bytes; false, logged, when the file cannot be opened.
bool writeBase64ImageToFile(const std::string& path, std::string_view base64);

// The pages' icon for a file extension (without the dot, case-sensitive).
[[nodiscard]] std::u16string getFileTypeIcon(std::u16string_view extension);

// {"name", "url", "isDownload", "progress", "ext", "size", "showName"} of a file or folder.
[[nodiscard]] TJson getFileInfoJson(std::u16string_view path);

// 1 "text" ... 12 "history"; any other type "text".
[[nodiscard]] std::string msgTypeName(int type);
// The first type of that name; 1 for an unknown name.
[[nodiscard]] int msgTypeFromName(std::string_view name);

}  // namespace util
