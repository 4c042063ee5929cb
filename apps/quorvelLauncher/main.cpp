// quorvelLauncher: what the user and the autostart entry run. It has no
// window; a failure to start the client is the one thing it shows.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

#include "launcher/launcher.h"
#include "platform/process/process.h"

namespace {

class DesktopHost : public LauncherHost {
 public:
  DesktopHost(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool start(const std::string& program, const std::vector<std::string>& args) override {
    return platform::startDetached(program, args);
  }
  // A message box where a display exists; standard error otherwise.
  void messageBox(const std::string& text, const std::string& caption) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
    QApplication app(argc_, argv_);
    QMessageBox::warning(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
  }

 private:
  int argc_;
  char** argv_;
};

}  // namespace

int main(int argc, char** argv) {
  DesktopHost host(argc, argv);
  return runLauncher(argc, argv, host);
}
