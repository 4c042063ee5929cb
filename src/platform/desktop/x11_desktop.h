#pragma once
// What the screen capture needs of the X display: one global hot key grabbed
// on the root window, and the managed top-level windows in stacking order as
// the window manager publishes them (EWMH). Wayland clients may do neither,
// so the client runs on xcb (X11, or XWayland in a Wayland session).
//
// Thread: the UI thread (the Qt application's X connection).
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// Whether the application talks to an X server (xcb); false on Wayland or offscreen.
[[nodiscard]] bool onX11();

// Grabs Ctrl+Shift+`letter` (also with Caps Lock and Num Lock on) on the root
// window; `pressed` runs on the UI thread at every press. False when the X
// server refused the grab (another client holds the combination) or there
// is no X display. A second grab replaces the first.
bool grabHotKey(char letter, std::function<void()> pressed);
void releaseHotKey();

// Asks the window manager to mark the top-level window as wanting attention
// (EWMH), whatever the application thinks of its focus; the window manager
// clears the mark when the window is activated. Nothing without X.
void demandAttention(uint32_t window);

struct TopWindow {
  uint32_t id = 0;
  QRect rect;  // root coordinates
  QString title;
};
// The managed windows from the top of the stack down (_NET_CLIENT_LIST_STACKING),
// leaving out those that are not viewable or are minimised; titles from
// _NET_WM_NAME, else WM_NAME. Empty without a window manager that publishes the list.
[[nodiscard]] std::vector<TopWindow> topWindows();

}  // namespace platform
