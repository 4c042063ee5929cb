/*
 * Turns autostart on and off by rewriting or removing one desktop entry in the user's config
 * folder. enable(), and disable() where a system-wide entry has to be hidden, read the present
 * file, let withKeys() merge the owned keys into its text and give the result to replaceFile(),
 * which swaps in the whole file. Values must be escaped before the merge, since withKeys() writes
 * them as they come. No state is kept between calls; the path is worked out anew from the
 * environment.
 */
#include "platform/system/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fs/paths.h"

namespace autostart {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kEntryName = "quorvelPro.desktop";
constexpr const char* kGroup = "[Desktop Entry]";

// A relative value counts as unset, so the entry's place never depends on the working directory.
std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? std::string(v) : std::string();
}

// Writes through a temporary file of the same folder, flushed and renamed,
// so a crash leaves the old entry or the new one.
bool replaceFile(const std::string& path, const std::string& content) {
  const std::string folder = stdfs::path(path).parent_path().string();
  if (!util::createDirectories(folder + "/")) return false;
  // rename() cannot cross file systems, hence the target's own folder. mkstemp() replaces the X's
  // in place, so temp holds the real name afterwards.
  std::string temp = folder + "/.quorvelPro.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp() creates the file readable by its owner alone; the entry gets the usual mode of a
  // config file.
  bool ok = ::fchmod(fd, 0644) == 0;
  ok = ok && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // fsync() and close() stand left of the && so that they run even after a failed step: the
  // descriptor is closed either way, and an error reported this late still prevents the rename.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Escapes one Exec argument: quoted when it holds a reserved character, with
// '"', '`', '$' and '\' escaped inside the quotes.
std::string quoteArg(const std::string& arg) {
  static const std::string reserved = " \t\"'\\><~|&;$*?#()`";
  // An empty argument has to become "" in quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(reserved) == std::string::npos) return arg;
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The value as a desktop-entry string: "%" becomes field-code-free "%%", and
// the string escape doubles each backslash.
std::string entryString(const std::string& exec) {
  std::string out;
  for (const char c : exec) {
    // Runs on text that quoteArg() has already escaped: the argument a\b arrives as "a\\b" and
    // leaves as "a\\\\b", because a reader undoes the string escape first and the quoting second.
    if (c == '%') out += "%%";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// Sets the owned keys of the [Desktop Entry] group, keeping every other line.
std::string withKeys(const std::string& existing, const std::vector<std::pair<std::string, std::string>>& keys) {
  std::istringstream in(existing);
  std::string line, out;
  std::vector<bool> done(keys.size(), false);
  bool inGroup = false, sawGroup = false;
  // Writes the keys not met so far. It has to run before the next group's header is copied, or
  // they would land in that group.
  const auto flush = [&] {
    for (size_t i = 0; i < keys.size(); ++i)
      if (!done[i]) out += keys[i].first + "=" + keys[i].second + "\n", done[i] = true;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      if (inGroup) flush();
      inGroup = line == kGroup;
      sawGroup = sawGroup || inGroup;
      out += line + "\n";
      continue;
    }
    if (inGroup) {
      // The key ends at "=", a blank or a tab, so "Exec = x" is matched as Exec, while the
      // commented line "#Exec=x" yields "#Exec" and is kept.
      const std::string key = line.substr(0, line.find_first_of("= \t"));
      bool owned = false;
      for (size_t i = 0; i < keys.size(); ++i)
        if (key == keys[i].first) {
          owned = true;
          // The first occurrence is replaced where it stands; repeats of the key are dropped.
          if (!done[i]) out += keys[i].first + "=" + keys[i].second + "\n", done[i] = true;
        }
      if (owned) continue;
    }
    out += line + "\n";
  }
  // Empty input gets the header with Type and Name here, and the flush below adds the keys. That
  // flush also serves a group that runs to the end of the text.
  if (!sawGroup) out = std::string(kGroup) + "\nType=Application\nName=Quorvel\n" + out;
  flush();
  return out;
}

// A plain string value: only the backslash is escaped.
std::string tryExecValue(const std::string& program) {
  // TryExec holds a bare path, not a command line, so neither argument quotes nor "%%" belong in
  // it.
  std::string out;
  for (const char c : program) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool systemEntryExists() {
  const char* v = std::getenv("XDG_CONFIG_DIRS");
  const std::string dirs = v && *v ? v : "/etc/xdg";
  std::istringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':'))
    if (!dir.empty() && dir[0] == '/' && util::isPathExist(dir + "/autostart/" + kEntryName)) return true;
  return false;
}

}  // namespace

std::string userEntryPath() {
  std::string config = absoluteEnv("XDG_CONFIG_HOME");
  if (config.empty()) {
    const std::string home = absoluteEnv("HOME");
    if (home.empty()) return {};
    config = home + "/.config";
  }
  return config + "/autostart/" + kEntryName;
}

std::string execValue(const std::string& program, const std::vector<std::string>& args) {
  std::string exec = quoteArg(program);
  for (const std::string& arg : args) exec += " " + quoteArg(arg);
  // A line break would end the value early and turn the rest into a line of its own. The empty
  // result makes enable() give up before it touches the file.
  if (exec.find_first_of("\r\n") != std::string::npos) return {};
  return entryString(exec);
}

bool enable(const std::string& launcher) {
  const std::string path = userEntryPath();
  const std::string exec = execValue(launcher, {"-a"});
  if (path.empty() || exec.empty()) return false;
  const std::string existing = util::isPathExist(path) ? readFile(path) : std::string();
  // TryExec: an entry outliving an uninstalled program starts nothing.
  return replaceFile(path, withKeys(existing, {{"TryExec", tryExecValue(launcher)}, {"Exec", exec}, {"Hidden", "false"},
                                               {"X-GNOME-Autostart-enabled", "true"}}));
}

bool disable() {
  const std::string path = userEntryPath();
  if (path.empty()) return false;
  // A user entry overrides the system-wide one of the same name, so removing it here would let the
  // system's entry start the program again.
  if (systemEntryExists()) {
    const std::string existing = util::isPathExist(path) ? readFile(path) : std::string();
    return replaceFile(path, withKeys(existing, {{"Hidden", "true"}, {"X-GNOME-Autostart-enabled", "false"}}));
  }
  std::error_code ec;
  // Removing a missing file sets no error, so disabling twice still answers true.
  stdfs::remove(path, ec);
  return !ec;
}

}  // namespace autostart
