/*
 * Runs the launch sequence and holds its small helpers. runLauncher opens the log, starts
 * quorvelAuth if the stored level differs, loads or converts the global settings, and then starts
 * the client through the host. Only that last step decides the exit code: 0 means the client was
 * started, 1 that it was missing or could not be started.
 */
#include "launcher/launcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/paths.h"
#include "platform/ini/ini.h"
#include "zellog/zellog.h"

namespace LauncherPaths {

std::string getExeDir() { return util::getExeDir(); }
std::string getDataRoot() { return UserDataPaths::getRootDir(); }
std::string getConfigDir() { return UserDataPaths::getConfigDir(); }
std::string getLogDir() { return UserDataPaths::getLogDir(); }
std::string getSettingIniPath() {
  const std::string dir = getConfigDir();
  // An empty folder stays empty, so callers can tell that there is no data root; appending the
  // name would give a path in the working folder.
  return dir.empty() ? dir : dir + "setting.ini";
}
std::string getGlobalConfigPath() { return UserDataPaths::getGlobalConfigPath(); }
std::string getFileReceiveDir() { return UserDataPaths::getFileReceiveDir(); }
std::string getLegacyProductDir() { return UserDataPaths::getLegacyProductDir(); }

}  // namespace LauncherPaths

namespace {

// Compared as text with the level stored in the user's settings. Changing it makes each user's
// next launch run quorvelAuth again, for example when "4" is stored.
constexpr const char* kAuthLevel = "5";
constexpr const char* kCaption = "温馨提醒";
// The switch the autostart entry starts the launcher with.
const std::string kAutostartSwitch = "-a";

}  // namespace

void LauncherArgs::collect(int argc, const char* const* argv) {
  // Cleared so that a second call replaces the list instead of extending it.
  args_.clear();
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

// Fit for reading only, since argument borders are lost: "a b" and "c" give "a b c". The client is
// therefore started with the list itself.
std::string LauncherArgs::join() const {
  std::string out;
  for (const std::string& arg : args_) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

bool checkAndSetAuthVersion(const std::string& value) {
  const std::string ini = LauncherPaths::getSettingIniPath();
  if (ini.empty()) return true;  // no data root: nothing can be marked, so nothing is started
  // A missing entry reads as "0", which differs from the launcher's level, so a first run takes
  // the writing path.
  if (ini::readString(ini, "Setting", "AuthVersion", "0") == value) return true;
  (void)ini::writeString(ini, "Setting", "AuthVersion", value);
  return false;
}

std::string getSystemErrorText(int code) {
  char buf[260];
  errno = 0;
  // This form of strerror_r returns the text and need not use buf, so only the returned pointer is
  // read. A code without a text of its own comes back as "Unknown error 9999", which the prefix
  // test turns into "unKnown：9999".
  const char* text = ::strerror_r(code, buf, sizeof buf);
  if (text && *text && std::strncmp(text, "Unknown error", 13) != 0) return text;
  return "unKnown：" + std::to_string(code);
}

int runLauncher(int argc, const char* const* argv, LauncherHost& host) {
  ZelUtil::startLogging();
  ZelUtil::createAppLogger();
  ZelUtil::configureAppLogger();
  // The folder is set before the first log line below is written.
  ZelUtil::setAppLogFolder(LauncherPaths::getLogDir());
  LauncherArgs args;
  args.collect(argc, argv);
  ZEL_LOG("Quorvel启动程序开始启动");
  ZEL_LOG("启动参数：%s", args.join().c_str());

  const std::string dir = LauncherPaths::getExeDir();
  if (!checkAndSetAuthVersion(kAuthLevel)) (void)host.start(dir + "quorvelAuth", {"-fr"});

  const std::string global = LauncherPaths::getGlobalConfigPath();
  if (!global.empty()) {
    ZEL_LOG("读取配置文件：%s", global.c_str());
    if (util::isPathExist(global)) {
      CBoostSerializer(global).Load();
    } else {
      ZEL_LOG("配置文件不存在");
      // Conversion is tried only while the global file is missing, so existing settings are not
      // replaced by old ones.
      if (const std::string old = findSettingFile(); !old.empty()) convertOldSettings(old, global);
    }
  }

  const std::string client = dir + "quorvel";
  int status = 0;
  if (!util::isPathExist(client)) {
    // The user's autostart entry outlives an uninstalled program: at session
    // start that is no error worth a box.
    if (std::ranges::count(args.args(), kAutostartSwitch) > 0) ZEL_LOG("%s not found", client.c_str());
    else host.messageBox(client + " not found", kCaption);
    status = 1;
  } else {
    ZEL_LOG("开始启动：%s %s", client.c_str(), args.join().c_str());
    if (host.start(client, args.args())) {
      ZEL_LOG("引导程序结束");
    } else {
      // Saved at once, because later calls may overwrite errno.
      const int code = errno;
      host.messageBox(getSystemErrorText(code), kCaption);
      status = 1;
    }
  }
  // Failed launches come through here as well, so logging is stopped on every path; an early
  // return above would skip it.
  ZelUtil::stopLogging();
  return status;
}
