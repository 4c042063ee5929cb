// Downloads that pages start, through the dialog and the progress window,
// from the loopback page server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTimer>
#include <functional>

#include "browser/download.h"
#include "core/sys_config.h"
#include "db/attach_table.h"
#include "db/database.h"
#include "page_fixture.h"
#include "support/test_env.h"
#include "ui/window_registry.h"

namespace browsertest {
namespace {

// Clicks a button of the download dialog once it runs modally; `clicked`
// (when given) is set then.
void whenDialogShown(const char* button, bool* clicked = nullptr) {
  // The zero-delay timer fires on the next turn of an event loop, and the lambda arms a new one
  // until the dialog is up. Timers keep firing inside the dialog's own modal loop, so the click
  // arrives while the code that opened the dialog is still blocked there.
  QTimer::singleShot(0, [button, clicked] {
    // A null active widget casts to null, so "no modal window yet" and "some other modal window"
    // both take the retry path.
    auto* dialog = dynamic_cast<CDuiWnd*>(QApplication::activeModalWidget());
    if (!dialog || dialog->objectName() != "DownloadWnd") {
      whenDialogShown(button, clicked);
      return;
    }
    dialog->FindControl<QAbstractButton>(button)->click();
    if (clicked) *clicked = true;
  });
}

// Runs the UI loop until `done` holds, looking after every event, or the time-out.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  // Checked before the loop starts, because a condition that already holds may be followed by no
  // event that would wake the dispatcher.
  if (done()) return true;
  QEventLoop loop;
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  // The condition runs on each wake-up of the dispatcher, so `done` may be called many times and
  // must have no side effects. The lambda holds references to locals, hence the disconnect before
  // returning.
  const auto c = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &loop, [&] {
    if (done()) loop.quit();
  });
  loop.exec();
  QObject::disconnect(c);
  // The loop ends the same way on success and on time-out; asking once more tells the two apart.
  return done();
}

// Hidden windows are found too: a null result means the widget is destroyed, not merely closed.
// The cast relies on the object name alone.
CDownloadingWnd* progressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "DownloadingWnd") return static_cast<CDownloadingWnd*>(w);
  }
  return nullptr;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    startEngineWithPages(*server_, config_, links_);
    folder_ = testsupport::makeTempDir("downloads");
    ASSERT_TRUE(db::openDatabase(testsupport::makeTempDir("db") + "data.db"));
    module::getSysConfigModule()->getConfig().setDownloadPath(folder_);
    module::getSysConfigModule()->getConfig().downloadedCloseDownWnd = false;
  }
  void TearDown() override {
    // Either window may be missing if a test stopped early, so both are checked.
    if (auto* w = progressWindow()) w->close();
    if (window_) window_->Close();
    Waiter().until([] { return WindowRegistry::instance().empty(); }, 10000);
    // Objects handed to deleteLater() normally wait for an event loop to regain control; sending
    // their events here destroys them before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // A failed assertion returns from this helper only, and the calling test runs on.
  void openPage(const std::string& path) {
    window_ = new TestPageWnd("download", path);
    ASSERT_TRUE(window_->Create());
    window_->show();
  }
  std::vector<db::AttachEntity> rows() {
    std::vector<db::AttachEntity> out;
    db::DbAttach().GetPage(out, 0);
    return out;
  }
  QStringList files() { return QDir(QString::fromStdString(folder_)).entryList(QDir::Files, QDir::Name); }

  TestConfig config_;
  TestLinks links_;
  PageServer* server_ = &PageServer::shared();
  TestPageWnd* window_ = nullptr;
  std::string folder_;
};

TEST_F(Download, ATakenNameGetsANumberAndTheFinishedFileItsAttachmentRow) {
  testsupport::writeFile(folder_ + "report.pdf", "mine");
  // Armed before the page opens, since the dialog blocks its caller once it is shown.
  whenDialogShown("btnDown");
  openPage("__report");
  // finished() is read from the window itself, so the window must outlive the transfer.
  ASSERT_TRUE(waitFor([&] {
    return progressWindow() && progressWindow()->finished();
  }, 60000)) << "download did not finish";
  // "." sorts before "[", which puts the untouched file first.
  EXPECT_EQ(files(), (QStringList{"report.pdf", "report[1].pdf"}));
  EXPECT_EQ(testsupport::readFile(folder_ + "report.pdf"), "mine");
  EXPECT_EQ(testsupport::readFile(folder_ + "report[1].pdf"), "%PDF-1.4 report\n");
  const auto attached = rows();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].name, "report[1].pdf");
  EXPECT_EQ(attached[0].path, folder_ + "report[1].pdf");
  EXPECT_EQ(attached[0].url, server_->base(0) + "__report");
  EXPECT_GT(attached[0].time, 0u);
  // The next download proposes the folder of this one.
  EXPECT_EQ(module::getSysConfigModule()->getConfig().getDownloadPath(), folder_);
}

TEST_F(Download, CancelInTheDialogOrTheProgressWindowLeavesNoFile) {
  bool cancelled = false;
  whenDialogShown("btnCancel", &cancelled);
  openPage("__report");
  // The flag is set while the dialog's loop may still be running; only when no modal widget is
  // left does the missing progress window prove anything.
  ASSERT_TRUE(waitFor([&] { return cancelled && !QApplication::activeModalWidget(); }, 60000));
  EXPECT_FALSE(progressWindow());

  whenDialogShown("btnDown");
  window_->run("location.href = '" + server_->base(0) + "__hold';");
  ASSERT_TRUE(waitFor([&] {
    return progressWindow() != nullptr;
  }, 60000));
  // This pointer is valid until the window is destroyed, which the wait after the release allows;
  // it is not used past that point.
  CDownloadingWnd* progress = progressWindow();
  progress->FindControl<QAbstractButton>("btnCancel")->click();
  EXPECT_TRUE(progress->isHidden());
  // The server sends the rest; the next progress report cancels the download.
  window_->run("fetch('" + server_->base(0) + "__release');");
  ASSERT_TRUE(waitFor([&] {
    return progressWindow() == nullptr;
  }, 60000));
  // The file's removal is awaited separately, as the window's destruction does not show that the
  // disk is already clear.
  ASSERT_TRUE(waitFor([&] {
    return files().isEmpty();
  }, 30000)) << files().join(",").toStdString();
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace browsertest
