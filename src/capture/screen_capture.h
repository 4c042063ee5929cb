#pragma once
// The screen capture: the client's one way to take a screenshot. It owns the
// capture hot key (Ctrl+Shift and a letter), opens the full-screen editor for
// one request at a time, keeps what the editor and its drawing controls share
// (selection, colour, font size, which survive from one capture to the next)
// and hands the finished picture to whoever asked.
//
// The picture is one grab of the whole X screen, frozen when the editor
// opens; the selection is marked up with rectangles, ellipses, arrows and
// text, then saved where the user chooses or finished: written to the
// request's file, put on the clipboard and reported.
//
// Thread: the UI thread.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/json.h"

class QPainter;
class QWidget;
class CScrCaptureWnd;

// One capture request: where the picture goes and which page function hears of it.
struct ScreenCaptureParam {
  std::u16string imagePath;
  std::string callbackName;

  // A picture in the user's temporary folder named for the start time ("20240902153000.png").
  static ScreenCaptureParam fromCallback(const std::string& callbackName);
  // {"url": file URL} for "onScreenShotByKeyboard", else {"status":1,"data":{"url":...}};
  // a capture that wrote nothing answers {"status":0,"msg":...}.
  [[nodiscard]] Json::Value toJson(bool written = true) const;
};

class IScreenCaptureCallback {
 public:
  virtual ~IScreenCaptureCallback() = default;
  // After a finish: `written` is false when the picture could not be written
  // (or no capture is possible on this display).
  virtual void onScreenCapture(const ScreenCaptureParam& result, bool written) = 0;
};

// One mark on the picture, in desktop coordinates.
struct CanvasMark {
  enum Tool { kRectangle = 0, kEllipse = 1, kArrow = 2, kText = 3 };
  int tool = kRectangle;
  int startX = 0, startY = 0, endX = 0, endY = 0;
  // Text marks: lines each followed by "\r" (wrapped to the editor's width).
  std::u16string text;
  QRgb colour = 0x000000FF;
  int fontIndex = 3;
  int dpi = 96;

  // Draws the mark shifted by (-dx, -dy); a tool outside 0 to 3 draws nothing.
  void draw(QPainter& painter, int dx, int dy) const;
};

// The arrow's head for a shaft of `length` pixels: head length and half-spread (radians).
struct ArrowHead {
  int length = 0;
  double spread = 0;
};
[[nodiscard]] ArrowHead arrowHead(int length);
// The arrow polygon: start, inner 1, wing 1, tip, wing 2, inner 2.
[[nodiscard]] std::array<QPointF, 6> arrowPolygon(QPoint start, QPoint tip);

// The font used for text marks: "微软雅黑", or the installed CJK font standing in for it.
[[nodiscard]] QString markFontFamily();
// The eight text sizes in pixels and their labels.
[[nodiscard]] int fontPixelSize(int index);
// Writes `image` in the format of the path's extension, compared without
// case: "bmp" BMP, "jpg" and "jpeg" JPEG, anything else PNG. False when it
// could not be encoded or written.
bool saveImage(const QImage& image, const std::u16string& path);

// The state the editor and its controls share; one per process.
class ScreenCaptureContext {
 public:
  static ScreenCaptureContext& instance();

  // Opens the editor for `request` unless a capture runs already. With the
  // "captureIgnoreWindow" setting, `owner` hides while the capture runs.
  void startCapture(const ScreenCaptureParam& request, QWidget* owner, IScreenCaptureCallback* callback);
  // Closes the editor without a result.
  void endCapture();
  // Writes the selection with its marks to the request's file and the
  // clipboard, ends the capture and reports to the requester.
  void finishCapture();

  [[nodiscard]] bool busy() const;
  [[nodiscard]] CScrCaptureWnd* editor() const { return editor_; }
  [[nodiscard]] const ScreenCaptureParam& request() const { return request_; }

  // The desktop and the selection: the desktop shrunk by four insets.
  QRect desktop;
  int insetLeft = 0, insetTop = 0, insetRight = 0, insetBottom = 0;
  [[nodiscard]] QRect selection() const;
  // Sets the insets so that the selection is `r` (clamped to the desktop).
  void setSelection(const QRect& r);

  int fontIndex = 3;
  int colourIndex = 9;
  [[nodiscard]] QRgb currentColour() const;
  [[nodiscard]] std::u16string currentFontSizeText() const;
  static constexpr int kColours = 14;
  static constexpr int kFontSizes = 8;
  [[nodiscard]] static QRgb colour(int index);

  // The hot key: the letter and whether the X server gave it to us.
  char hotKeyCode = 'A';
  bool hotKeyRegistered = false;

 private:
  ScreenCaptureContext() = default;
  ScreenCaptureParam request_;
  IScreenCaptureCallback* callback_ = nullptr;
  mutable std::mutex busyLock_;
  bool busy_ = false;
  CScrCaptureWnd* editor_ = nullptr;
  QPointer<QWidget> hiddenOwner_;  // null again once the window is gone (a group dissolved meanwhile)
  bool waylandSaid_ = false;
};

namespace module {

class IScreenCaptureModule {
 public:
  virtual ~IScreenCaptureModule() = default;
  // Ctrl+Shift+`keyCode` as a system-wide hot key: each press calls
  // `pressed` on the UI thread, whose owner decides which window captures.
  // 1 when the X server granted it, 0 when another program holds the
  // combination or there is no X display.
  virtual int registerHotKey(char keyCode, std::function<void()> pressed) = 0;
  // Opens the editor; 1 (also when a capture runs already and nothing opens).
  virtual int startCapture(const ScreenCaptureParam& request, QWidget* owner, IScreenCaptureCallback* callback) = 0;
  virtual void endCapture() = 0;
  // A hot-key message packed as key code << 16 | modifiers (2 Ctrl, 4 Shift,
  // 1 Alt, 8 Super): 1 for the capture key with exactly Ctrl+Shift, else 3.
  [[nodiscard]] virtual int isCaptureHotKey(uint32_t message) const = 0;
};

IScreenCaptureModule* getScreenCaptureModule();

}  // namespace module
