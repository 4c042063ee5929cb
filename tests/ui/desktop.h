#pragma once
// What tests of real desktop behaviour share: the X11 display (the tests run
// on xcb, not offscreen), desktop tools run as child processes, and a wait on
// the UI loop.
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <functional>
#include <string>

namespace desktoptest {

// Why the desktop tests can't run here ("" when they can): no X display, or
// a missing tool.
std::string missing(std::initializer_list<const char*> tools);

// Runs a tool to its end while the UI loop keeps turning (the tool may ask
// this process for the clipboard); answers its standard output.
QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = {});

// Runs the UI loop until `done` holds, looking whenever an event was handled,
// or until the time-out; answers `done`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000);

}  // namespace desktoptest
