// Keyboard focus of a page window on a real X display: what the user types
// after the window became active reaches the page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QWebEnginePage>
#include <cstdlib>
#include <memory>

#include "desktop.h"
#include "page_fixture.h"
#include "ui/window_registry.h"

namespace browsertest {
namespace {

// The engine draws through OpenGL on xcb (software GLX under Xvfb); the test
// main would otherwise turn GL off for windows that need none.
const bool kGlx = [] { return setenv("QT_XCB_GL_INTEGRATION", "xcb_glx", 0) == 0; }();

class PageFocus : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // Software OpenGL compiles its drawing code at run time; LeakSanitizer sees
    // that code's allocations with no module to name or suppress, and its
    // report at exit then waits on the engine's threads for ever.
    GTEST_SKIP() << "software OpenGL under AddressSanitizer";
#endif
    if (const std::string why = desktoptest::missing({"xdotool"}); !why.empty()) GTEST_SKIP() << why;
    startEngineWithPages(PageServer::shared(), config_, links_);
  }
  void TearDown() override {
    other_.reset();
    WindowRegistry::instance().closeAll();
    desktoptest::waitUntil([] { return WindowRegistry::instance().empty(); }, 10000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static bool activate(QWidget* w) {
    w->activateWindow();
    return desktoptest::waitUntil([w] { return QApplication::activeWindow() == w; });
  }
  TestConfig config_;
  TestLinks links_;
  std::unique_ptr<QWidget> other_;
};

TEST_F(PageFocus, TypingAfterTheWindowBecameActiveReachesThePage) {
  auto* w = new CaptionWnd;
  ASSERT_TRUE(w->Create());
  w->show();
  ASSERT_TRUE(Waiter().until([w] { return w->loads > 0; })) << "page did not load";
  // A text field of the page that has the page's focus and tells what it holds.
  w->browserControl()->page()->runJavaScript(
      "var t = document.createElement('input'); document.body.appendChild(t); t.focus();"
      "t.addEventListener('input', function () { document.title = 'typed:' + t.value; });");
  // A click on a caption button left the keyboard with the button; then the
  // user went to another window and came back.
  QAbstractButton* button = w->FindControl<QAbstractButton>("closebtn");
  ASSERT_TRUE(button);
  ASSERT_TRUE(activate(w));
  button->setFocus(Qt::MouseFocusReason);
  other_ = std::make_unique<QWidget>();
  other_->setGeometry(700, 100, 200, 100);
  other_->show();
  ASSERT_TRUE(activate(other_.get()));
  ASSERT_TRUE(activate(w));

  desktoptest::run("xdotool", {"type", "--delay", "20", "abc"});
  EXPECT_TRUE(desktoptest::waitUntil([w] { return w->windowTitle() == QStringLiteral("typed:abc"); }, 20000))
      << w->windowTitle().toStdString();
  EXPECT_EQ(WindowRegistry::instance().find("7_imgroup"), w) << "the keys reached the close button";
}

}  // namespace
}  // namespace browsertest
