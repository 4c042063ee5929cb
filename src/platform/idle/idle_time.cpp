/*
 * Asks the X screen-saver extension for the idle time over a connection of its own, opened once
 * and shared by later calls.
 */
#include "platform/idle/idle_time.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>

namespace platform {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};

// One connection for the life of the process, opened on first use.
Display* display() {
  // A failed open is remembered too: the pointer stays null and later calls return none without
  // another try.
  static std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
  return connection.get();
}

}  // namespace

std::optional<uint64_t> idleMilliseconds() {
  Display* d = display();
  if (!d) return std::nullopt;
  int event = 0, error = 0;
  if (!XScreenSaverQueryExtension(d, &event, &error)) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return std::nullopt;
  std::optional<uint64_t> idle;
  if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) idle = info->idle;
  XFree(info);
  return idle;
}

}  // namespace platform
