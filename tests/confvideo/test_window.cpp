/*
 * Opens a 640x480 window on the X display and lets a caller wait until its picture passes a check.
 * The constructor returns early without a display or the damage extension, and the fields left at
 * zero tell ok() and the destructor what exists. waitFor takes pictures of the window in a loop
 * and sleeps between them on the X connection.
 */
#include "confvideo/test_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace confvideo_test {

struct TestWindow::State {
  Display* display = nullptr;
  Window window = 0;
  Damage damage = 0;
};

namespace {

// P6 is the binary PPM form, three bytes a pixel, hence the binary stream. Pixel 0x102030 is
// written as 0x10, 0x20, 0x30.
void saveIfAsked(XImage* image) {
  const char* path = std::getenv("QUORVEL_CONFVIDEO_SHOT");
  if (path == nullptr) return;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image->width << " " << image->height << "\n255\n";
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const char rgb[3] = {static_cast<char>((p >> 16) & 0xFF), static_cast<char>((p >> 8) & 0xFF),
                           static_cast<char>(p & 0xFF)};
      out.write(rgb, 3);
    }
}

}  // namespace

TestWindow::TestWindow() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.display = XOpenDisplay(nullptr);
  if (s.display == nullptr) return;
  int event = 0, error = 0;
  if (!XDamageQueryExtension(s.display, &event, &error)) return;
  s.window = XCreateSimpleWindow(s.display, DefaultRootWindow(s.display), 0, 0, 640, 480, 0, 0, 0);
  XMapWindow(s.display, s.window);
  s.damage = XDamageCreate(s.display, s.window, XDamageReportNonEmpty);
  XSync(s.display, False);
}

TestWindow::~TestWindow() {
  State& s = *state_;
  if (s.display == nullptr) return;
  if (s.damage != 0) XDamageDestroy(s.display, s.damage);
  if (s.window != 0) XDestroyWindow(s.display, s.window);
  XCloseDisplay(s.display);
}

bool TestWindow::ok() const { return state_->window != 0; }

std::uint64_t TestWindow::id() const { return state_->window; }

// Call it only after ok() gave true: the display and window are used without a test.
bool TestWindow::waitFor(const std::function<bool(const PixelAt&)>& shows) {
  State& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    while (XPending(s.display) > 0) {
      XEvent event;
      XNextEvent(s.display, &event);
    }
    // XDamageReportNonEmpty reports only a change from empty to non-empty, so the damage is
    // emptied here to let later drawing raise an event. Doing it before the picture is taken keeps
    // it from clearing damage the picture lacks.
    XDamageSubtract(s.display, s.damage, None, None);
    XImage* image = XGetImage(s.display, s.window, 0, 0, 640, 480, AllPlanes, ZPixmap);
    bool done = false;
    if (image != nullptr) {
      done = shows([image](int x, int y) { return static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF; });
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A failed capture counts as not done, and the loop goes on until the 30 seconds are over.
    if (image != nullptr) {
      if (done || left.count() <= 0) saveIfAsked(image);
      XDestroyImage(image);
    }
    if (done) return true;
    if (left.count() <= 0) return false;
    // The next damage report tells that something was drawn.
    XFlush(s.display);
    pollfd fd{ConnectionNumber(s.display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

}  // namespace confvideo_test
