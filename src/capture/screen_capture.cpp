/*
 * Runs one screenshot request from start to report and supplies the geometry, mark painting and
 * file writing that the editor uses. startCapture claims the busy flag, may hide the owner window,
 * measures the desktop and opens the editor; finishCapture saves through that editor, and both
 * endings go through endCapture, which closes the editor, frees the flag and brings the owner
 * back. Selection, colour and font choices sit in one process-wide context as insets and table
 * indexes. The module class at the end forwards to that context and holds no state of its own.
 */
#include "capture/screen_capture.h"

#include <QClipboard>
#include <QCursor>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <cstring>
#include <numbers>

#include "capture/capture_wnd.h"
#include "core/sys_config.h"
#include "fs/file_url.h"
#include "fs/paths.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "platform/desktop/x11_desktop.h"
#include "util/charset.h"
#include "util/time_text.h"

namespace {

constexpr QRgb kColourTable[ScreenCaptureContext::kColours] = {
    0xFF000000, 0xFF80807F, 0xFF800000, 0xFF807F01, 0xFF008100, 0xFF000082, 0xFF800080,
    0xFFFFFFFF, 0xFFC0C0C0, 0xFFFE0002, 0xFFFFFF02, 0xFF12FC0B, 0xFF0000FF, 0xFFFE02FF};
constexpr int kFontPixels[ScreenCaptureContext::kFontSizes] = {9, 10, 11, 12, 14, 16, 18, 20};
constexpr const char16_t* kFontLabels[ScreenCaptureContext::kFontSizes] = {u"9px",  u"10px", u"11px", u"12px",
                                                                          u"14px", u"16px", u"18px", u"20px"};

// Multiplies in double, so the product cannot overflow an int, and rounds to nearest: 11 at 120
// dpi over 96 is 13.75 and gives 14.
int mulDiv(int value, int numerator, int denominator) {
  return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

// Spans all screens of the primary screen's virtual desktop, so left and top need not be 0.
// Without a screen it is an empty rectangle.
QRect virtualDesktop() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->virtualGeometry() : QRect();
}

}  // namespace

// ---- requests -----------------------------------------------------------------------

ScreenCaptureParam ScreenCaptureParam::fromCallback(const std::string& callbackName) {
  // No separator is added between folder and name, so getTempDir has to end with one.
  return {util::utf8ToWide(UserDataPaths::getTempDir() + util::getLocalTimeString() + ".png"), callbackName};
}

Json::Value ScreenCaptureParam::toJson(bool written) const {
  Json::Value v(Json::objectValue);
  if (!written) {
    v["status"] = 0;
    v["msg"] = LanguageTable::instance().getTextUtf8("captureFail", "截图失败");
    return v;
  }
  Json::Value url(Json::objectValue);
  url["url"] = util::fileUrlFromPath(util::wideToUtf8(imagePath));
  // Tested only after the failure branch, so a failed keyboard capture still answers with status
  // and msg, not with a bare url.
  if (callbackName == "onScreenShotByKeyboard") return url;
  v["status"] = 1;
  v["data"] = url;
  return v;
}

// ---- marks ------------------------------------------------------------------------------

ArrowHead arrowHead(int length) {
  // The steps meet without a jump: a 50 pixel shaft gives length 10 and 15 degrees by either rule,
  // and 100 reaches the cap of 20 and 30 degrees. In between, 60 gives 12 and 18 degrees.
  constexpr double kPi = std::numbers::pi;
  if (length < 20) return {length / 2, kPi / 12};
  if (length < 50) return {10, kPi / 12};
  if (length < 100) return {length * 20 / 100, length * (kPi / 6) / 100};
  return {20, kPi / 6};
}

std::array<QPointF, 6> arrowPolygon(QPoint start, QPoint tip) {
  const double dx = tip.x() - start.x();
  const double dy = tip.y() - start.y();
  const ArrowHead head = arrowHead(static_cast<int>(std::sqrt(dx * dx + dy * dy)));
  // The direction from the tip back to the start; the wings lie at the head's spread on either
  // side of it. From (0,0) to (100,0) the head is 20 long at 30 degrees, so the wings are near
  // (82.7, 10) and (82.7, -10) and the inner points at y 5 and -5. With start equal to tip the
  // length is 0 and all six points coincide.
  const double back = std::atan2(dy, dx) + std::numbers::pi;
  const QPointF t(tip);
  const QPointF wing1 = t + head.length * QPointF(std::cos(back - head.spread), std::sin(back - head.spread));
  const QPointF wing2 = t + head.length * QPointF(std::cos(back + head.spread), std::sin(back + head.spread));
  const QPointF mid = (wing1 + wing2) / 2;
  return {QPointF(start), (wing1 + mid) / 2, wing1, t, wing2, (wing2 + mid) / 2};
}

QString markFontFamily() {
  // Chosen on the first call and kept for the process, so a font installed later is not noticed
  // until a restart.
  static const QString family = [] {
    const QString wanted = QStringLiteral("微软雅黑");
    if (QFontDatabase::families().contains(wanted)) return wanted;
    // The font the design names is a Windows font: an installed CJK font stands in.
    for (const char* f : {"Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC"}) {
      if (QFontDatabase::families().contains(QString::fromUtf8(f))) return QString::fromUtf8(f);
    }
    return wanted;
  }();
  return family;
}

int fontPixelSize(int index) { return kFontPixels[std::clamp(index, 0, ScreenCaptureContext::kFontSizes - 1)]; }

void CanvasMark::draw(QPainter& painter, int dx, int dy) const {
  if (tool < kRectangle || tool > kText) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);  // marks are crisp, one pixel wide
  // Marks are in desktop coordinates; passing the desktop position of the target's top left corner
  // as (dx, dy) lands them in the target's own coordinates.
  painter.translate(-dx, -dy);
  // Shapes ignore the alpha byte: the default mark colour 0x000000FF has alpha 0 and would
  // otherwise be invisible.
  const QColor opaque = QColor::fromRgb(colour | 0xFF000000u);
  QPen pen(opaque);
  pen.setWidth(1);
  // A drag may run in any direction, so the corner is the smaller of each pair: (50,40) to (10,60)
  // gives a box at (10,40), 40 by 20.
  const QRect box(std::min(startX, endX), std::min(startY, endY), std::abs(endX - startX), std::abs(endY - startY));
  switch (tool) {
    case kRectangle:
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(box);
      break;
    case kEllipse:
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(box);
      break;
    case kArrow: {
      const auto points = arrowPolygon({startX, startY}, {endX, endY});
      painter.setPen(pen);
      painter.setBrush(opaque);
      painter.drawPolygon(points.data(), static_cast<int>(points.size()), Qt::OddEvenFill);
      break;
    }
    case kText: {
      if (text.empty()) break;
      QFont font(markFontFamily());
      font.setPixelSize(mulDiv(fontPixelSize(fontIndex), dpi, 96));
      painter.setFont(font);
      painter.setPen(QColor::fromRgba(colour));
      // Line pitch is one and a half times the font size, cut to whole pixels before the dpi
      // scaling: size 9 gives 13 at 96 dpi, size 12 gives 27 at 144.
      const int step = mulDiv(static_cast<int>(fontPixelSize(fontIndex) * 1.5), dpi, 96);
      const QString all = QString::fromStdU16String(text);
      QStringList lines = all.split(QLatin1Char('\r'));
      // Each line ends in "\r", so the split leaves one empty piece at the end. Only that one is
      // dropped; blank lines typed by the user keep their row.
      if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
      const QFontMetrics metrics(font);
      for (int k = 0; k < lines.size(); ++k) {
        // drawText wants the baseline while startY is the top of the text, hence the ascent.
        if (!lines[k].isEmpty()) painter.drawText(QPoint(startX, startY + k * step + metrics.ascent()), lines[k]);
      }
      break;
    }
    default:
      break;
  }
  painter.restore();
}

bool saveImage(const QImage& image, const std::u16string& path) {
  const QString p = QString::fromStdU16String(path);
  // A path without a dot yields the whole path here, which matches no known extension and falls to
  // PNG.
  const QString ext = p.section(QLatin1Char('.'), -1).toLower();
  const char* format = "PNG";
  if (ext == QStringLiteral("bmp")) format = "BMP";
  else if (ext == QStringLiteral("jpg") || ext == QStringLiteral("jpeg")) format = "JPEG";
  if (image.isNull()) return false;
  // JPEG and BMP carry no alpha: the picture is flattened onto opaque pixels first.
  const QImage out = std::strcmp(format, "PNG") == 0 ? image : image.convertToFormat(QImage::Format_RGB32);
  return out.save(p, format);
}

// ---- the shared state -----------------------------------------------------------------------

ScreenCaptureContext& ScreenCaptureContext::instance() {
  static ScreenCaptureContext context;
  return context;
}

QRgb ScreenCaptureContext::colour(int index) { return kColourTable[std::clamp(index, 0, kColours - 1)]; }
QRgb ScreenCaptureContext::currentColour() const { return colour(colourIndex); }

std::u16string ScreenCaptureContext::currentFontSizeText() const {
  return kFontLabels[std::clamp(fontIndex, 0, kFontSizes - 1)];
}

// QRect's two-point form includes both corners, hence the -1. On a 1920 by 1080 desktop at (0,0),
// insets 100, 50, 200 and 30 (left, top, right, bottom) give (100,50) to (1719,1049), which is
// 1620 by 1000.
QRect ScreenCaptureContext::selection() const {
  return QRect(QPoint(desktop.left() + insetLeft, desktop.top() + insetTop),
               QPoint(desktop.left() + desktop.width() - insetRight - 1, desktop.top() + desktop.height() - insetBottom - 1));
}

void ScreenCaptureContext::setSelection(const QRect& r) {
  // Each side is clamped separately, so a rectangle hanging over an edge is trimmed there and its
  // other sides stay put.
  insetLeft = std::max(0, r.left() - desktop.left());
  insetTop = std::max(0, r.top() - desktop.top());
  insetRight = std::max(0, desktop.left() + desktop.width() - (r.left() + r.width()));
  insetBottom = std::max(0, desktop.top() + desktop.height() - (r.top() + r.height()));
}

bool ScreenCaptureContext::busy() const {
  std::lock_guard hold(busyLock_);
  return busy_;
}

void ScreenCaptureContext::startCapture(const ScreenCaptureParam& request, QWidget* owner,
                                        IScreenCaptureCallback* callback) {
  {
    // Test and set share one lock so two requests cannot both pass. The lock must be released
    // before the rest, because endCapture takes the same non-recursive mutex.
    std::lock_guard hold(busyLock_);
    if (busy_) return;  // one capture at a time; the second request is dropped
    busy_ = true;
  }
  request_ = request;
  callback_ = callback;
  if (!platform::onX11()) {
    // Wayland lets no client read the screen or place a window over it.
    if (!waylandSaid_) QLOG_ERROR("screen capture needs an X11 (or XWayland) session.");
    waylandSaid_ = true;
    endCapture();
    if (callback) callback->onScreenCapture(request_, false);
    return;
  }
  hiddenOwner_ = nullptr;
  if (owner && module::getSysConfigModule()->getConfig().captureIgnoreWindow) {
    hiddenOwner_ = owner;
    // Must precede the editor's creation: the screen is frozen when the editor opens, and the
    // owner should not be in the picture.
    owner->hide();
  }
  desktop = virtualDesktop();
  auto* editor = new CScrCaptureWnd;
  // Set before Create so that endCapture can close the window if start-up fails.
  editor_ = editor;
  if (!editor->Create() || !editor->ready()) {
    QLOG_ERROR("capture editor could not start.");
    endCapture();
    return;
  }
  editor->show();
  editor->raise();
  editor->activateWindow();
  // The window under the cursor is highlighted at once.
  editor->hover(editor->mapFromGlobal(QCursor::pos()));
}

void ScreenCaptureContext::endCapture() {
  if (CScrCaptureWnd* editor = editor_) {
    // Cleared before Close, so a nested endCapture during closing finds no editor to close again.
    // With no capture running, the whole method does nothing.
    editor_ = nullptr;
    editor->Close();
  }
  {
    std::lock_guard hold(busyLock_);
    busy_ = false;
  }
  if (hiddenOwner_) {
    hiddenOwner_->show();
    hiddenOwner_ = nullptr;
  }
}

void ScreenCaptureContext::finishCapture() {
  // Saving comes before endCapture, since the picture and its marks live in the editor.
  const bool written = editor_ && editor_->save(request_.imagePath, true);
  if (!written) QLOG_ERROR("capture could not be written.");
  IScreenCaptureCallback* callback = callback_;
  // Copied because the requester may start a new capture from its callback, which overwrites
  // request_. For the same reason the busy flag is already free when the callback runs.
  const ScreenCaptureParam request = request_;
  endCapture();
  if (callback) callback->onScreenCapture(request, written);
}

// ---- the module ---------------------------------------------------------------------------------

namespace {

class ScreenCaptureModule_Impl final : public module::IScreenCaptureModule {
 public:
  int registerHotKey(char keyCode, std::function<void()> pressed) override {
    ScreenCaptureContext& c = ScreenCaptureContext::instance();
    // Kept even when the grab fails, so isCaptureHotKey compares against the latest letter asked
    // for, granted or not.
    c.hotKeyCode = keyCode;
    c.desktop = virtualDesktop();
    c.hotKeyRegistered = platform::grabHotKey(keyCode, std::move(pressed));
    if (!c.hotKeyRegistered) QLOG_ERROR("capture hot key ctrl+shift+%_ is taken or there is no X display.", keyCode);
    return c.hotKeyRegistered ? 1 : 0;
  }
  int startCapture(const ScreenCaptureParam& request, QWidget* owner, IScreenCaptureCallback* callback) override {
    ScreenCaptureContext::instance().startCapture(request, owner, callback);
    return 1;
  }
  void endCapture() override { ScreenCaptureContext::instance().endCapture(); }
  int isCaptureHotKey(uint32_t message) const override {
    const uint32_t key = message >> 16;
    const uint32_t mods = message & 0xFFFF;
    // Going through unsigned char keeps a code above 127 from being sign-extended. With 'A' (65),
    // 0x00410006 answers 1, while 0x00410007, with Alt held too, answers 3.
    const auto wanted = static_cast<uint32_t>(static_cast<unsigned char>(ScreenCaptureContext::instance().hotKeyCode));
    return key == wanted && mods == 6 ? 1 : 3;
  }
};

}  // namespace

module::IScreenCaptureModule* module::getScreenCaptureModule() {
  static ScreenCaptureModule_Impl instance;
  return &instance;
}
