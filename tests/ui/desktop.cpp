#include "desktop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStandardPaths>
#include <cstdlib>

#include <xcb/xcb.h>

namespace desktoptest {

namespace {
// Before the test main makes the application: a display that answers means
// xcb; one that does not leaves the tests offscreen, and the desktop cases skip.
const bool kXcb = [] {
  if (!std::getenv("DISPLAY")) return false;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  // Should the display refuse Qt's own connection after all, offscreen
  // takes over and the desktop cases skip.
  if (ok) setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
  return ok;
}();
}  // namespace

std::string missing(std::initializer_list<const char*> tools) {
  if (!kXcb || QGuiApplication::platformName() != QStringLiteral("xcb")) return "no X display";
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

#if defined(__SANITIZE_ADDRESS__)
// Qt on an X display asks the session bus (whether a tray host runs, the
// desktop's theme); the D-Bus library keeps that connection's buffers to the
// end of the process. Weak: a test that also drives the page engine gives
// one list for both.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
