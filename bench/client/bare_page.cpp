// The bare page engine for the client benchmark's baselines: one engine
// window per file named on the command line, with the engine switches the
// client uses and nothing else of it. quorvel-bare-page FILE...
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <memory>
#include <vector>

#include "browser/engine.h"

int main(int argc, char** argv) {
  browser::prepareEngine();
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  std::vector<std::unique_ptr<QWebEngineView>> views;
  for (int i = 1; i < argc; ++i) {
    auto view = std::make_unique<QWebEngineView>();
    view->resize(960, 640);
    view->load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
    view->show();
    views.push_back(std::move(view));
  }
  return QApplication::exec();
}
