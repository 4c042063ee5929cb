#include "platform/system/system_queries.h"
#include "platform/system/autostart.h"

#include <cctype>
#include <optional>
#include <cstdlib>
#include <fstream>

#include "fs/file_utils.h"
#include "fs/paths.h"
#include "log/log.h"
#include "platform/ini/ini.h"
#include "platform/process/process.h"

namespace util {
namespace {

// Values can hold no line break, so this never collides with a stored value.
constexpr std::string_view kMissing = "\n";
constexpr std::string_view kDesktopEntry = "Desktop Entry";

std::string absoluteEnvFolder(const char* name, const char* homeFallback) {
  const char* v = std::getenv(name);
  std::string dir;
  if (v && v[0] == '/') {
    dir = v;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    dir = std::string(home) + "/" + homeFallback;
  }
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// The folders that hold desktop entries, most personal first.
std::vector<std::string> applicationFolders() {
  std::vector<std::string> out;
  if (std::string home = absoluteEnvFolder("XDG_DATA_HOME", ".local/share"); !home.empty())
    out.push_back(home + "applications/");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const size_t colon = list.find(':');
    std::string dir(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;
    if (dir.back() != '/') dir += '/';
    out.push_back(dir + "applications/");
  }
  return out;
}

// The program of an Exec line: its first word, or the quoted text when it
// starts with a quotation mark.
std::string programOfExec(std::string_view exec) {
  if (!exec.empty() && exec[0] == '"') {
    const size_t close = exec.find('"', 1);
    return close == std::string_view::npos ? std::string() : std::string(exec.substr(1, close - 1));
  }
  return std::string(exec.substr(0, exec.find_first_of(" \t")));
}

// A value of an os-release line, without its quotes and backslash escapes.
std::string osReleaseValue(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

const char* rootName(RegRoot root) {
  switch (root) {
    case RegRoot::CurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegRoot::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

}  // namespace

std::string GetRegValue(RegRoot root, std::string_view subKey, std::string_view valueName) {
  const std::string config = UserDataPaths::getConfigDir();
  const std::string section = std::string(rootName(root)) + "\\" + std::string(subKey);
  const std::string name = valueName.empty() ? "@" : std::string(valueName);
  const std::string value = config.empty() ? std::string(kMissing) : ini::readString(config + "registry.ini", section, name, kMissing);
  if (value == kMissing) {
    QLOG_ERROR("query reg key fail: %_.", section + "\\" + name);
    return {};
  }
  return value;
}

std::string getDefaultBrowserCommand() {
  const std::optional<std::string> reply = platform::runForOutput("xdg-settings", {"get", "default-web-browser"});
  const std::string desktopId = reply ? trimmed(*reply) : std::string();
  if (desktopId.empty() || safeFileName(desktopId) != desktopId || getExtension(desktopId) != "desktop") {
    QLOG_ERROR("no default web browser");
    return getIEPath();
  }
  for (const std::string& folder : applicationFolders()) {
    const std::string file = folder + desktopId;
    if (!isPathExist(file)) continue;
    const std::string program = programOfExec(ini::readString(file, kDesktopEntry, "Exec"));
    return program.empty() ? getIEPath() : program;
  }
  return getIEPath();
}

std::string getIEPath() { return {}; }

int getIEVersion() { return 11; }

std::string getWindowsProductName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("PRETTY_NAME=", 0) == 0) return osReleaseValue(trimmed(line.substr(12)));
    return {};
  }
  return {};
}

bool isAutoRunEnabled() {
  const std::string file = autostart::userEntryPath();
  if (file.empty() || !isPathExist(file)) return false;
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
