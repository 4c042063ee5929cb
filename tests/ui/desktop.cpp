#include "desktop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QStandardPaths>
#include <cstdlib>

namespace desktoptest {

namespace {
// Before the test main makes the application: a display means xcb.
const bool kXcb = [] {
  if (std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}();
}  // namespace

std::string missing(std::initializer_list<const char*> tools) {
  if (!kXcb || !std::getenv("DISPLAY") || QCoreApplication::instance() == nullptr) return "no X display";
  for (const char* t : tools) {
    if (QStandardPaths::findExecutable(t).isEmpty()) return std::string(t) + " is not installed";
  }
  return {};
}

QByteArray run(const QString& program, const QStringList& args, const QByteArray& input) {
  QProcess p;
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  p.start(program, args);
  if (!input.isNull()) {
    p.write(input);
    p.closeWriteChannel();
  }
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  if (p.state() != QProcess::NotRunning) loop.exec();
  return p.readAllStandardOutput();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  auto* dispatcher = QAbstractEventDispatcher::instance();
  const auto c = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &loop, [&] {
    if (done()) loop.quit();
  });
  loop.exec();
  QObject::disconnect(c);
  return done();
}

}  // namespace desktoptest
