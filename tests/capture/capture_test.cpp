// The screen capture: marks, file formats, the request's answer, the hot
// key's classification, and on a real X display with a window manager the
// whole road from Ctrl+Shift+A to a marked-up picture in a file and on the clipboard.
#include "capture/screen_capture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <cmath>
#include <numbers>

#include "capture/capture_wnd.h"
#include "core/sys_config.h"
#include "desktop.h"
#include "fs/file_url.h"
#include "fs/paths.h"
#include "support/canvas_mark.h"
#include "support/test_env.h"
#include "ui/dui_window.h"
#include "util/charset.h"

namespace {

// Checks the screen capture in two layers. The first tests call arrow geometry, mark drawing, text
// wrapping, file saving, answers and key classification directly, without simulated input. The
// CaptureDesktop tests then run a window manager, send real keys and mouse moves through xdotool
// and follow one capture from start to picture, with Recorder taking the outcome. The
// ScreenCaptureContext singleton holds the editor, the selection and the colour index, and the
// colour outlives a capture. State therefore passes from step to step, and TearDown has to end a
// capture that is still open.
constexpr double kPi = std::numbers::pi;

TEST(CaptureMarks, ArrowHeadsGrowWithTheShaft) {
  struct Case {
    int length, head;
    // Short shafts get a head of half their length, rounded down: 19 gives 9. From 100 on neither
    // value grows, so 300 has the same 20 and 30 degrees.
    double degrees;
  } cases[] = {{10, 5, 15}, {19, 9, 15}, {20, 10, 15}, {75, 15, 22.5}, {100, 20, 30}, {300, 20, 30}};
  for (const Case& c : cases) {
    const ArrowHead h = arrowHead(c.length);
    EXPECT_EQ(h.length, c.head) << c.length;
    // The spread is in radians; the table is in degrees to stay readable.
    EXPECT_NEAR(h.spread * 180 / kPi, c.degrees, 1e-9) << c.length;
  }
  // A shaft to the right: the wings sit behind the tip, spread up and down.
  const auto p = arrowPolygon({0, 0}, {300, 0});
  // The outline starts at the tail, and point 3 is the tip. Points 2 and 4 are the outer wing
  // ends, mirrored about the shaft, and point 1 is where the shaft meets the head.
  EXPECT_EQ(p[0], QPointF(0, 0));
  EXPECT_EQ(p[3], QPointF(300, 0));
  // A length of 300 gives a head of 20 at 30 degrees, so the wing ends lie 20 * cos 30, about
  // 17.3, behind the tip and 20 * sin 30 = 10 off the shaft. Point 1 is half as far off, 5.
  EXPECT_NEAR(p[2].x(), 300 - 20 * std::cos(kPi / 6), 1e-9);
  EXPECT_NEAR(std::abs(p[2].y()), 10, 1e-9);
  EXPECT_NEAR(p[2].y(), -p[4].y(), 1e-9);
  EXPECT_NEAR(p[1].y(), p[2].y() / 2, 1e-9);
}

using testsupport::canvasMark;

// Draws one mark on a white picture whose origin stands at (10, 10) of the mark's coordinates, as
// a selection starting there would.
QImage drawn(const CanvasMark& mark) {
  QImage img(120, 80, QImage::Format_ARGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  mark.draw(p, 10, 10);
  return img;
}

TEST(CaptureMarks, ShapesDrawTheSameWhicheverWayTheyWereDragged) {
  for (int tool : {CanvasMark::kRectangle, CanvasMark::kEllipse}) {
    CanvasMark forward = canvasMark(tool, 20, 20, 90, 60);
    forward.colour = ScreenCaptureContext::colour(9);
    CanvasMark backward = forward;
    // Swapping both pairs turns a drag from top left to bottom right into one from bottom right to
    // top left.
    std::swap(backward.startX, backward.endX);
    std::swap(backward.startY, backward.endY);
    EXPECT_EQ(drawn(forward), drawn(backward)) << tool;
  }
  CanvasMark rect = canvasMark(CanvasMark::kRectangle, 20, 20, 90, 60);
  rect.colour = 0x00FE0002;  // alpha forced opaque for shapes
  const QImage img = drawn(rect);
  EXPECT_EQ(img.pixel(10, 10), 0xFFFE0002u);  // shifted by (-10, -10)
  // The far corner (90, 60) lands on (80, 50). The next pixel checked lies inside the frame and
  // stays white, since a rectangle is an outline and is not filled.
  EXPECT_EQ(img.pixel(80, 50), 0xFFFE0002u);
  EXPECT_EQ(img.pixel(40, 30), 0xFFFFFFFFu);
  // A text mark without text and a tool number that no shape has must both leave the picture
  // untouched.
  CanvasMark empty = canvasMark(CanvasMark::kText, 20, 20, 20, 20);
  CanvasMark unknown = canvasMark(7, 20, 20, 90, 60);
  QImage white(120, 80, QImage::Format_ARGB32);
  white.fill(Qt::white);
  EXPECT_EQ(drawn(empty), white);
  EXPECT_EQ(drawn(unknown), white);
}

TEST(CaptureText, LongLinesWrapInThePictureNotInTheBox) {
  CCanvasEditUI edit(nullptr);
  CanvasMark m = canvasMark(CanvasMark::kText, 0, 0, 0, 0);
  m.colour = ScreenCaptureContext::colour(9);
  edit.setMark(m, 80, 300);
  const QString typed = QStringLiteral("abcdefghijklmnopqrstuvwxyz\n短");
  edit.setPlainText(typed);
  // The box gives back the text as typed; the line breaks made by wrapping appear only in the mark
  // that getMark() returns.
  EXPECT_EQ(edit.toPlainText(), typed);
  const QString shown = QString::fromStdU16String(edit.getMark().text);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("\r短\r"))) << shown.toStdString();
  // The typed newline and the end of the text account for two carriage returns, so a third proves
  // that the alphabet was wrapped.
  EXPECT_GT(shown.count(QLatin1Char('\r')), 2) << shown.toStdString();
  QString joined = shown;
  joined.remove(QLatin1Char('\r'));
  // With the breaks removed the letters must be complete and in order, so wrapping neither drops
  // nor doubles one.
  EXPECT_EQ(joined, QStringLiteral("abcdefghijklmnopqrstuvwxyz短"));
  EXPECT_LE(edit.width(), 80);
}

TEST(CaptureFiles, FormatFollowsTheExtensionWhateverItsCase) {
  const std::string dir = testsupport::makeTempDir("capture");
  QImage img(20, 10, QImage::Format_ARGB32);
  img.fill(QColor(0xFE, 0, 2));
  // The first bytes of the file tell the format really written. An extension that is not known,
  // such as gif, and a missing one both fall back to PNG.
  struct Case {
    const char* name;
    QByteArray magic;
  } cases[] = {{"a.bmp", "BM"},          {"b.jpg", "\xFF\xD8"},          {"c.jpeg", "\xFF\xD8"},
               {"d.JPG", "\xFF\xD8"},    {"e.png", "\x89PNG"},          {"f.PNG", "\x89PNG"},
               {"g.gif", "\x89PNG"},     {"h", "\x89PNG"}};
  for (const Case& c : cases) {
    const std::string path = dir + c.name;
    ASSERT_TRUE(saveImage(img, util::utf8ToWide(path))) << c.name;
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Four bytes cover the longest signature; the shorter ones are compared as a prefix.
    EXPECT_TRUE(f.read(4).startsWith(c.magic)) << c.name;
  }
  // A missing folder is not created, and a null picture is refused; both come back as false.
  EXPECT_FALSE(saveImage(img, util::utf8ToWide(dir + "missing/x.png")));
  EXPECT_FALSE(saveImage(QImage(), util::utf8ToWide(dir + "null.png")));
}

TEST(CaptureRequest, AnswersInTheRequestersForm) {
  // The user folder has to be set up first, because the request places its picture in that user's
  // temp folder.
  ASSERT_TRUE(UserDataPaths::initUserFolder("capture", 9));
  const ScreenCaptureParam keyboard = ScreenCaptureParam::fromCallback("onScreenShotByKeyboard");
  const std::string path = util::wideToUtf8(keyboard.imagePath);
  EXPECT_EQ(path.rfind(UserDataPaths::getTempDir(), 0), 0u) << path;
  EXPECT_TRUE(QRegularExpression(QStringLiteral("/\\d{14}\\.png$")).match(QString::fromStdString(path)).hasMatch())
      << path;
  // The answer's form depends on the callback name: the keyboard request gets a bare url, while
  // the chat request below gets a status with the url under data.
  Json::Value only = keyboard.toJson();
  EXPECT_EQ(only.getMemberNames(), std::vector<std::string>{"url"});
  EXPECT_EQ(only["url"].asString(), util::fileUrlFromPath(path));

  // The blank and the hash sign must be percent-encoded, as a raw hash would start a fragment and
  // cut the path short.
  ScreenCaptureParam chat{u"/tmp/a b#1.png", "onCapture"};
  const Json::Value answer = chat.toJson();
  EXPECT_EQ(answer["status"].asInt(), 1);
  EXPECT_EQ(answer["data"]["url"].asString(), "file:///tmp/a%20b%231.png");
  EXPECT_EQ(chat.toJson(false)["status"].asInt(), 0);
  // A failure is told with status 0 in both forms, so the keyboard form too has a status then.
  EXPECT_EQ(keyboard.toJson(false)["status"].asInt(), 0);
}

TEST(CaptureHotKey, OnlyCtrlShiftAndTheLetterIsTheCaptureKey) {
  // Classification needs only the stored key code, so it is set directly and no key is grabbed
  // from the display.
  ScreenCaptureContext::instance().hotKeyCode = 'A';
  const module::IScreenCaptureModule* m = module::getScreenCaptureModule();
  struct Case {
    uint32_t message;
    int result;
  } cases[] = {{('A' << 16) | 6, 1}, {('A' << 16) | 3, 3}, {('B' << 16) | 6, 3}, {('A' << 16) | 14, 3}};
  // The letter sits in the upper 16 bits and the modifiers in the lower ones. The low part is
  // compared whole: 14 contains the bits of 6 plus one more and is still refused with 3.
  for (const Case& c : cases) EXPECT_EQ(m->isCaptureHotKey(c.message), c.result) << std::hex << c.message;
}

// ---- on a real desktop ------------------------------------------------------------------------

class Recorder : public IScreenCaptureCallback {
 public:
  // Both lists grow together, so the same index in each belongs to the same capture.
  void onScreenCapture(const ScreenCaptureParam& r, bool ok) override {
    results.push_back(r);
    written.push_back(ok);
  }
  std::vector<ScreenCaptureParam> results;
  std::vector<bool> written;
};

class CaptureDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip ends SetUp here, but TearDown still runs; that is why it asks for the window
    // manager's state before stopping it.
    if (const std::string why = desktoptest::missing({"openbox", "xdotool", "xclip"}); !why.empty())
      GTEST_SKIP() << why;
    CDuiWnd::setSkinFolder(testsupport::programDir() + "skn/");
    wm_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm_.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm_.waitForStarted());
    // Two solid-coloured titled windows to pick from.
    const std::pair<QColor, QRect> looks[] = {{QColor(0x20, 0x60, 0xC0), QRect(100, 120, 500, 400)},
                                              {QColor(0x30, 0xA0, 0x40), QRect(700, 200, 400, 300)}};
    int n = 0;
    for (const auto& [colour, rect] : looks) {
      auto* w = new QWidget;
      w->setWindowTitle(QStringLiteral("窗口 %1").arg(++n));
      QPalette pal = w->palette();
      pal.setColor(QPalette::Window, colour);
      w->setPalette(pal);
      w->setAutoFillBackground(true);
      w->setGeometry(rect);
      w->show();
      windows_.emplace_back(w);
    }
    // show() returns before the window manager has taken the windows up, and a capture started too
    // early would not list them.
    ASSERT_TRUE(desktoptest::waitUntil([] { return platform::topWindows().size() >= 2; }));
  }
  void TearDown() override {
    // Also reached after a failed assertion in mid-capture, so an editor left open and a key still
    // grabbed do not spill over into the next test.
    ScreenCaptureContext::instance().endCapture();
    platform::releaseHotKey();
    windows_.clear();
    if (wm_.state() != QProcess::NotRunning) {
      wm_.terminate();
      // The window manager gets five seconds to leave on its own before it is killed.
      if (!wm_.waitForFinished(5000)) wm_.kill();
    }
  }
  static void xdotool(const QStringList& args) { desktoptest::run("xdotool", args); }
  static int editors() {
    int n = 0;
    // The comparison yields 0 or 1, so the sum counts the visible top-level windows with the
    // editor's object name.
    for (QWidget* t : QApplication::topLevelWidgets())
      n += t->objectName() == QStringLiteral("ScrCaptureWnd") && t->isVisible();
    return n;
  }

  QProcess wm_;
  std::vector<std::unique_ptr<QWidget>> windows_;
  Recorder recorder_;
};

// The chat window hidden for the capture may go while it runs (its group was
// dissolved); the end of the capture then shows nothing, and a window that
// stayed is shown again.
TEST_F(CaptureDesktop, AHiddenOwnerThatWentAwayIsNotTouched) {
  OaConfig& config = module::getSysConfigModule()->getConfig();
  // This setting makes the capture hide its owner. It belongs to the shared configuration and is
  // switched off again at the end for the tests that follow.
  config.captureIgnoreWindow = true;
  ScreenCaptureContext& c = ScreenCaptureContext::instance();
  for (const bool goes : {true, false}) {
    SCOPED_TRACE(goes ? "owner destroyed" : "owner kept");
    auto owner = std::make_unique<QWidget>();
    owner->setGeometry(200, 200, 300, 200);
    owner->show();
    module::getScreenCaptureModule()->startCapture(ScreenCaptureParam::fromCallback("owner"), owner.get(), &recorder_);
    ASSERT_TRUE(desktoptest::waitUntil([&] { return c.editor() && c.editor()->isVisible(); }));
    EXPECT_FALSE(owner->isVisible());
    // The owner is destroyed while the editor is open, so endCapture() has to notice that the
    // widget it hid no longer exists.
    if (goes) owner.reset();
    c.endCapture();
    if (!goes) {
      EXPECT_TRUE(owner->isVisible());
    }
  }
  config.captureIgnoreWindow = false;
}

TEST_F(CaptureDesktop, HotKeySelectMarkFinish) {
  ScreenCaptureContext& c = ScreenCaptureContext::instance();
  ASSERT_EQ(module::getScreenCaptureModule()->registerHotKey('A', [this] {
    module::getScreenCaptureModule()->startCapture(ScreenCaptureParam::fromCallback("onScreenShotByKeyboard"), nullptr,
                                                   &recorder_);
  }), 1);
  // This point lies outside both windows, which start at (100, 120) and (700, 200), so the capture
  // does not open over one of them.
  xdotool({"mousemove", "50", "50"});
  xdotool({"key", "ctrl+shift+a"});
  ASSERT_TRUE(desktoptest::waitUntil([&] { return c.editor() && c.editor()->isVisible(); }));
  CScrCaptureWnd* editor = c.editor();
  EXPECT_EQ(editor->windowList().size(), 2u);
  // A second start while one runs is dropped.
  module::getScreenCaptureModule()->startCapture(ScreenCaptureParam::fromCallback("other"), nullptr, &recorder_);
  xdotool({"key", "ctrl+shift+a"});
  EXPECT_EQ(editors(), 1);
  EXPECT_EQ(c.editor(), editor);

  // Hovering a window offers it; a drag selects 200 x 100.
  xdotool({"mousemove", "750", "300"});
  // The pointer at (750, 300) is inside the second window, which spans 400 x 300 from (700, 200);
  // the offer must match its geometry without the frame.
  ASSERT_TRUE(desktoptest::waitUntil([&] { return c.selection() == windows_[1]->geometry(); }))
      << c.selection().x() << "," << c.selection().y() << " " << c.selection().width() << "x" << c.selection().height();
  // The stop halfway gives the editor a move with the button held, as in a real drag, before the
  // release at (500, 400).
  xdotool({"mousemove", "300", "300", "mousedown", "1", "mousemove", "400", "350", "mousemove", "500", "400",
           "mouseup", "1"});
  ASSERT_TRUE(desktoptest::waitUntil([&] { return editor->selected(); }));
  EXPECT_EQ(c.selection(), QRect(300, 300, 200, 100));

  editor->FindControl<QAbstractButton>("optCaptureRectangle")->click();
  ASSERT_EQ(editor->tool(), CanvasMark::kRectangle);
  // Every button of the two toolbars stands inside its bar's margins.
  for (const char* bar : {"toolbar", "colortoolbar"}) {
    QWidget* toolbar = editor->FindControl(bar);
    ASSERT_TRUE(toolbar && toolbar->isVisible()) << bar;
    const QMargins margins = toolbar->layout()->contentsMargins();
    for (const QWidget* child : toolbar->findChildren<QWidget*>()) {
      if (!child->isVisible()) continue;
      // The child's right edge is mapped into the bar's coordinates, so children nested in other
      // widgets are measured correctly as well.
      EXPECT_LE(child->mapTo(toolbar, QPoint(child->width(), 0)).x(), toolbar->width() - margins.right())
          << bar << " " << child->objectName().toStdString();
    }
  }
  // Another colour than the first one offered (red, the tenth).
  ASSERT_EQ(c.colourIndex, 9);
  // The button names count from 1 and colourIndex from 0, so btnClor3 sets index 2.
  auto* dark = editor->FindControl<QAbstractButton>("btnClor3");
  ASSERT_TRUE(dark && dark->isVisible());
  // xdotool moves the pointer in screen coordinates, so the middle of the button is mapped to the
  // screen first.
  const QPoint swatch = dark->mapToGlobal(dark->rect().center());
  xdotool({"mousemove", QString::number(swatch.x()), QString::number(swatch.y()), "click", "1"});
  ASSERT_TRUE(desktoptest::waitUntil([&] { return c.colourIndex == 2; }));
  // The mark runs from (320, 320) to (400, 380) on the screen, well inside the selection.
  xdotool({"mousemove", "320", "320", "mousedown", "1", "mousemove", "380", "360", "mousemove", "400", "380",
           "mouseup", "1"});
  ASSERT_TRUE(desktoptest::waitUntil([&] { return editor->canvas()->marks().size() == 1; }));

  editor->FindControl<QAbstractButton>("btnFinish")->click();
  // The result is there as soon as click() returns, so no wait is needed.
  ASSERT_EQ(recorder_.results.size(), 1u);
  EXPECT_TRUE(recorder_.written[0]);
  EXPECT_EQ(recorder_.results[0].callbackName, "onScreenShotByKeyboard");
  EXPECT_FALSE(c.busy());
  const QString path = QString::fromStdU16String(recorder_.results[0].imagePath);
  const QImage file(path, "PNG");
  ASSERT_FALSE(file.isNull());
  EXPECT_EQ(file.size(), QSize(200, 100));
  // The file starts at the selection's corner (300, 300), so the mark's corners are at (20, 20)
  // and (100, 80). Pixel (60, 50) is screen point (360, 350), inside the mark and over the first
  // window. The mask drops the alpha byte.
  EXPECT_EQ(file.pixel(20, 20) & 0xFFFFFF, 0x800000u);  // the chosen colour
  EXPECT_EQ(file.pixel(100, 80) & 0xFFFFFF, 0x800000u);
  EXPECT_EQ(file.pixel(60, 50) & 0xFFFFFF, 0x2060C0u);  // the blue window inside the frame
  // The clipboard is read by another process, so this also shows that the picture is really
  // offered to other programs as PNG.
  const QImage clip = QImage::fromData(desktoptest::run("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}));
  ASSERT_FALSE(clip.isNull());
  // Both are brought to one pixel format first, because images of different formats do not compare
  // equal.
  EXPECT_EQ(clip.convertToFormat(QImage::Format_RGB32), file.convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(recorder_.results[0].toJson()["url"].asString(), util::fileUrlFromPath(path.toStdString()));

  // After the finish a new capture opens normally and keeps the colour chosen.
  xdotool({"key", "ctrl+shift+a"});
  ASSERT_TRUE(desktoptest::waitUntil([&] { return c.editor() && c.editor()->isVisible(); }));
  EXPECT_EQ(c.colourIndex, 2);
  EXPECT_TRUE(c.editor()->FindControl<QAbstractButton>("btnClor3")->isChecked());
  EXPECT_FALSE(c.editor()->FindControl<QAbstractButton>("btnClor10")->isChecked());
  c.editor()->FindControl<QAbstractButton>("btnClose")->click();
  EXPECT_FALSE(c.busy());
  // The count is still the one from the finished capture.
  EXPECT_EQ(recorder_.results.size(), 1u) << "a cancel reports nothing";
}

}  // namespace
