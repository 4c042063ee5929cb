/*
 * Answers a few questions about the system from small text files and passes web links to the
 * desktop's opener. A missing file or value gives an empty string or false. Nothing is cached, so
 * each answer reflects the files at the time of the call.
 */
#include "platform/system/system_queries.h"
#include "platform/system/autostart.h"

#include <cctype>
#include <fstream>

#include "fs/file_utils.h"
#include "fs/paths.h"
#include "platform/ini/ini.h"
#include "platform/process/process.h"

namespace util {
namespace {

constexpr std::string_view kDesktopEntry = "Desktop Entry";

std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// A value of an os-release line, without its quotes and backslash escapes.
std::string osReleaseValue(std::string_view v) {
  // Quotes go only as a matching pair; the size test keeps a lone quote from counting as both
  // ends.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash yields the character after it, and one at the very end is kept.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

}  // namespace

int getIEVersion() { return 11; }

std::string getWindowsProductName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("PRETTY_NAME=", 0) == 0) return osReleaseValue(trimmed(line.substr(12)));
    // The first file that opens decides, even when it lacks the key.
    return {};
  }
  return {};
}

bool isAutoRunEnabled() {
  const std::string file = autostart::userEntryPath();
  if (file.empty() || !isPathExist(file)) return false;
  // disable() may leave the file in place with Hidden set, so its existence alone proves nothing.
  if (ini::readString(file, kDesktopEntry, "Hidden") == "true") return false;
  return !ini::readString(file, kDesktopEntry, "Exec").empty();
}

bool openLinkInDefaultBrowser(std::string_view url) {
  const auto hasScheme = [url](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
  };
  if (!hasScheme("http://") && !hasScheme("https://")) return false;
  for (const unsigned char c : url)
    if (c < 0x20 || c == 0x7F) return false;
  return platform::openWithDesktop(std::string(url));
}

}  // namespace util
