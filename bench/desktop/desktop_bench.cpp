// Desktop figures on a virtual 1920x1080 X screen of its own (Xvfb with
// openbox), each beside a baseline from the same run:
//   - the largest gap a 1 ms UI-thread timer sees while ten floating reminders
//     slide in, two slide out and the column closes up, beside the same
//     windows placed at once without sliding;
//   - the capture hot key's work until the editor is on the screen (median of
//     runs), beside a bare QScreen::grabWindow of the same screen.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capture/capture_wnd.h"
#include "capture/screen_capture.h"
#include "floatwnd/float_wnd.h"
#include "ui/dui_window.h"

namespace {

// Worst gap between ticks of a 1 ms timer on the UI thread.
class GapWatch {
 public:
  GapWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double now = clock_.nsecsElapsed() / 1e6;
      worst_ = std::max(worst_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start(1);
  }
  [[nodiscard]] double worstMs() const { return worst_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  double last_ = 0, worst_ = 0;
};

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

RemindUnit chat(uint32_t id) {
  return RemindUnit::fromSession(TSessionType(kSessionP2p, id), 1, 0, 1700000000 + id, "bench", id, 1);
}

// The floating column: ten in, two out, the rest close up.
double slideGap() {
  RemindModule_Impl reminders;
  RemindModeFloatImpl floating(&reminders);
  reminders.setModes(nullptr, &floating);
  reminders.setShowMsg(true);
  reminders.init(true);
  floating.create();
  GapWatch gaps;
  auto settled = [&] {
    for (const CFloatWnd* w : floating.floatList().windows())
      if (w->sliding()) return false;
    for (const CFloatWnd* w : floating.closing())
      if (w->sliding()) return false;
    return true;
  };
  for (uint32_t id = 1; id <= 10; ++id) reminders.push(chat(id));
  waitUntil([&] { return floating.floatList().windows().size() == 10 && settled(); });
  reminders.remove(chat(3).key(), 0);
  reminders.remove(chat(7).key(), 0);
  waitUntil([&] { return floating.floatList().windows().size() == 8 && settled(); });
  const double worst = gaps.worstMs();
  floating.destroy();
  return worst;
}

// The same windows put at their places at once.
double placeGap() {
  RemindModule_Impl reminders;
  reminders.setShowMsg(true);
  FloatWndList list;
  list.setReminders(&reminders);
  GapWatch gaps;
  std::vector<QWidget*> shown;
  for (uint32_t id = 1; id <= 10; ++id) {
    reminders.push(chat(id));
    auto* w = new CFloatWnd(&list, chat(id).key());
    w->Create();
    w->move(w->x(), CFloatWnd::slotTop(static_cast<int>(10 - id)));
    w->show();
    shown.push_back(w);
    QCoreApplication::processEvents();
  }
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (QWidget* w : shown) w->close();
  QCoreApplication::processEvents();
  return gaps.worstMs();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A screen of the size the figure is stated for, whatever display the caller has.
  QProcess xvfb, wm;
  xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                      QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                      QStringLiteral("tcp")});
  if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(30000)) {
    std::fprintf(stderr, "Xvfb could not start\n");
    return 1;
  }
  const QByteArray display = ":" + xvfb.readLine().trimmed();
  setenv("DISPLAY", display.constData(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  int rc = 0;
  {
    QApplication app(argc, argv);
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    wm.waitForStarted();
    CDuiWnd::setSkinFolder(QUORVEL_SKIN_FOLDER);

    // The first window of the process pays for fonts, style and skin loading: not a slide's cost.
    {
      RemindModule_Impl reminders;
      FloatWndList list;
      list.setReminders(&reminders);
      auto* warm = new CFloatWnd(&list, "0_p2p");
      warm->Create();
      warm->show();
      waitUntil([&] { return warm->windowHandle() && warm->windowHandle()->isExposed(); });
      warm->close();
      QCoreApplication::processEvents();
    }
    const double sliding = slideGap();
    const double placing = placeGap();

    // Something to pick in the editor.
    QWidget target;
    target.setWindowTitle(QStringLiteral("bench"));
    target.setGeometry(200, 200, 600, 400);
    target.show();
    waitUntil([] { return platform::topWindows().size() >= 1; });
    std::vector<double> editor, bare;
    ScreenCaptureContext& c = ScreenCaptureContext::instance();
    for (int run = 0; run < 7; ++run) {
      QElapsedTimer t;
      t.start();
      c.startCapture(ScreenCaptureParam::fromCallback("onScreenShotByKeyboard"), nullptr, nullptr);
      if (!c.editor() || !waitUntil([&] { return c.editor()->windowHandle() && c.editor()->windowHandle()->isExposed(); })) {
        std::fprintf(stderr, "the capture editor did not show\n");
        rc = 1;
        break;
      }
      editor.push_back(t.nsecsElapsed() / 1e6);
      c.endCapture();
      QCoreApplication::processEvents();
      QElapsedTimer b;
      b.start();
      const QPixmap grab = QGuiApplication::primaryScreen()->grabWindow(0);
      bare.push_back(b.nsecsElapsed() / 1e6);
      if (grab.isNull()) rc = 1;
    }
    std::printf("%-52s %12s %12s\n", "figure", "measured", "baseline");
    std::printf("%-52s %12.1f %12.1f\n", "largest UI-thread gap, floating slides vs placed (ms)", sliding, placing);
    if (!editor.empty())
      std::printf("%-52s %12.1f %12.1f\n", "capture editor shown vs bare screen grab, 1920x1080 (ms)", median(editor),
                  median(bare));
  }
  wm.terminate();
  wm.waitForFinished(5000);
  xvfb.terminate();
  xvfb.waitForFinished(5000);
  return rc;
}
