// The bare page engine for the client benchmark's baselines: one engine
// window per file named on the command line, with the engine switches the
// client uses and nothing else of it. quorvel-bare-page FILE...
// With QUORVEL_UI_GAPS set it prints the client's UI-thread gap lines.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>
#include <memory>
#include <vector>

#include "browser/engine.h"
#include "ui/main_message_loop.h"

int main(int argc, char** argv) {
  browser::prepareEngine();
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const auto gaps = client::UiGapProbe::fromEnvironment([](int64_t gapMs, int64_t wallMs) {
    std::printf("ui thread gap %lld ms at %lld\n", static_cast<long long>(gapMs), static_cast<long long>(wallMs));
    std::fflush(stdout);
  });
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
