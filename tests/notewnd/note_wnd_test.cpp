// Note windows against the simulated OA server: what the user types, pins,
// colours, saves, closes and shares, and what reaches the server.
#include "notewnd/note_wnd.h"

#include <gtest/gtest.h>

#include <set>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QPlainTextEdit>
#include <QTest>

#include "db/database.h"
#include "desktop.h"
#include "http/http_client.h"
#include "support/oa_session.h"
#include "support/test_env.h"
#include "ui/dui_window.h"
#include "smallwnd/small_windows.h"
#include "util/json.h"

namespace {

using testsupport::OaSim;

// Answers the notice dialogs a note window shows modally: each one's class,
// title label and text are kept, and it is closed with the next button of
// `buttons` ("okbtn" or "cancelbtn").
class DialogAnswers : public QObject {
 public:
  // A modal dialog runs its own event loop, so the click that opened it does not return until the
  // dialog closes. The timer fires inside that inner loop and presses the button there, which is
  // why this object must exist before the click.
  explicit DialogAnswers(std::vector<const char*> buttons) : buttons_(std::move(buttons)) {
    timer_.callOnTimeout(this, [this] { answer(); });
    timer_.start(20);
  }
  struct Seen {
    std::string windowClass;
    QString text;
    Qt::TextFormat format;
  };
  std::vector<Seen> seen;

 private:
  void answer() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* alert = dynamic_cast<CAlertWnd*>(top);
      // Once the buttons are used up, a further dialog is neither recorded nor closed, so the list
      // must name one button for each dialog expected.
      if (!alert || !alert->isVisible() || next_ >= buttons_.size() || answered_.count(alert)) continue;
      auto* body = alert->FindControl<QLabel>("bodytxt");
      // The texts are copied before the click, as the dialog may be gone afterwards. The class
      // name tells a question ("ConfirmWnd") from a notice ("AlertWnd"), since both pass the cast
      // above.
      seen.push_back({alert->GetWindowClassName(), body ? body->text() : QString(),
                      body ? body->textFormat() : Qt::AutoText});
      // Marked before the click, because the click may run events and bring the timer back here
      // while the dialog is still visible.
      answered_.insert(alert);
      alert->FindControl<QAbstractButton>(buttons_[next_++])->click();
    }
  }
  std::vector<const char*> buttons_;
  size_t next_ = 0;
  std::set<QWidget*> answered_;
  QTimer timer_;
};

constexpr const char* kSave = "/quorvel/interface/interface.php?ACTION=update_note";

class NoteWindowsTest : public testsupport::OaSimTest {
 protected:
  void SetUp() override {
    CDuiWnd::setSkinFolder(testsupport::programDir() + "skn/");
    ASSERT_TRUE(db::TSqlite::getInstance().open(testsupport::makeTempDir("notewnd") + "data.db"));
    session.use("S");
    // Pages the windows ask to open are recorded as paths, so no browser is needed.
    windows = std::make_unique<NoteWindows>([this](const std::string& path) { pages.push_back(path); });
    module::getNoteModule()->setWindows(windows.get());
  }
  void TearDown() override {
    module::getNoteModule()->closeAll();
    desktoptest::waitUntil([this] {
      // Qt holds back deferred deletions until control returns to the loop that asked for them,
      // and a test body has no such loop. Sending them by hand lets the closed windows really go,
      // which must happen before the NoteWindows object is destroyed.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return windows->windows().empty();
    }, 10000);
    module::getNoteModule()->setWindows(nullptr);
    windows.reset();
  }

  static void serverNotes(const char* json) {
    TJson notes;
    // An ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(notes.parse(json));
    Json::Value update(Json::objectValue);
    update["notes"] = notes.value;
    OaSim::get().configure(update);
  }
  static std::vector<Json::Value> sent() { return OaSim::get().clientRequests(); }
  // Returns the last window in the list, or null after ten seconds, so callers check the result
  // before using it.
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
  // Requests may still be running after a click or a key, so tests wait here before they read the
  // request log or the note.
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

// The Return key puts a single line feed into the edit, and the save sends it as CR LF. The pin is
// held in the note until that save carries it as SHOW_FLAG 2.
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
  // The same button toggles, so this second click takes the pin off and sends flag 0.
  click(w, "optNail");
  settle(w);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0]["path"].asString(),
            "/general/ipanel/note/action.php?app=quorvel&action=set_flag_by_id_str&note_id_str=" +
                std::to_string(w->note().id) + "&show_flag=0");
}

// The window shows "one" while the server already has "one\r\ntwo". The x triggers the fetch and
// is carried to the end of the new text, and the y must not be lost to the replacement, so the
// edit ends as "one\ntwoxy" with the cursor at position 9.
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

  // The keys have to go in at the end, since the place of the first one decides where it lands in
  // the server's text.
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
  // The log was not reset after the first fetch, so it shows the whole order: fetch, save, and a
  // new fetch for the first key after the save.
  EXPECT_EQ(paths, (std::vector<std::string>{"/general/ipanel/note/action.php?action=get_one&note_id=5", kSave,
                                             "/general/ipanel/note/action.php?action=get_one&note_id=5"}));
}

// A refused save still counts as one request, but it keeps the window open with its text.
// Answering no closes the window without a request.
TEST_F(NoteWindowsTest, ClosingAsksOnlyAboutUnsavedText) {
  struct Case {
    const char* name;
    const char* typed;  // empty: nothing typed
    const char* answer;  // the button of the question; null: no question
    const char* refuse;  // the server refuses saves with this message
    bool staysOpen;
    size_t saves;
  };
  const Case cases[] = {
      {"unchanged", "", nullptr, nullptr, false, 0},
      {"changed, no", "hello", "cancelbtn", nullptr, false, 0},
      {"changed, yes", "hello", "okbtn", nullptr, false, 1},
      {"changed, yes, refused", "hello", "okbtn", "<b>full</b>", true, 1},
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
    // The window deletes itself after closing, and this pointer turns null then, which gone()
    // relies on.
    QPointer<CNoteWnd> alive(w);
    QTest::keyClicks(w->body(), c.typed);
    std::vector<const char*> buttons;
    if (c.answer) buttons.push_back(c.answer);
    // The refused case shows two dialogs, the question and then the notice with the refusal, so
    // its buttons are "okbtn" twice.
    if (c.staysOpen) buttons.push_back("okbtn");
    DialogAnswers answers(buttons);
    click(w, "btnClose");
    if (c.staysOpen) {
      ASSERT_TRUE(desktoptest::waitUntil([&] { return answers.seen.size() == 2; }));
      EXPECT_EQ(answers.seen[1].windowClass, "AlertWnd");
      EXPECT_EQ(answers.seen[1].text, QString::fromUtf8(c.refuse));
      // The refusal contains markup on purpose: the server's text must appear literally, tags
      // included.
      EXPECT_EQ(answers.seen[1].format, Qt::PlainText);
      ASSERT_TRUE(desktoptest::waitUntil([&] { return !alive->busy(); }));
      EXPECT_EQ(alive->body()->toPlainText(), QStringLiteral("hello"));
      // Closes the window directly, without going through btnClose. The buttons are used up by
      // now, so a second question would find no answer.
      alive->Close();
    }
    ASSERT_EQ(answers.seen.size(), buttons.size());
    if (c.answer) {
      EXPECT_EQ(answers.seen[0].windowClass, "ConfirmWnd");
      EXPECT_EQ(answers.seen[0].text, QStringLiteral("便签未保存，是否保存？"));
    }
    ASSERT_TRUE(desktoptest::waitUntil([&] { return gone(alive); }));
    size_t saves = 0;
    // The comparison adds 1 for a save and 0 for another request.
    for (const auto& r : sent()) saves += r["path"].asString() == kSave;
    EXPECT_EQ(saves, c.saves);
  }
}

TEST_F(NoteWindowsTest, ColourPopupEmptySaveAndShare) {
  module::getNoteModule()->openNote(0);
  CNoteWnd* w = waitForWindow();
  ASSERT_NE(w, nullptr);

  {
    DialogAnswers answers({"okbtn"});
    click(w, "btnSave");
    // No wait is needed, because the click returns only after the notice has been answered. The
    // block ends the timer, so later dialogs are not answered by accident.
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0].windowClass, "AlertWnd");
    EXPECT_EQ(answers.seen[0].text, QStringLiteral("请输入便签内容"));
  }

  click(w, "btnColor");
  CDuiWnd* popup = nullptr;
  // The popup is a top-level window of its own, so it is looked up by object name; the cast relies
  // on that name.
  ASSERT_TRUE(desktoptest::waitUntil([&] {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == QStringLiteral("NoteColorWnd") && t->isVisible()) popup = static_cast<CDuiWnd*>(t);
    return popup != nullptr;
  }));
  popup->FindControl<QAbstractButton>("btnColor7")->click();
  EXPECT_EQ(w->note().colour, 7);
  // Both values share the colour 008992 and differ in the leading alpha byte: 0x19 is 25 of 255,
  // about a tenth, for the background, and 0xFF is opaque for the text. Qt style sheets read the
  // same order, alpha first.
  EXPECT_EQ(notewnd::backColour(7), 0x19008992u);
  EXPECT_EQ(notewnd::textColour(7), 0xFF008992u);
  EXPECT_TRUE(w->body()->styleSheet().contains(QStringLiteral("#19008992"))) << w->body()->styleSheet().toStdString();
  popup->close();

  // Share by internal message of a never-saved note: saved first, then its page.
  QTest::keyClicks(w->body(), "share me");
  w->share(true);
  // The page path needs an id, so the page is asked for only once the save has brought one back.
  ASSERT_TRUE(desktoptest::waitUntil([&] { return !pages.empty(); }));
  ASSERT_NE(w->note().id, 0u);
  EXPECT_EQ(pages, std::vector<std::string>{"/general/status_bar/sms_back.php?NOTE_ID=" + std::to_string(w->note().id)});
  const auto requests = sent();
  // The single request is the save made for sharing. The empty save and the colour choice sent
  // nothing, and the colour travels with this save.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["fields"]["COLOR"].asString(), "7");
}

}  // namespace
