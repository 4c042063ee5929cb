// quorvelAuth: turns the per-user autostart entry on ("-a") or off ("-d"),
// and registers it once per user ("-fr") unless the user turned it off.
// It shows nothing, logs nothing and always exits 0.
#include <string>

#include "fs/paths.h"
#include "platform/system/autostart.h"
#include "settings/records.h"

namespace {

// The choice a user made in the client's settings; without a settings file
// there is no choice yet, and the first registration turns autostart on.
bool userAllowsAutostart() {
  const std::string path = UserDataPaths::getGlobalConfigPath();
  if (path.empty() || !util::isPathExist(path)) return true;
  OaConfig config;
  config.load();
  return config.autoRun == "1";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  const std::string option = argv[1];
  const std::string launcher = util::getExeDir() + "quorvelLauncher";
  if (option == "-a") {
    autostart::enable(launcher);
  } else if (option == "-d") {
    autostart::disable();
  } else if (option == "-fr") {
    // The browser-emulation values of the original have no meaning here.
    if (userAllowsAutostart()) autostart::enable(launcher);
  }
  return 0;
}
