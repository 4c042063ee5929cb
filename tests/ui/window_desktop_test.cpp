// Windows on a real X display under a window manager (openbox): a shake moves
// about the window's place and ends exactly there, as the X server sees it; a
// double click on the caption of a window that offers no maximising leaves it
// as it is.
#include <gtest/gtest.h>

#include <QMoveEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QWindow>
#include <vector>

#include "desktop.h"
#include "ui/dui_window.h"

namespace {

// Every position the window was moved to.
class MoveLog : public QObject {
 public:
  std::vector<QPoint> seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move) seen.push_back(static_cast<QMoveEvent*>(event)->pos());
    return QObject::eventFilter(watched, event);
  }
};

class WindowDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = desktoptest::missing({"openbox", "xdotool"}); !why.empty()) GTEST_SKIP() << why;
    wm_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm_.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm_.waitForStarted());
    window_ = new CDuiWnd("ShakeTestWnd");
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->resize(300, 200);
    window_->move(400, 300);
    window_->show();
    // The window manager frames and places the window; its place is settled once X agrees with Qt.
    ASSERT_TRUE(desktoptest::waitUntil([&] { return framed(*window_); }));
    origin_ = xPosition();
    ASSERT_NE(origin_, kNowhere);
    window_->installEventFilter(&moves_);
  }
  void TearDown() override {
    delete window_;
    if (wm_.state() != QProcess::NotRunning) {
      wm_.terminate();
      if (!wm_.waitForFinished(5000)) wm_.kill();
    }
  }

  static constexpr QPoint kNowhere{-9999, -9999};
  // Shown and framed by the window manager (which may move it as it frames it).
  static bool framed(const QWidget& w) {
    return w.windowHandle() && w.windowHandle()->isExposed() && w.windowHandle()->frameMargins().top() > 0;
  }
  // Where the X server has the window's client area.
  QPoint xPosition() const {
    const QString out = QString::fromUtf8(
        desktoptest::run("xdotool", {"getwindowgeometry", QString::number(window_->winId())}));
    const auto m = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : kNowhere;
  }
  // Whether Qt and the X server both come to have the window at its first
  // place: the window manager confirms the last move some time after the shake
  // ends, later still on a loaded machine.
  bool settledAt(const QPoint& place) const {
    return desktoptest::waitUntil([&] { return window_->pos() == place && xPosition() == origin_; });
  }
  // Move events carry the client area's place, without the frame.
  bool movedAway() const {
    for (const QPoint& p : moves_.seen)
      if (p != window_->geometry().topLeft()) return true;
    return false;
  }

  QProcess wm_;
  CDuiWnd* window_ = nullptr;
  QPoint origin_;
  MoveLog moves_;
};

TEST_F(WindowDesktop, TheWindowMovesAboutItsPlaceAndEndsExactlyThere) {
  const QPoint place = window_->pos();
  window_->shakeWnd();
  EXPECT_TRUE(window_->isShaking());
  ASSERT_TRUE(desktoptest::waitUntil([&] { return !window_->isShaking(); }));
  EXPECT_TRUE(movedAway()) << "no move during the shake";
  ASSERT_TRUE(settledAt(place)) << "Qt has it at " << window_->pos().x() << "," << window_->pos().y()
                                << ", X at " << xPosition().x() << "," << xPosition().y();
}

TEST_F(WindowDesktop, ASecondShakeDuringTheFirstKeepsTheFirstPlace) {
  const QPoint place = window_->pos();
  window_->shakeWnd();
  ASSERT_TRUE(desktoptest::waitUntil([&] { return movedAway(); }));
  window_->shakeWnd();  // while the window stands beside its place
  ASSERT_TRUE(desktoptest::waitUntil([&] { return !window_->isShaking(); }));
  ASSERT_TRUE(settledAt(place)) << "Qt has it at " << window_->pos().x() << "," << window_->pos().y()
                                << ", X at " << xPosition().x() << "," << xPosition().y();
}

TEST_F(WindowDesktop, AMaximisedOrHiddenWindowStaysStill) {
  window_->hide();
  window_->shakeWnd();
  EXPECT_FALSE(window_->isShaking());
  window_->showMaximized();
  ASSERT_TRUE(desktoptest::waitUntil([&] { return window_->isMaximized(); }));
  const QRect maximised = window_->geometry();
  moves_.seen.clear();
  window_->bringToTop();  // a nudge raises it and leaves it maximised
  EXPECT_TRUE(window_->isMaximized());
  window_->shakeWnd();
  EXPECT_FALSE(window_->isShaking());
  EXPECT_TRUE(moves_.seen.empty());
  EXPECT_EQ(window_->geometry(), maximised);
}

TEST_F(WindowDesktop, AMinimisedWindowComesBackAndShakes) {
  const QPoint place = window_->pos();
  window_->showMinimized();
  ASSERT_TRUE(desktoptest::waitUntil([&] { return window_->isMinimized(); }));
  window_->bringToTop();
  window_->shakeWnd();
  ASSERT_TRUE(desktoptest::waitUntil([&] { return !window_->isShaking(); }));
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_TRUE(window_->isVisible());
  ASSERT_TRUE(settledAt(place)) << "Qt has it at " << window_->pos().x() << "," << window_->pos().y()
                                << ", X at " << xPosition().x() << "," << xPosition().y();
}

// Maximised states a window went through.
class StateLog : public QObject {
 public:
  bool sawMaximised = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange && static_cast<QWidget*>(watched)->isMaximized())
      sawMaximised = true;
    return QObject::eventFilter(watched, event);
  }
};

// openbox maximises any window on a caption double click, whatever the
// window offers; a window that offers no maximising goes back at once.
TEST_F(WindowDesktop, ACaptionDoubleClickLeavesAWindowWithoutMaximisingAsItWas) {
  const auto doubleClickCaption = [](QWidget& w) {
    // Half-way down the frame's part above the client area: the title bar.
    const QRect frame = w.windowHandle()->frameGeometry();
    ASSERT_GT(w.windowHandle()->frameMargins().top(), 4) << "no caption";
    const int captionY = frame.top() + w.windowHandle()->frameMargins().top() / 2;
    desktoptest::run("xdotool", {"mousemove", QString::number(frame.center().x()), QString::number(captionY), "click",
                                 "--repeat", "2", "--delay", "60", "1"});
  };
  CDuiWnd fixed("FixedWnd", 1);
  fixed.setAttribute(Qt::WA_DeleteOnClose, false);
  fixed.setGeometry(900, 650, 300, 150);
  StateLog states;
  fixed.installEventFilter(&states);
  fixed.show();
  ASSERT_TRUE(desktoptest::waitUntil([&] { return framed(fixed); }));
  const QRect place = fixed.geometry();
  doubleClickCaption(fixed);
  ASSERT_TRUE(desktoptest::waitUntil([&] { return states.sawMaximised; })) << "the window manager ignored the double click";
  ASSERT_TRUE(desktoptest::waitUntil([&] { return !fixed.isMaximized() && fixed.geometry() == place; }))
      << fixed.geometry().width() << "x" << fixed.geometry().height();

  // The same double click keeps a window that offers maximising maximised.
  window_->installEventFilter(&states);
  states.sawMaximised = false;
  doubleClickCaption(*window_);
  ASSERT_TRUE(desktoptest::waitUntil([&] { return states.sawMaximised; }));
  EXPECT_TRUE(window_->isMaximized());
}

}  // namespace
