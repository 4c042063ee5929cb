// The baseline of the companion bench: the engine alone, loading the page its
// one argument names, until it is ended.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(1000, 700);
  view.load(QUrl(QString::fromLocal8Bit(argv[1])));
  view.show();
  return app.exec();
}
