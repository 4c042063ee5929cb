// The import as the settings page starts it: the module's one call, its modal
// progress window and its worker, on real files and a real database.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "dataupg/data_upg_module.h"
#include "dataupg/data_upg_wnd.h"
#include "dataupg/data_upgrade.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "fs/paths.h"
#include "msg/message_table.h"
#include "old_files.h"
#include "support/test_env.h"

namespace {

namespace stdfs = std::filesystem;

// Set before the test main makes the application: the windows need no
// display, and the minimal platform loads no GL libraries, whose one-time
// set-up LeakSanitizer would report as ours.
const bool kMinimalPlatform = [] { return setenv("QT_QPA_PLATFORM", "minimal", 1) == 0; }();

CDataUpgWnd* progressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<CDataUpgWnd*>(w)) return window;
  }
  return nullptr;
}

class DataUpgWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    CDuiWnd::setSkinFolder(testsupport::programDir() + "skn/");
    oldFolder = oldtest::prepareUserAndOldFolder();
  }
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    oldtest::endUser();
  }

  static std::int64_t count() { return oldtest::countMessages(); }

  // Calls `onValue` with every value the window's bar takes, from the first
  // turn of the window's modal loop on.
  static void watchBar(std::function<void(CDataUpgWnd*, int)> onValue) {
    QTimer::singleShot(0, [onValue] {
      CDataUpgWnd* window = progressWindow();
      ASSERT_NE(window, nullptr);
      auto* bar = window->FindControl<QProgressBar>("updatepgs");
      ASSERT_NE(bar, nullptr);
      QObject::connect(bar, &QProgressBar::valueChanged, window, [window, onValue](int v) { onValue(window, v); });
    });
  }

  std::string oldFolder;
};

TEST_F(DataUpgWindow, TheImportRunsBehindTheWindowAndAnswersWhenBothAreDone) {
  oldtest::writeHistoryFile(oldFolder + "quorvelPro1024.db", 2048, 10000, 5000000, 1493685000);
  oldtest::writeHistoryFile(oldFolder + "1024.db", 4096, 10, 6000000, 1493685000);
  oldtest::writeHistoryFile(oldFolder + "10245.db", 9, 20, 7000000, 1493685000);
  oldtest::writeHistoryFile(oldFolder + "note.DB", 9, 20, 8000000, 1493685000);
  stdfs::create_directories(oldFolder + "users/a");
  testsupport::writeFile(oldFolder + "users/a/b.png", "old b");
  const std::string avatars = UserDataPaths::getMsgDir() + "users/";
  stdfs::create_directories(avatars + "a");
  testsupport::writeFile(avatars + "a/b.png", "mine");

  std::vector<int> shown;
  watchBar([&](CDataUpgWnd*, int v) { shown.push_back(v); });
  EXPECT_TRUE(module::getDataUpgModule()->UpgradeData(nullptr, 1024));

  EXPECT_EQ(progressWindow(), nullptr) << "the window is gone when the call answers";
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(shown.back(), 100);
  EXPECT_EQ(count(), 10010);
  EXPECT_EQ(testsupport::readFile(avatars + "a/b.png"), "mine");
  EXPECT_TRUE(stdfs::is_empty(UserDataPaths::getTempDir()));
}

TEST_F(DataUpgWindow, NoUserOrNoOldFileShowsNothing) {
  oldtest::writeHistoryFile(oldFolder + "10245.db", 9, 5, 7000000, 1493685000);
  EXPECT_FALSE(module::getDataUpgModule()->UpgradeData(nullptr, 0));
  EXPECT_FALSE(module::getDataUpgModule()->UpgradeData(nullptr, 1024));
  // A window made and left would still be listed: nothing deleted it.
  EXPECT_EQ(progressWindow(), nullptr);
}

TEST_F(DataUpgWindow, ClosingTheWindowHalfWayStopsTheWorkerBeforeTheCallAnswers) {
  std::uint64_t firstId = 5000000;
  for (const char* name : {"1024.db", "quorvelPro1024.db", "quorvelProADV1024.db"}) {
    oldtest::writeHistoryFile(oldFolder + name, 2048, 3000, firstId, 1493685000);
    firstId += 1000000;
  }
  // The user's database stays locked until the window is gone, so the worker
  // cannot be done when the user closes it.
  auto lock = std::make_unique<db::Database>(UserDataPaths::getDbPath(), db::OpenMode::ExistingOnly);
  lock->execute("BEGIN IMMEDIATE;");
  bool closed = false;
  watchBar([&](CDataUpgWnd* window, int v) {
    if (closed || v <= 1) return;
    closed = true;
    EXPECT_LT(v, 100);
    QObject::connect(window, &QObject::destroyed, [&lock] { lock.reset(); });
    window->close();
  });
  EXPECT_TRUE(module::getDataUpgModule()->UpgradeData(nullptr, 1024));
  EXPECT_TRUE(closed);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(progressWindow(), nullptr);
  EXPECT_TRUE(stdfs::is_empty(UserDataPaths::getTempDir())) << "the worker ended and removed its copy";
  EXPECT_LE(count(), 3000) << "files after the close are not imported";
}

}  // namespace
