/*
 * Works on Qt's own X connection to hold one key grab, ask the window manager for attention and
 * list the visible top-level windows. The hot key has two halves: the server sends the grabbed
 * press to this connection, and a single event filter picks it out of Qt's stream and runs the
 * stored callback. The filter's keycode also records whether a grab is held, so grabbing and
 * releasing both go through it. Replies from xcb are malloc'ed, hence the unique_ptrs that end in
 * free().
 */
#include "platform/desktop/x11_desktop.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// After Qt: Xlib's macros (Bool, Status, None) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace platform {

namespace {

// Null means there is no X server to talk to, and callers give up on it. The connection belongs to
// Qt and is not closed here.
xcb_connection_t* connection() {
  if (!onX11()) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

Display* display() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->display() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// The 1 asks for existing atoms only, so a name that nobody has interned gives XCB_ATOM_NONE, as
// does a failed request. Each call waits for a round trip.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Caps Lock and Num Lock change a key's state bits; the grab holds for each combination.
constexpr uint16_t kLockCombos[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// With the lock bits added, the four grabbed states are 5, 7, 21 and 23.
constexpr uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

class HotKeyFilter final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    // The message is an xcb event only under this type name, so the test must come before the
    // cast. Keycode 0 stands for no grab; real X keycodes start at 8.
    if (type != "xcb_generic_event_t" || keycode == 0) return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
    // Drops the lock bits but keeps Mod1 and Mod4: with Num Lock on, state 21 becomes 5 and
    // matches, while Mod1 held as well makes it 13, which does not.
    const uint16_t mods = key->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
    if (key->detail != keycode || mods != kCtrlShift) return false;
    if (pressed) pressed();
    return true;
  }
  xcb_keycode_t keycode = 0;
  std::function<void()> pressed;
};

// Made and installed once, on the first call, so the application object must exist by then. Qt
// does not own a native filter; this one stays for the life of the process.
HotKeyFilter* filter() {
  static auto* f = [] {
    auto* made = new HotKeyFilter;
    QCoreApplication::instance()->installNativeEventFilter(made);
    return made;
  }();
  return f;
}

// The length counts 32-bit units, so at most 4096 bytes are read. A property of another type than
// the one asked for comes back with no value and ends as an empty string too.
std::string textProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr), &std::free);
  if (!r || r->type == XCB_ATOM_NONE) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

}  // namespace

bool onX11() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

bool grabHotKey(char letter, std::function<void()> pressed) {
  // Comes first, so an earlier grab is gone even when the new one fails.
  releaseHotKey();
  xcb_connection_t* c = connection();
  Display* d = display();
  if (!c || !d) return false;
  const char name[2] = {static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 32 : letter), 0};
  const KeySym sym = XStringToKeysym(name);
  // A letter that no key of the current mapping produces gives code 0, and no grab is tried.
  const xcb_keycode_t code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
  if (code == 0) return false;
  const xcb_window_t root = rootWindow(c);
  bool ok = true;
  for (uint16_t lock : kLockCombos) {
    // The checked request lets the loop wait for the server's verdict on each grab here; otherwise
    // a refusal would turn up later in the event stream.
    xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 1, root, kCtrlShift | lock, code, XCB_GRAB_MODE_ASYNC,
                                                    XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
      std::free(e);
      ok = false;  // BadAccess: another client holds it
    }
  }
  // One refusal undoes all four, or the key would work or not depending on the lock keys.
  // Ungrabbing a combination that was not granted has no effect.
  if (!ok) {
    for (uint16_t lock : kLockCombos) xcb_ungrab_key(c, code, root, kCtrlShift | lock);
    xcb_flush(c);
    return false;
  }
  // Set only after every grab succeeded, because releaseHotKey() takes a non-zero keycode for a
  // held grab.
  filter()->keycode = code;
  filter()->pressed = std::move(pressed);
  return true;
}

void releaseHotKey() {
  xcb_connection_t* c = connection();
  HotKeyFilter* f = c ? filter() : nullptr;
  if (!f || f->keycode == 0) return;
  // Uses the stored keycode instead of a new lookup, so the ungrabs match the grabs even if the
  // keyboard mapping has changed since.
  for (uint16_t lock : kLockCombos) xcb_ungrab_key(c, f->keycode, rootWindow(c), kCtrlShift | lock);
  xcb_flush(c);
  f->keycode = 0;
  f->pressed = nullptr;
}

void demandAttention(uint32_t window) {
  xcb_connection_t* c = connection();
  if (!c || window == 0) return;
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = atom(c, "_NET_WM_STATE");
  e.data.data32[0] = 1;  // add
  e.data.data32[1] = atom(c, "_NET_WM_STATE_DEMANDS_ATTENTION");
  e.data.data32[3] = 1;  // asked by an application
  // The message names the window but goes to the root, where the window manager receives it
  // through the substructure masks.
  xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&e));
  xcb_flush(c);
}

std::vector<TopWindow> topWindows() {
  std::vector<TopWindow> out;
  xcb_connection_t* c = connection();
  if (!c) return out;
  const xcb_window_t root = rootWindow(c);
  const xcb_atom_t stacking = atom(c, "_NET_CLIENT_LIST_STACKING");
  const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> list(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, stacking, XCB_ATOM_WINDOW, 0, 4096), nullptr),
      &std::free);
  // A missing property comes back with format 0, so this also covers a root window without the
  // list.
  if (!list || list->format != 32) return out;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
  const int n = xcb_get_property_value_length(list.get()) / 4;
  // The list runs bottom to top.
  for (int i = n - 1; i >= 0; --i) {
    const xcb_window_t w = ids[i];
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> st(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64), nullptr), &std::free);
    bool minimised = false;
    if (st && st->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(st.get()));
      for (int k = 0; k < xcb_get_property_value_length(st.get()) / 4; ++k) minimised |= atoms[k] == hidden;
    }
    if (minimised) continue;
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    // Geometry is relative to the parent, which may be a window manager's frame, so the window's
    // own origin is translated to the root. A window that vanished meanwhile has no reply and is
    // skipped.
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr), &std::free);
    if (!g || !at) continue;
    std::string title = textProperty(c, w, netName, utf8);
    if (title.empty()) title = textProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    out.push_back({w, QRect(at->dst_x, at->dst_y, g->width, g->height), QString::fromUtf8(title.data(), static_cast<int>(title.size()))});
  }
  return out;
}

}  // namespace platform
