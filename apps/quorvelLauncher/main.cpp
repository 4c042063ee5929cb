// quorvelLauncher: what the user and the autostart entry run. It has no
// window; a failure to start the client is the one thing it shows.
#include <cstdio>
#include <cstdlib>

#include "launcher/launcher.h"
#include "platform/process/process.h"

namespace {

class DesktopHost : public LauncherHost {
 public:
  bool start(const std::string& program, const std::vector<std::string>& args) override {
    return platform::startDetached(program, args);
  }
  // A message box where a display exists; one line on standard error always. The box is
  // a program of its own: Qt's libraries would take longer to load than the
  // whole launch, which is spent for nothing when all goes well.
  void messageBox(const std::string& text, const std::string& caption) override {
    // The terminal gets the program's name: the box's caption is Chinese.
    std::fprintf(stderr, "quorvelLauncher: %s\n", text.c_str());
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
    (void)platform::startDetached(LauncherPaths::getExeDir() + "quorvelMessageBox", {caption, text});
  }
};

}  // namespace

int main(int argc, char** argv) {
  DesktopHost host;
  return runLauncher(argc, argv, host);
}
