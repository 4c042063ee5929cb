// Renders the client's native windows into PNG files for a person to look
// at: quorvel-screenshots <folder>. Each window is shown as a user meets it
// (its skin from the program folder's skn/, realistic values), then grabbed.
// Run under an X server (./dev screenshots starts a virtual one).
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dataupg/data_upg_wnd.h"
#include "fs/paths.h"

namespace {

struct Shot {
  const char* file;
  std::function<CDuiWnd*()> open;
};

CDuiWnd* upgradeHalfWay() {
  auto* window = new CDataUpgWnd();
  window->Create();
  window->setProgress(42);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-screenshots <folder>\n");
    return 2;
  }
  // The skin loader may start the page engine through its designer plugin.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  CDuiWnd::setSkinFolder(util::getExeDir() + "skn/");
  const std::vector<Shot> shots = {
      {"DataUpgWnd.png", upgradeHalfWay},
  };
  int failed = 0;
  for (const Shot& shot : shots) {
    QPointer<CDuiWnd> window = shot.open();
    window->show();
    // Let the window map and paint before it is grabbed. A loop of its own:
    // quitting the application would close every window.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    if (!window) {
      std::fprintf(stderr, "%s: the window went away\n", shot.file);
      ++failed;
      continue;
    }
    const QString path = folder + "/" + shot.file;
    if (!window->grab().save(path)) {
      std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
      ++failed;
    } else {
      std::printf("wrote %s\n", path.toLocal8Bit().constData());
    }
    window->close();
  }
  return failed ? 1 : 0;
}
