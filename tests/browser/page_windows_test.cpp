// The two kinds of page window, native paste and file drops, in real windows
// with the real engine.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWebEngineView>
#include <functional>

#include "browser/page_windows.h"
#include "page_fixture.h"
#include "support/test_env.h"
#include "ui/window_registry.h"
#include "util/json.h"

namespace browsertest {
namespace {

// Opens real page windows on the loopback server's pages, feeds them scripts, clicks, drops and
// key presses, and checks what window and page report back. The fixture points the engine at the
// server and open() waits for the first load, so a test body starts with a live page. Page results
// come asynchronously: the window doubles record them and poke Waiter, and the tests wait on those
// records. Events sent straight to a widget are handled before sendEvent returns, so their effects
// are checked at once. The border test is plain arithmetic and needs neither engine nor window.
class FramelessWnd : public CCefNoCaptionWnd {
 public:
  FramelessWnd() : CCefNoCaptionWnd("MainWnd") { setNativePaste(true); }
  std::string GetWindowKey() const override { return "main"; }
  std::string GetPagePath() const override { return "drag.html"; }
  void OnBrowserCreated() override { countLoads(*this, loads); }
  void OnSetDraggableRegions(const std::vector<browser::DraggableRegion>& r) override {
    // The base handler runs before the count rises, so a test woken by regionReports asks about
    // the regions just delivered.
    CCefNoCaptionWnd::OnSetDraggableRegions(r);
    ++regionReports;
    Waiter::poke();
  }
  void OnSetTitle(const std::string& title) override {
    // Only titles that start with a brace are reports. The text from the last " #" on is cut, so
    // {"done":true} #2 is kept as {"done":true}; without that mark rfind gives npos and the whole
    // title stays.
    if (!title.empty() && title.front() == '{') reports.push_back(title.substr(0, title.rfind(" #")));
    Waiter::poke();
  }
  void JsInvoke(const std::string& name, const std::string& json) override {
    // Recorded before it is forwarded, so the list shows what the window sent whatever the page
    // does with it.
    invoked.emplace_back(name, json);
    CCefNoCaptionWnd::JsInvoke(name, json);
    Waiter::poke();
  }
  int loads = 0;
  int regionReports = 0;
  std::vector<std::string> reports;
  std::vector<std::pair<std::string, std::string>> invoked;
};

class PageWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    startEngineWithPages(*server_, config_, links_);
    files_ = testsupport::makeTempDir("files");
    // The non-ASCII name shows whether a file name survives the way from URL to JSON as UTF-8.
    testsupport::writeFile(files_ + "甲.txt", "a");
    testsupport::writeFile(files_ + "b.pdf", "b");
  }
  // The windows have to be gone before config_ and links_ are destroyed, because startEngine
  // handed out the addresses of both. Deferred deletes are flushed by hand, since no event loop
  // runs between two tests to do it.
  void TearDown() override {
    WindowRegistry::instance().closeAll();
    Waiter().until([] { return WindowRegistry::instance().empty(); }, 10000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  template <class W>
  W* open() {
    auto* w = new W;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void; a failure here is
    // recorded and the test goes on with the window. The caller gets a plain pointer and must not
    // delete it: TearDown closes the windows through the registry.
    EXPECT_TRUE(w->Create());
    w->show();
    EXPECT_TRUE(Waiter().until([w] { return w->loads > 0; })) << "page did not load";
    return w;
  }
  // The caller owns the result: the drop test keeps it in a unique_ptr, the paste test passes it
  // to the clipboard, which takes it over.
  QMimeData* twoFiles() {
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(files_ + "甲.txt")),
                   QUrl::fromLocalFile(QString::fromStdString(files_ + "b.pdf"))});
    return mime;
  }
  TestConfig config_;
  TestLinks links_;
  PageServer* server_ = &PageServer::shared();
  std::string files_;
};

TEST_F(PageWindows, CaptionShowsTitleAndButtonTips) {
  auto* w = open<CaptionWnd>();
  EXPECT_EQ(WindowRegistry::instance().find("7_imgroup"), w);
  EXPECT_EQ(w->FindControl<QAbstractButton>("minbtn")->toolTip(), QString::fromUtf8("最小化"));
  EXPECT_EQ(w->FindControl<QAbstractButton>("closebtn")->toolTip(), QString::fromUtf8("关闭"));
  w->browserControl()->page()->runJavaScript("document.title = '会话 <A>';");
  // The angle brackets would make an escaped or stripped copy of the title fail the comparison.
  ASSERT_TRUE(Waiter().until([w] { return w->FindControl<QLabel>("titlelab")->text() == QString::fromUtf8("会话 <A>"); }));
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("会话 <A>"));
  // The page leaves 2 pixels left, right and below and 38 above: 800 - 4 = 796 and 600 - 38 - 2 =
  // 560.
  EXPECT_EQ(CCefCaptionWnd::GetBrowserRect(QSize(800, 600)), QRect(QPoint(2, 38), QPoint(796, 560)));
}

// The skin's caption is the window's only one: its buttons size and close
// the window, the restore button stands in for the maximise button while the
// window is maximised, and a double click on the caption toggles the two.
TEST_F(PageWindows, CaptionButtonsSizeAndCloseTheWindow) {
  auto* w = open<CaptionWnd>();
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  auto button = [w](const char* name) { return w->FindControl<QAbstractButton>(name); };
  auto click = [&button](const char* name) { button(name)->click(); };
  // Qt makes double clicks out of native input only, so the whole sequence is sent by hand, with
  // the second press replaced by the double-click event.
  auto doubleClickCaption = [w] {
    QWidget* title = w->FindControl("titlelab");
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, title->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, title->mapToGlobal(at), Qt::LeftButton, {}, {});
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, title->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(title, &press);
    QCoreApplication::sendEvent(title, &release);
    QCoreApplication::sendEvent(title, &twice);
  };
  const struct {
    const char* step;
    std::function<void()> act;
    bool maximized;
  } steps[] = {
      {"start", [] {}, false},
      {"maxbtn", [&] { click("maxbtn"); }, true},
      {"restorebtn", [&] { click("restorebtn"); }, false},
      {"caption double click", doubleClickCaption, true},
      {"caption double click again", doubleClickCaption, false},
  };
  // The steps build on each other: each starts from the state the one before left, so their order
  // matters.
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(w->isMaximized(), s.maximized) << s.step;
    // isHidden() asks for the button's own hide flag, which does not depend on whether its window
    // is on screen.
    EXPECT_EQ(button("maxbtn")->isHidden(), s.maximized) << s.step;
    EXPECT_EQ(button("restorebtn")->isHidden(), !s.maximized) << s.step;
  }
  click("minbtn");
  EXPECT_TRUE(w->isMinimized());
  w->showNormal();
  click("closebtn");
  EXPECT_TRUE(Waiter().until([] { return WindowRegistry::instance().find("7_imgroup") == nullptr; }));
}

TEST(CaptionWindow, TheOuterBorderResizesByItsEdges) {
  // The last column is 199 and the last row 99. The points (4,4) and (195,95) already give no
  // edge, so the sizing border is at most four pixels wide.
  const QSize size(200, 100);
  const struct {
    QPoint at;
    Qt::Edges edges;
  } cases[] = {
      {{0, 0}, Qt::TopEdge | Qt::LeftEdge},     {{100, 0}, Qt::TopEdge},
      {{199, 0}, Qt::TopEdge | Qt::RightEdge},  {{0, 50}, Qt::LeftEdge},
      {{199, 50}, Qt::RightEdge},               {{0, 99}, Qt::BottomEdge | Qt::LeftEdge},
      {{100, 99}, Qt::BottomEdge},              {{199, 99}, Qt::BottomEdge | Qt::RightEdge},
      {{4, 4}, {}},                             {{195, 95}, {}},
      {{100, 50}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CCefCaptionWnd::sizingEdges(c.at, size), c.edges) << c.at.x() << "," << c.at.y();
}

TEST_F(PageWindows, FramelessWindowMovesByThePagesMarkedAreas) {
  auto* w = open<FramelessWnd>();
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  // The regions come in a report of their own, so a finished load does not yet mean they are
  // known.
  ASSERT_TRUE(Waiter().until([w] { return w->regionReports > 0; }));
  EXPECT_TRUE(w->IsInDragRegion({10, 10}));
  EXPECT_FALSE(w->IsInDragRegion({370, 15}));  // the button keeps its clicks
  EXPECT_FALSE(w->IsInDragRegion({10, 60}));
  // The page takes its marks away: nothing drags any more.
  w->browserControl()->page()->runJavaScript("document.getElementById('bar').removeAttribute('data-drag');");
  // runJavaScript returns before the script has run; the second report is the sign that the change
  // arrived.
  ASSERT_TRUE(Waiter().until([w] { return w->regionReports > 1; }));
  EXPECT_FALSE(w->IsInDragRegion({10, 10}));
}

TEST_F(PageWindows, DroppedFilesReachThePageOnceAsOnDropFile) {
  auto* w = open<FramelessWnd>();
  // The view's focus proxy is the engine's inner widget that receives input, so events must go
  // there and not to the view.
  QWidget* target = w->browserControl()->view()->focusProxy();
  ASSERT_TRUE(target);
  std::unique_ptr<QMimeData> mime(twoFiles());
  const QPoint at(50, 150);
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  // Copy is chosen although move and link were offered too, so the source is not told to remove
  // its files.
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  ASSERT_EQ(w->invoked.size(), 1u);
  EXPECT_EQ(w->invoked[0].first, "onDropFile");
  TJson files;
  ASSERT_TRUE(files.parse(w->invoked[0].second));
  ASSERT_EQ(files.value.size(), 2u);
  EXPECT_EQ(files.value[0]["name"].asString(), "甲.txt");
  EXPECT_EQ(files.value[1]["name"].asString(), "b.pdf");
  // The page never saw the drop.
  w->browserControl()->page()->runJavaScript("report({done: true});");
  // This report serves as an end marker: a drop seen by the page would have added a report ahead
  // of it, and the list would hold more than this one.
  ASSERT_TRUE(Waiter().until([w] { return !w->reports.empty(); }));
  EXPECT_EQ(w->reports, std::vector<std::string>{R"({"done":true})"});
}

TEST_F(PageWindows, CtrlVOfFilesIsTheWindowsPasteAndOfTextThePages) {
  auto* w = open<FramelessWnd>();
  QWidget* target = w->browserControl()->view()->focusProxy();
  ASSERT_TRUE(target);
  QGuiApplication::clipboard()->setMimeData(twoFiles());
  struct Key {
    Qt::KeyboardModifiers modifiers;
    bool pasted;
  } keys[] = {{Qt::ControlModifier | Qt::ShiftModifier, false}, {Qt::ControlModifier, true}};
  // Ctrl+Shift+V must come first: invoked is not cleared between the rounds, so after a paste the
  // check for an empty list could no longer hold.
  for (const auto& k : keys) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, k.modifiers, "v");
    QCoreApplication::sendEvent(target, &press);
    EXPECT_EQ(!w->invoked.empty(), k.pasted);
  }
  ASSERT_EQ(w->invoked.size(), 1u);
  EXPECT_EQ(w->invoked[0].first, "onPaste");
  TJson paste;
  ASSERT_TRUE(paste.parse(w->invoked[0].second));
  EXPECT_EQ(paste.value["type"].asString(), "file");
  EXPECT_EQ(paste.value["content"].size(), 2u);

  QGuiApplication::clipboard()->setText("plain");
  QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "v");
  QCoreApplication::sendEvent(target, &press);
  EXPECT_EQ(w->invoked.size(), 1u);  // text stays with the page
}

}  // namespace
}  // namespace browsertest
