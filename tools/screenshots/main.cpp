// Renders the client's native windows into PNG files for a person to look
// at: quorvel-screenshots <folder>. Each window is shown as a user meets it
// (its skin from the program folder's skn/, realistic values), then grabbed.
// Run under an X server (./dev screenshots starts a virtual one).
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/main_context.h"
#include "capture/capture_wnd.h"
#include "capture/screen_capture.h"
#include "dataupg/data_upg_wnd.h"
#include "floatwnd/float_wnd.h"
#include "fs/paths.h"
#include "notewnd/note_wnd.h"
#include "support/canvas_mark.h"
#include "tray/tray.h"

namespace {

struct Shot {
  const char* file;
  std::function<CDuiWnd*()> open;
};

CDuiWnd* upgradeHalfWay() {
  auto* window = new CDataUpgWnd();
  window->Create();
  window->setProgress(42);
  return window;
}

// The tray popup as a morning's reminders leave it: chats, a group mention
// and an OA notice, one count above 99.
CDuiWnd* trayPopup() {
  Json::Value login(Json::objectValue);
  login["login_user_name"] = "王小明";
  module::getMainContext()->parseLoginData(TJson(login));
  // Made once and kept: the popup belongs to the presentation.
  auto* reminders = new RemindModule_Impl;
  auto* presentation = new RemindModeTrayImpl(reminders);
  reminders->setModes(presentation, nullptr);
  reminders->setShowMsg(true);
  reminders->init(false);
  struct Row {
    int kind;
    uint32_t id;
    const char* name;
    int count;
    int atMe;
    const char* text;
  };
  const Row rows[] = {
      {kSessionP2p, 12, "李娜", 2, 0, "下午三点的评审会改到 4 号会议室"},
      {kSessionGroup, 40, "产品研发部", 128, 0, "周报模板已更新，请大家本周五前提交"},
      {kSessionGroup, 41, "市场推广项目组", 3, 2, "@王小明 新版海报请确认"},
      {kSessionP2p, 15, "陈建国", 1, 0, "[图片]"},
  };
  uint32_t time = 1700000000;
  for (const Row& r : rows) {
    const TSessionType session(r.kind, r.id);
    AvatarIconCache::getInstance().setAvatar(session.toKey(), r.name, r.kind == kSessionP2p ? "0" : "2");
    reminders->push(RemindUnit::fromSession(session, r.count, r.atMe, time++, r.text, 0, 1));
  }
  presentation->showTrayWnd(nullptr, QRect(1560, 972, 24, 24));
  CTrayWnd* popup = presentation->popup();
  // The popup stays while the cursor is on it.
  if (popup) QCursor::setPos(popup->geometry().center());
  return popup;
}

void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// A conversation's floating reminder: three unread messages from 张三.
CDuiWnd* floatingReminder() {
  static RemindModule_Impl reminders;
  static FloatWndList list;
  reminders.setShowMsg(true);
  reminders.push(RemindUnit::fromSession(TSessionType(kSessionP2p, 1002), 3, 0, 1700000000, "下午的会议改到三点", 1002, 1));
  AvatarIconCache::getInstance().setAvatar("1002_p2p", "张三", "0");
  list.setReminders(&reminders);
  list.showRemind("1002_p2p");
  return list.windows().empty() ? nullptr : list.windows().front();
}

NoteWindows& noteWindows() {
  static NoteWindows windows(nullptr);
  return windows;
}

// A pinned blue note with two lines of Chinese text.
CDuiWnd* stickyNote() {
  CNoteEntity note;
  note.id = 7;
  note.showFlag = 2;
  note.colour = 3;
  note.rect = {200, 100, 462, 395};
  note.content = u"周五前提交季度报告\r\n联系李四确认会议室";
  auto* window = new CNoteWnd(&noteWindows(), 1, note);
  window->Create();
  return window;
}

void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button) {
  QMouseEvent e(type, at, w->mapToGlobal(at), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// The capture editor over a desktop with a note on it: a selection, the
// rectangle tool, a rectangle, an arrow and a text.
CDuiWnd* captureWithMarks() {
  static QProcess wm;
  if (wm.state() == QProcess::NotRunning) {
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    wm.waitForStarted();
  }
  CDuiWnd* note = stickyNote();
  note->show();
  settle(800);
  ScreenCaptureContext& c = ScreenCaptureContext::instance();
  c.startCapture(ScreenCaptureParam::fromCallback("onScreenShotByKeyboard"), nullptr, nullptr);
  CScrCaptureWnd* editor = c.editor();
  if (!editor) return nullptr;
  mouse(editor, QEvent::MouseButtonPress, {150, 60}, Qt::LeftButton);
  mouse(editor, QEvent::MouseMove, {400, 300}, Qt::LeftButton);
  mouse(editor, QEvent::MouseMove, {650, 460}, Qt::LeftButton);
  mouse(editor, QEvent::MouseButtonRelease, {650, 460}, Qt::LeftButton);
  editor->FindControl<QAbstractButton>("optCaptureRectangle")->click();
  using testsupport::canvasMark;
  for (CanvasMark m : {canvasMark(CanvasMark::kRectangle, 210, 140, 470, 200),
                       canvasMark(CanvasMark::kArrow, 560, 380, 480, 210),
                       canvasMark(CanvasMark::kEllipse, 480, 240, 620, 320),
                       canvasMark(CanvasMark::kText, 400, 400, 400, 400, u"记得带上合同\r")}) {
    m.colour = ScreenCaptureContext::instance().currentColour();
    editor->canvas()->addMark(m);
  }
  return editor;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-screenshots <folder>\n");
    return 2;
  }
  // The skin loader may start the page engine through its designer plugin.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  CDuiWnd::setSkinFolder(util::getExeDir() + "skn/");
  const std::vector<Shot> shots = {
      {"DataUpgWnd.png", upgradeHalfWay},
      {"TrayWnd.png", trayPopup},
      {"FloatWnd.png", floatingReminder},
      {"NoteWnd.png", stickyNote},
      {"ScrCaptureWnd.png", captureWithMarks},
  };
  int failed = 0;
  for (const Shot& shot : shots) {
    QPointer<CDuiWnd> window = shot.open();
    if (!window) {
      std::fprintf(stderr, "%s: the window could not be opened\n", shot.file);
      ++failed;
      continue;
    }
    window->show();
    // Let the window map and paint before it is grabbed. A loop of its own:
    // quitting the application would close every window.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    if (!window) {
      std::fprintf(stderr, "%s: the window went away\n", shot.file);
      ++failed;
      continue;
    }
    const QString path = folder + "/" + shot.file;
    if (!window->grab().save(path)) {
      std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
      ++failed;
    } else {
      std::printf("wrote %s\n", path.toLocal8Bit().constData());
    }
    if (window == ScreenCaptureContext::instance().editor()) {
      ScreenCaptureContext::instance().endCapture();
    } else {
      window->close();
    }
  }
  return failed ? 1 : 0;
}
