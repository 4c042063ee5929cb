// The test main of tests that need a QApplication (windows, the browser
// engine). Use it in place of the shared main: link quorvel::qt_test_main.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "support/test_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string root = testsupport::dataRoot();
  setenv("QUORVEL_DATA_ROOT", root.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", testsupport::runtimeDir().c_str(), 1);
  // Headless: no display needed, and Chromium's sandbox can't start as root.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The GL drivers that Qt's platform plugins load at start leak a buffer in a
  // library they unload again, which LeakSanitizer cannot attribute; no test
  // here needs GL (the engine renders in software with the GPU off).
  setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 0);
  setenv("QT_XCB_GL_INTEGRATION", "none", 0);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS",
         "--disable-gpu --disable-background-networking --disable-component-update --disable-sync", 0);
  int rc = 0;
  if (::testing::GTEST_FLAG(list_tests)) {
    rc = RUN_ALL_TESTS();
  } else {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
    // Windows closed by the tests go before the engine they used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  if (!std::getenv("QUORVEL_KEEP_TEST_DATA")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
