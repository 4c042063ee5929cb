// Note windows against the simulated OA server: what the user types, pins,
// colours, saves, closes and shares, and what reaches the server.
#include "notewnd/note_wnd.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include "db/database.h"
#include "desktop.h"
#include "http/http_client.h"
#include "support/oa_session.h"
#include "support/test_env.h"
#include "ui/dui_window.h"
#include "util/json.h"

namespace {

using testsupport::OaSim;

constexpr const char* kSave = "/quorvel/interface/interface.php?ACTION=update_note";

class NoteWindowsTest : public testsupport::OaSimTest {
 protected:
  void SetUp() override {
    CDuiWnd::setSkinFolder(testsupport::programDir() + "skn/");
    ASSERT_TRUE(db::TSqlite::getInstance().open(testsupport::makeTempDir("notewnd") + "data.db"));
    session.use("S");
    windows = std::make_unique<NoteWindows>([this](const std::string& path) { pages.push_back(path); });
    module::getNoteModule()->setWindows(windows.get());
  }
  void TearDown() override {
    module::getNoteModule()->closeAll();
    desktoptest::waitUntil([this] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return windows->windows().empty();
    }, 10000);
    module::getNoteModule()->setWindows(nullptr);
    windows.reset();
  }

  static void serverNotes(const char* json) {
    TJson notes;
    ASSERT_TRUE(notes.parse(json));
    Json::Value update(Json::objectValue);
    update["notes"] = notes.value;
    OaSim::get().configure(update);
  }
  static std::vector<Json::Value> sent() { return OaSim::get().clientRequests(); }
  CNoteWnd* waitForWindow(size_t count = 1) {
    const bool ok = desktoptest::waitUntil([&] { return windows->windows().size() >= count; }, 10000);
    EXPECT_TRUE(ok);
    return ok ? windows->windows().back() : nullptr;
  }
  // Closed windows are deleted by the loop they were closed outside of.
  static bool gone(const QPointer<CNoteWnd>& w) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w.isNull();
  }
  static void settle(CNoteWnd* w) {
    ASSERT_TRUE(desktoptest::waitUntil([w] { return !w->busy(); }, 20000));
  }
  static void click(CNoteWnd* w, const char* name) {
    auto* b = w->FindControl<QAbstractButton>(name);
    ASSERT_NE(b, nullptr) << name;
    b->click();
  }

  std::unique_ptr<NoteWindows> windows;
  std::vector<std::string> pages;
};

TEST_F(NoteWindowsTest, PinOfAnUnsavedNoteTravelsWithItsFirstSaveAndLineBreaksGoAsCrLf) {
  module::getNoteModule()->openNote(0);
  CNoteWnd* w = waitForWindow();
  ASSERT_NE(w, nullptr);
  click(w, "optNail");
  QTest::keyClicks(w->body(), "a");
  QTest::keyClick(w->body(), Qt::Key_Return);
  QTest::keyClicks(w->body(), "b");
  settle(w);
  EXPECT_TRUE(sent().empty()) << "a pin or an edit of an unsaved note asks the server nothing";

  click(w, "btnSave");
  settle(w);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"].asString(), kSave);
  // The form travels as multipart: the part holds the text's bytes as they are.
  EXPECT_EQ(requests[0]["fields"]["CONTENT"].asString(), "a\r\nb");
  EXPECT_EQ(requests[0]["fields"]["SHOW_FLAG"].asString(), "2");
  EXPECT_FALSE(requests[0]["fields"].isMember("NOTE_ID"));
  EXPECT_NE(w->note().id, 0u);

  // Now saved, an unpin goes to the server at once.
  OaSim::get().reset();
  click(w, "optNail");
  settle(w);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0]["path"].asString(),
            "/general/ipanel/note/action.php?app=quorvel&action=set_flag_by_id_str&note_id_str=" +
                std::to_string(w->note().id) + "&show_flag=0");
}

TEST_F(NoteWindowsTest, FirstKeystrokeRefreshesFromTheServerAndStaysAtTheEnd) {
  serverNotes(R"([{"NOTE_ID":"5","SHOW_FLAG":"2","CONTENT":"one","COLOR":"3"}])");
  ASSERT_TRUE(module::getNoteModule()->init(nullptr));
  CNoteWnd* w = waitForWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->body()->toPlainText(), QStringLiteral("one"));
  EXPECT_TRUE(w->FindControl<QAbstractButton>("optNail")->isChecked());
  // Elsewhere the note gained a line and a colour.
  OaSim::get().reset();
  serverNotes(R"([{"NOTE_ID":"5","SHOW_FLAG":"2","CONTENT":"one\r\ntwo","COLOR":"7"}])");

  w->body()->moveCursor(QTextCursor::End);
  QTest::keyClicks(w->body(), "x");
  QTest::keyClicks(w->body(), "y");  // typed while the server may still be answering
  settle(w);
  EXPECT_EQ(w->body()->toPlainText(), QStringLiteral("one\ntwoxy"));
  EXPECT_EQ(w->body()->textCursor().position(), w->body()->toPlainText().size());
  EXPECT_EQ(w->note().colour, 7);
  ASSERT_EQ(sent().size(), 1u) << "one refresh until the next save";
  EXPECT_EQ(sent()[0]["path"].asString(), "/general/ipanel/note/action.php?action=get_one&note_id=5");

  click(w, "btnSave");
  settle(w);
  QTest::keyClicks(w->body(), "z");
  settle(w);
  std::vector<std::string> paths;
  for (const auto& r : sent()) paths.push_back(r["path"].asString());
  EXPECT_EQ(paths, (std::vector<std::string>{"/general/ipanel/note/action.php?action=get_one&note_id=5", kSave,
                                             "/general/ipanel/note/action.php?action=get_one&note_id=5"}));
}

TEST_F(NoteWindowsTest, ClosingAsksOnlyAboutUnsavedText) {
  struct Case {
    const char* name;
    const char* typed;  // empty: nothing typed
    QMessageBox::StandardButton answer;
    const char* refuse;  // the server refuses saves with this message
    bool staysOpen;
    size_t saves;
  };
  const Case cases[] = {
      {"unchanged", "", QMessageBox::NoButton, nullptr, false, 0},
      {"changed, no", "hello", QMessageBox::No, nullptr, false, 0},
      {"changed, yes", "hello", QMessageBox::Yes, nullptr, false, 1},
      {"changed, yes, refused", "hello", QMessageBox::Yes, "<b>full</b>", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OaSim::get().reset();
    if (c.refuse) {
      Json::Value update(Json::objectValue);
      update["note_refuse"] = c.refuse;
      OaSim::get().configure(update);
    }
    module::getNoteModule()->openNote(0);
    CNoteWnd* w = waitForWindow();
    ASSERT_NE(w, nullptr);
    QPointer<CNoteWnd> alive(w);
    QTest::keyClicks(w->body(), c.typed);
    click(w, "btnClose");
    if (c.answer != QMessageBox::NoButton) {
      auto* ask = w->findChild<QMessageBox*>(QStringLiteral("noteUnSave"));
      ASSERT_NE(ask, nullptr);
      EXPECT_EQ(ask->text(), QStringLiteral("便签未保存，是否保存？"));
      ask->button(c.answer)->click();
    }
    if (c.staysOpen) {
      ASSERT_TRUE(desktoptest::waitUntil([&] { return alive->findChild<QMessageBox*>(QStringLiteral("noteAlert")); }));
      auto* alert = alive->findChild<QMessageBox*>(QStringLiteral("noteAlert"));
      EXPECT_EQ(alert->text(), QString::fromUtf8(c.refuse));
      EXPECT_EQ(alert->textFormat(), Qt::PlainText);
      EXPECT_EQ(alive->body()->toPlainText(), QStringLiteral("hello"));
      alive->Close();
    }
    ASSERT_TRUE(desktoptest::waitUntil([&] { return gone(alive); }));
    size_t saves = 0;
    for (const auto& r : sent()) saves += r["path"].asString() == kSave;
    EXPECT_EQ(saves, c.saves);
  }
}

TEST_F(NoteWindowsTest, ColourPopupEmptySaveAndShare) {
  module::getNoteModule()->openNote(0);
  CNoteWnd* w = waitForWindow();
  ASSERT_NE(w, nullptr);

  click(w, "btnSave");
  auto* alert = w->findChild<QMessageBox*>(QStringLiteral("noteAlert"));
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("请输入便签内容"));
  alert->close();

  click(w, "btnColor");
  CDuiWnd* popup = nullptr;
  ASSERT_TRUE(desktoptest::waitUntil([&] {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == QStringLiteral("NoteColorWnd") && t->isVisible()) popup = static_cast<CDuiWnd*>(t);
    return popup != nullptr;
  }));
  popup->FindControl<QAbstractButton>("btnColor7")->click();
  EXPECT_EQ(w->note().colour, 7);
  EXPECT_EQ(notewnd::backColour(7), 0x19008992u);
  EXPECT_EQ(notewnd::textColour(7), 0xFF008992u);
  EXPECT_TRUE(w->body()->styleSheet().contains(QStringLiteral("#19008992"))) << w->body()->styleSheet().toStdString();
  popup->close();

  // Share by internal message of a never-saved note: saved first, then its page.
  QTest::keyClicks(w->body(), "share me");
  w->share(true);
  ASSERT_TRUE(desktoptest::waitUntil([&] { return !pages.empty(); }));
  ASSERT_NE(w->note().id, 0u);
  EXPECT_EQ(pages, std::vector<std::string>{"/general/status_bar/sms_back.php?NOTE_ID=" + std::to_string(w->note().id)});
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["fields"]["COLOR"].asString(), "7");
}

}  // namespace
