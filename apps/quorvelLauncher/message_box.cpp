// quorvelMessageBox <caption> <text>: the launcher's one window, in a program
// of its own, so that the launcher itself starts without loading Qt.
#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const QString caption = QString::fromUtf8(argv[1]);
  const QString text = QString::fromUtf8(argv[2]);
  // Qt sees no arguments: a text starting with "-" is no option of its.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QMessageBox::warning(nullptr, caption, text);
  return 0;
}
