// Floating reminders on a real X display with a window manager: the column
// the windows slide into, as the X server places them.
#include "floatwnd/float_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <ctime>

#include "desktop.h"
#include "fs/paths.h"
#include "support/test_env.h"
#include "ui/dui_window.h"

namespace {

RemindUnit chat(uint32_t id, int count) {
  return RemindUnit::fromSession(TSessionType(kSessionP2p, id), count, 0, 1700000000 + id, "<b>hi</b>", id, 1);
}

class FloatDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = desktoptest::missing({"openbox", "xdotool"}); !why.empty()) GTEST_SKIP() << why;
    CDuiWnd::setSkinFolder(testsupport::programDir() + "skn/");
    wm_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm_.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm_.waitForStarted());
    floating_ = std::make_unique<RemindModeFloatImpl>(&reminders_);
    reminders_.setModes(nullptr, floating_.get());
    reminders_.setShowMsg(true);
    reminders_.init(true);
    floating_->create();
  }
  void TearDown() override {
    floating_.reset();
    if (wm_.state() != QProcess::NotRunning) {
      wm_.terminate();
      if (!wm_.waitForFinished(5000)) wm_.kill();
    }
  }

  // Where the X server has the window's top-left corner.
  static QPoint xPosition(const CFloatWnd* w) {
    const QString out = QString::fromUtf8(
        desktoptest::run("xdotool", {"getwindowgeometry", QString::number(w->winId())}));
    const auto m = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-9999, -9999);
  }
  bool settled() const {
    for (const CFloatWnd* w : floating_->floatList().windows())
      if (w->sliding()) return false;
    for (const CFloatWnd* w : floating_->closing())
      if (w->sliding()) return false;
    return true;
  }
  // The tops of the windows in list order, as the X server has them.
  std::vector<int> column() const {
    std::vector<int> tops;
    for (const CFloatWnd* w : floating_->floatList().windows()) tops.push_back(xPosition(w).y());
    return tops;
  }
  static std::vector<int> expected(size_t shown, size_t waiting) {
    std::vector<int> tops;
    for (size_t j = 0; j < shown; ++j) tops.push_back(CFloatWnd::slotTop(static_cast<int>(shown - 1 - j)));
    for (size_t j = 0; j < waiting; ++j) tops.push_back(-CFloatWnd::kHeight);
    return tops;
  }

  QProcess wm_;
  RemindModule_Impl reminders_;
  std::unique_ptr<RemindModeFloatImpl> floating_;
};

TEST_F(FloatDesktop, TwelveKeysFillTheColumnAndARemovalShiftsIt) {
  for (uint32_t id = 1; id <= 12; ++id) reminders_.push(chat(id, static_cast<int>(id)));
  ASSERT_TRUE(desktoptest::waitUntil([&] { return floating_->floatList().windows().size() == 12 && settled(); }));
  EXPECT_EQ(column(), expected(10, 2));
  const int right = QGuiApplication::primaryScreen()->geometry().width() - CFloatWnd::kWidth;
  EXPECT_EQ(xPosition(floating_->floatList().windows()[0]).x(), right);
  EXPECT_EQ(floating_->floatList().windows()[2]->FindControl<QLabel>("numb")->text(), QStringLiteral("3"));

  // A refreshed count changes the text, not the place.
  reminders_.push(chat(3, 4));
  ASSERT_TRUE(desktoptest::waitUntil([&] {
    return floating_->floatList().windows()[2]->FindControl<QLabel>("numb")->text() == QStringLiteral("7");
  }));
  EXPECT_EQ(column(), expected(10, 2));

  // The reminder of the window in slot 5 goes: it slides out, the later ones
  // move down a slot and the first waiting one slides in at the top.
  const CFloatWnd* gone = floating_->floatList().windows()[4];
  reminders_.remove(gone->key(), 0);
  ASSERT_TRUE(desktoptest::waitUntil([&] { return floating_->floatList().windows().size() == 11 && settled(); }));
  EXPECT_EQ(column(), expected(10, 1));
  ASSERT_EQ(floating_->closing().size(), 1u);
  EXPECT_FALSE(floating_->closing()[0]->isVisible());
  EXPECT_EQ(floating_->floatList().windows()[9]->key(), "11_p2p");

  // Clearing every reminder closes the column at once; the tick after the
  // deadline destroys the window that slid out.
  reminders_.openAllRemind(false);
  ASSERT_TRUE(desktoptest::waitUntil([&] { return floating_->floatList().windows().empty() && settled(); }));
  EXPECT_EQ(floating_->closing().size(), 1u);
  floating_->destroyExpired(static_cast<int64_t>(std::time(nullptr)) - 1);
  EXPECT_EQ(floating_->closing().size(), 1u);
  floating_->destroyExpired(static_cast<int64_t>(std::time(nullptr)) + 6);
  EXPECT_TRUE(floating_->closing().empty());
}

TEST_F(FloatDesktop, HiddenMessagesRaiseNoWindowButNoticesDo) {
  reminders_.setShowMsg(false);
  reminders_.push(chat(1, 1));
  TJson notice;
  ASSERT_TRUE(notice.parse(R"({"uid":7,"smsid":70,"content":"<i>meeting</i>","time":1700000000,"type":"8"})"));
  reminders_.push(RemindUnit(notice));
  ASSERT_TRUE(desktoptest::waitUntil([&] { return floating_->floatList().windows().size() == 1 && settled(); }));
  const CFloatWnd* w = floating_->floatList().windows()[0];
  EXPECT_EQ(w->key(), "7_p2p");
  EXPECT_EQ(w->FindControl<QLabel>("content")->text(), QStringLiteral("您有会议申请"));
  EXPECT_EQ(w->FindControl<QLabel>("content")->textFormat(), Qt::PlainText);
  EXPECT_EQ(xPosition(w).y(), CFloatWnd::kTop);
}

}  // namespace
