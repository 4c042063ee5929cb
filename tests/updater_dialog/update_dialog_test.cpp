/*
 * Drives the update dialog through its public calls. The tests build it from a skin on disk, post
 * progress or an end result, then run the event loop once before they read what the window shows,
 * since posted values are only looked at after that. The finish callback raises a counter in the
 * test, which tells finishing apart from merely closing.
 */
#include "updater_dialog/update_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <cstdlib>

#include "support/test_env.h"

namespace {

// The callback keeps the raw pointer, so the counter has to outlive the dialog; the tests declare
// it first, as locals are destroyed in reverse order.
std::unique_ptr<CDlgIncrUpdate> makeDialog(int* finished) {
  return CDlgIncrUpdate::create(testsupport::sourceDir() + "skn/DirectUpdate.ui", "正在更新，请稍候...",
                                [finished] { ++*finished; });
}

TEST(UpdateDialog, PercentOnlyGrowsAndClosingWaitsForTheEnd) {
  int finished = 0;
  auto dialog = makeDialog(&finished);
  ASSERT_TRUE(dialog);
  dialog->show();
  std::vector<int> shown;
  for (int p : {40, 30, 55}) {
    dialog->postProgress(p);
    QCoreApplication::processEvents();
    shown.push_back(dialog->shownPercent());
  }
  // 30 comes after 40 and leaves the display at 40; 55 then moves it on.
  EXPECT_EQ(shown, (std::vector<int>{40, 40, 55}));
  EXPECT_FALSE(dialog->close());  // refused while the update runs
  dialog->postEnded(true);
  QCoreApplication::processEvents();
  // ./dev screenshots collects how the window looks.
  if (const char* shots = std::getenv("QUORVEL_SCREENSHOT_DIR")) dialog->grab().save(QString(shots) + "/updater.png");
  EXPECT_TRUE(dialog->ended());
  EXPECT_TRUE(dialog->close());
  EXPECT_EQ(finished, 0) << "closing is no finish";
}

// The finish button shows after a success only; pressing it finishes once
// (the launcher starts) and closes the dialog.
TEST(UpdateDialog, TheFinishButtonAfterASuccessFinishesAndCloses) {
  for (const bool success : {true, false}) {
    SCOPED_TRACE(success ? "success" : "failure");
    int finished = 0;
    auto dialog = makeDialog(&finished);
    ASSERT_TRUE(dialog);
    dialog->show();
    auto* finish = dialog->findChild<QPushButton*>("BtnFinish");
    auto* close = dialog->findChild<QPushButton*>("BtnClose");
    ASSERT_TRUE(finish && close);
    EXPECT_FALSE(finish->isVisible());
    // Before an end is posted the close button is disabled, matching the refusal of close().
    EXPECT_FALSE(close->isEnabled());
    dialog->postEnded(success);
    QCoreApplication::processEvents();
    EXPECT_EQ(finish->isVisible(), success);
    EXPECT_TRUE(close->isEnabled());
    if (success) {
      QTest::mouseClick(finish, Qt::LeftButton);
      EXPECT_EQ(finished, 1);
    } else {
      QTest::mouseClick(close, Qt::LeftButton);
      EXPECT_EQ(finished, 0);
    }
    EXPECT_FALSE(dialog->isVisible());
  }
}

TEST(UpdateDialog, AMissingSkinGivesNoDialog) {
  int finished = 0;
  // The result is null here, so callers test it before use.
  EXPECT_FALSE(CDlgIncrUpdate::create(testsupport::dataRoot() + "none.ui", "", [&finished] { ++finished; }));
}

}  // namespace

