/*
 * Runs the signed-in client's main window and joins the page, the tray, the chat windows, the
 * server calls and the push link. The constructor wires the callbacks, InitWindow restores the
 * geometry and starts the session's modules, OnLoadEnd begins the keep-online timer and the
 * reminders, and the destructor unhooks what was registered. Notifications from other threads are
 * posted through the mailbox and then go to the matching chat window and the page. An exit sets
 * exiting_, which makes closeEvent really close the window instead of hiding or minimising it.
 */
#include "mainwnd/main_wnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <chrono>
#include <ctime>

#include "core/main_context.h"
#include "core/ui_events.h"
#include "fs/paths.h"
#include "log/log.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/idle/idle_time.h"
#include "util/strings.h"
#include "mainwnd/main_functions.h"
#include "mainwnd/main_menu.h"
#include "ui/qt_text.h"
#include "msg/notice_table.h"
#include "pagefunc/page_input.h"
#include "pagefunc/page_transfers.h"
#include "tray/tray.h"
#include "session_types/session_types.h"
#include "sessions/session_module.h"
#include "tasks/file_transfer_module.h"
#include "ui/window_registry.h"
#include "util/json.h"

namespace {

// Wall-clock time, used for the log lines only.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

OaConfig& config() { return module::getSysConfigModule()->getConfig(); }

// Wraps the icon conversion as a pool task; nobody waits for its result, so it is dropped.
class AvatarIconTask final : public CTask {
 public:
  void run() override { (void)AvatarIconCache::makeAvatarIcons(); }
};

}  // namespace

// The callbacks handed to the members hold the mailbox themselves and touch this only inside the
// posted work, which keeps window state on the UI thread whichever thread calls them.
CMainWnd::CMainWnd(MainWindowModules modules)
    : CCefDuiWnd("MainWnd", 0),
      modules_(std::move(modules)),
      chats_(std::make_shared<ChatWindows>([box = mailbox(), this](const std::string& key) {
        (void)box->post([this, key] { returnChat(key); });
      })),
      calls_(invoker(),
             mainwnd::ChatNotifier{[box = mailbox(), this](const std::string& key, const std::string& name,
                                                           const std::string& json) {
               (void)box->post([this, key, name, json] { notifyChat(key, name, json); });
             }},
             [box = mailbox(), this] {
               (void)box->post([this] {
                 // A re-login replaced the session id, which the web windows and the long link
                 // would otherwise go on using.
                 if (modules_.refreshWebCookies) modules_.refreshWebCookies();
                 if (modules_.login) modules_.login();
                 handlers_.reLoggedIn();
                 setCefCookie();
               });
             }),
      sleep_([this](bool sleeping) {
        // The sense flips here: sleeping true becomes foreground false, and waking up gives true.
        if (modules_.setForeground) modules_.setForeground(!sleeping);
      }) {
  setFunctions(std::make_unique<JsFunctionMainImpl>(this));
  setNativePaste(true);
  tray_ = std::make_unique<KxTrayIcon>(this, module::getRemindModule(), module::getTrayWndModule());
  tray_->setMenu([this](const QPoint& cursor) { showMainMenu(cursor); });
  tray_->setOpenSession([](const std::string& key, bool open) { module::getSessionModule()->openSession(key, open); });
  module::getSysConfigModule()->addObserver(this);
  addTransferSynWnd(this);
  // Without listen push_ stays empty, and the destructor tests push_ to know whether these
  // callbacks have to be taken back.
  if (modules_.listen) {
    module::getImModule()->setCallback(&handlers_);
    OutgoingMessageQueue::getInstance().setCallback(&handlers_);
    push_ = std::make_unique<ImPush>(&handlers_);
  }
  QObject::connect(&keepOnline_, &QTimer::timeout, [this] { calls_.keepOnline(); });
  QObject::connect(&autoAwayTimer_, &QTimer::timeout, [this] {
    const std::optional<uint64_t> idle = platform::idleMilliseconds();
    // Without a reading the status stays as it is; taking the idle time as 0 would look like the
    // user coming back.
    if (!idle) return;
    // The limit is read from the settings on every tick, so a changed value counts from the next
    // check without restarting the timer.
    const auto next = autoAwayStep(autoAway_, status_, module::getMainContext()->getStatus(), *idle,
                                   config().autoOfflineTime);
    if (next) setStatus(*next);
  });
}

// Callbacks are unhooked while the members they use still exist, since C++ destroys those only
// after this body. push_ ends once both message modules have let go of handlers_, handlers_ is
// closed after it, and the session's modules stop last.
CMainWnd::~CMainWnd() {
  removeTransferSynWnd(this);
  module::getRemindModule()->setCallback(nullptr);
  if (push_) {
    OutgoingMessageQueue::getInstance().setCallback(nullptr);
    module::getImModule()->setCallback(nullptr);
    push_.reset();
  }
  handlers_.close();
  keepOnline_.stop();
  autoAwayTimer_.stop();
  module::getSysConfigModule()->removeObserver(this);
  if (modules_.stop) modules_.stop();
}

std::string CMainWnd::GetPagePath() const {
  return "index.html" + getPageQuery() + "&defaultShow=" + config().getDefaultShow();
}

void CMainWnd::OnSetTitle(const std::string&) { setWindowTitle(QStringLiteral("BelmorOA")); }

std::vector<QRect> CMainWnd::GetSizingRects(int w, int h) {
  constexpr int b = 5;
  // QRect takes left, top, width and height: each border spans [from, to).
  const auto span = [](int left, int top, int right, int bottom) {
    // This constructor includes its second corner, hence the minus one. For w 100 and h 50 the top
    // border covers x 5 to 94 and y 0 to 4, and the bottom-right corner x 95 to 99 and y 45 to 49,
    // so neighbours touch without overlapping.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  };
  return {span(0, 0, b, b),         span(b, 0, w - b, b),     span(w - b, 0, w, b),
          span(0, b, b, h - b),     span(w - b, b, w, h - b), span(0, h - b, b, h),
          span(b, h - b, w - b, h), span(w - b, h - b, w, h)};
}

Qt::Edges CMainWnd::HitTestDragRegion(const QPoint& point, int width, int height) {
  // The order must match GetSizingRects, as both are read with the same index. In a 100 x 50 area
  // the point (2, 30) lies in rectangle 3, which gives the left edge.
  static const Qt::Edges kEdges[] = {Qt::TopEdge | Qt::LeftEdge,    Qt::TopEdge,    Qt::TopEdge | Qt::RightEdge,
                                     Qt::LeftEdge,                  Qt::RightEdge,  Qt::BottomEdge | Qt::LeftEdge,
                                     Qt::BottomEdge,                Qt::BottomEdge | Qt::RightEdge};
  const std::vector<QRect> rects = GetSizingRects(width, height);
  for (size_t i = 0; i < rects.size(); ++i)
    if (rects[i].contains(point)) return kEdges[i];
  return {};
}

bool CMainWnd::usableRect(const RectInfo& rect, int screenWidth, int screenHeight) {
  return rect.left <= screenWidth && rect.top <= screenHeight && rect.width != 0 && rect.height != 0;
}

void CMainWnd::InitWindow() {
  CCefDuiWnd::InitWindow();
  setWindowTitle(QStringLiteral("BelmorOA"));
  setAcceptDrops(true);
  const RectInfo saved = config().mainWndRect;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  // With the fallback area right() is 1919 and bottom() is 1079: a saved left of -800 passes, one
  // of 2500 is refused, and the window then keeps the geometry it already has.
  if (usableRect(saved, area.right(), area.bottom())) setGeometry(saved.left, saved.top, saved.width, saved.height);
  // Taken before the auto-away timer starts, because its check compares the shown status with the
  // idle time.
  status_ = module::getMainContext()->getStatus();
  // The pictures are loaded before addTrayIcon chooses one of them.
  tray_->LoadIcons();
  addTrayIcon(false);
  if (config().autoOffline) autoAwayTimer_.start(1000);
  QLOG_INFO("phpLoginSucceed time,%_.", nowMs());
  if (modules_.start) modules_.start();
  UiEventManager::instance().addLambda(1, false, [box = mailbox(), this] {
    (void)box->post([this] { LoginInit(); });
  });
}

void CMainWnd::LoginInit() {
  QLOG_INFO("LoginInit start time,%_.", nowMs());
  // Thousands of avatars take a while to convert: a pool worker does it.
  static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())->queue(std::make_unique<AvatarIconTask>());
  module::getFileTransferModule()->uploadDmp();
  QLOG_INFO("LoginInit end time,%_.", nowMs());
}

void CMainWnd::OnLoadEnd() {
  QLOG_INFO("OnLoadEnd start time,%_.", nowMs());
  if (modules_.pageLoaded) modules_.pageLoaded();
  // Maximised only after InitWindow has set the normal rectangle, so that restoring the window has
  // a size to go back to.
  if (config().mainWndRect.maximized) showMaximized();
  // Moves and resizes are recorded from here on; earlier ones belong to start-up and must not
  // overwrite the saved record.
  saveRect_ = true;
  UiEventManager::instance().addLambda(1, false, [box = mailbox(), this] {
    (void)box->post([this] {
      keepOnline_.start(static_cast<int>(module::getMainContext()->getKeepOnlineInterval()));
      // The callback is set before init, so that a reminder raised by init already finds this
      // window; the notices not yet reminded of are asked for last.
      module::getRemindModule()->setCallback(this);
      module::getRemindModule()->init(config().remindMode == 1);
      calls_.getUnRemindSms();
    });
  });
  QLOG_INFO("OnLoadEnd end time,%_.", nowMs());
}

void CMainWnd::saveRect() {
  if (!saveRect_) return;
  // Starting from the saved record keeps the last normal rectangle. With 100, 80, 1200, 700 saved,
  // maximising stores the same four numbers with maximized true, and the next start can use both.
  RectInfo rect = config().mainWndRect;
  if (isMaximized()) {
    rect.maximized = true;
  } else if (isMinimized()) {
    rect.maximized = false;
  } else {
    const QRect g = geometry();
    rect = RectInfo{g.x(), g.y(), g.width(), g.height(), false};
  }
  config().setMainWndRect(rect);
}

void CMainWnd::moveEvent(QMoveEvent* event) {
  CCefDuiWnd::moveEvent(event);
  saveRect();
}

void CMainWnd::resizeEvent(QResizeEvent* event) {
  CCefDuiWnd::resizeEvent(event);
  saveRect();
}

void CMainWnd::changeEvent(QEvent* event) {
  CCefDuiWnd::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    QLOG_INFO("activate:%_.", isActiveWindow() ? 1 : 0);
    if (isActiveWindow()) JsInvoke("onActivate", "{}");
    return;
  }
  if (event->type() != QEvent::WindowStateChange) return;
  // Minimising raises this event too; the comparison lets the page hear only of a real change of
  // the maximised state.
  if (isMaximized() != wasMaximized_) {
    Json::Value v(Json::objectValue);
    v["showMaxBtn"] = isMaximized();
    JsInvoke("updateMaxBtn", util::jsonToString(v));
    wasMaximized_ = isMaximized();
  }
  saveRect();
}

void CMainWnd::closeEvent(QCloseEvent* event) {
  // A restart asked for elsewhere (a new language) closes every window: the client leaves.
  if (!exiting_ && module::getMainContext()->getRestartReason() != MainContextImpl::kRestartNone) {
    // Setting the flag here keeps a later exitClient from signing off a second time.
    exiting_ = true;
    calls_.ExitPhp();
  }
  if (exiting_) {
    CCefDuiWnd::closeEvent(event);
    return;
  }
  // Refused first, whatever the setting. With closeEvent "1" the window goes by way of exitClient,
  // whose closeAll brings a close that passes above because exiting_ is set by then; if the user
  // declines, the window simply stays.
  event->ignore();
  if (config().closeEvent == "1") {
    exitClient(0);
  } else if (KxTrayIcon::isTrayAvailable()) {
    hide();
  } else {
    // Without a tray a hidden window could not be found again.
    showMinimized();
  }
}

void CMainWnd::exitClient(int reason) {
  // Running uploads and downloads end only when the user agrees.
  if (!ConfirmClose(nullptr) || exiting_) return;
  // Set before closeAll, or closeEvent would hide the window again instead of closing it.
  exiting_ = true;
  calls_.ExitPhp();
  module::getMainContext()->setRestartReason(reason);
  WindowRegistry::instance().closeAll();
}

// With the limit "10" the bound is 600000 ms. At that idle time a shown 1 gives 3 and sets
// autoAway; the next check sees 3 and gives nothing; the first check below the bound clears
// autoAway and gives the saved status. A user who chose 3 himself never sets autoAway, so his
// return changes nothing.
std::optional<int> CMainWnd::autoAwayStep(bool& autoAway, int shownStatus, int savedStatus, uint64_t idleMs,
                                          const std::string& limitMinutes) {
  uint64_t minutes = util::toUInt64(limitMinutes);
  // A bound of 0 would make every check report the user as away, so 0 counts as one minute.
  if (minutes == 0) minutes = 1;
  if (idleMs >= minutes * 60 * 1000) {
    if (shownStatus == 3) return std::nullopt;
    autoAway = true;
    return 3;
  }
  if (!autoAway) return std::nullopt;
  autoAway = false;
  return savedStatus;
}

void CMainWnd::onConfigChanged() {
  JsInvoke("updateLoginInfo", config().toChatJson().toString());
}

// The new status is not written to the main context here; autoAwayStep relies on the context still
// holding the user's own choice when the idling ends.
void CMainWnd::setStatus(int status) {
  status_ = status;
  Json::Value entry(Json::objectValue);
  // The page expects a map from session key to entry, with the status as text: status 3 is sent as
  // {"<own key>":{"onStatus":"3"}}.
  entry["onStatus"] = std::to_string(status);
  Json::Value map(Json::objectValue);
  map[module::getMainContext()->getSelfSessionKey()] = entry;
  JsInvoke("updateUserMap", util::jsonToString(map));
  calls_.setOnStatus(status);
}

void CMainWnd::openChat(const std::string& key) { chats_->openChat(key); }

void CMainWnd::returnChat(const std::string& key) {
  Json::Value v(Json::objectValue);
  v["key"] = key;
  JsInvoke("showChat", util::jsonToString(v));
  showNormal();
  raise();
  activateWindow();
}

void CMainWnd::notifyChat(const std::string& key, const std::string& name, const std::string& json) {
  // Chat windows are looked up and called on the UI thread only. A call from elsewhere comes back
  // here with copies of the strings, because the references end with the caller.
  if (thread() != QThread::currentThread()) {
    (void)mailbox()->post([this, key, name, json] { notifyChat(key, name, json); });
    return;
  }
  if (CChatWnd* chat = chats_->find(key)) chat->notifyPage(name, json);
  JsInvoke(name, json);
}

void CMainWnd::notifyChats(ChatEvents events) {
  // The whole batch crosses to the UI thread as one post, and the lambda is mutable so that it can
  // move the events on. Once there, notifyChat delivers each event directly without posting again.
  if (thread() != QThread::currentThread()) {
    (void)mailbox()->post([this, events = std::move(events)]() mutable { notifyChats(std::move(events)); });
    return;
  }
  std::string key, json;  // reused: no allocation per event
  events.forEach([&](std::string_view k, std::string_view j) {
    key.assign(k);
    json.assign(j);
    notifyChat(key, events.name(), json);
  });
}

void CMainWnd::notifyAllChats(const std::string& name, const std::string& json) {
  if (thread() != QThread::currentThread()) {
    (void)mailbox()->post([this, name, json] { notifyAllChats(name, json); });
    return;
  }
  chats_->notifyAll(name, json);
  JsInvoke(name, json);
}

// Takes the ordinary exit, so running transfers can still hold it back until the user agrees.
void CMainWnd::forcedOffline() {
  (void)mailbox()->post([this] { exitClient(MainContextImpl::kRestartForcedOffline); });
}

void CMainWnd::shakeChat(const std::string& key) {
  (void)mailbox()->post([this, key] {
    // Looked up inside the posted work, as the chat may open or close before it runs.
    if (CChatWnd* chat = chats_->find(key)) {
      chat->shake();
    } else {
      shakeWindow();
    }
  });
}

void CMainWnd::shakeWindow() {
  bringToTop();
  shakeWnd();
}

void CMainWnd::startCapture(const std::string& callName) {
  // The cast holds because the constructor installs a JsFunctionMainImpl, which derives from
  // JsFunctionChatImpl; another function set would break it.
  static_cast<JsFunctionChatImpl*>(functions())->captureScreen(callName, "{}");
}

void CMainWnd::onCaptureHotKey() {
  static const std::string kCallName = "onScreenShotByKeyboard";
  if (CChatWnd* front = chats_->find(QApplication::activeWindow())) {
    front->startCapture(kCallName);
  } else {
    startCapture(kCallName);
  }
}

void CMainWnd::closeChat(const std::string& key) {
  (void)mailbox()->post([this, key] {
    if (CChatWnd* chat = chats_->find(key)) {
      // Has to come before Close, which could otherwise still stop to ask the user.
      chat->setNoConfirmClose();
      chat->Close();
    }
  });
}

void CMainWnd::networkChanged(bool online) {
  (void)mailbox()->post([this, online] { tray_->updateNetworkIcon(online); });
}

void CMainWnd::fetchUnremindedNotices() { calls_.getUnRemindSms(); }

void CMainWnd::reLogin() { calls_.ReLogin(); }

void CMainWnd::syncHistory(const std::string& key, uint32_t count, std::function<void()> done) {
  // Without the long link nothing is requested and done is not called, so a caller must not depend
  // on it.
  if (!modules_.listen) return;
  // done is called without a test and must therefore hold a function; the number the answer brings
  // is ignored.
  PendingSyncMap::instance().request(key, 0, count, [done = std::move(done)](uint32_t) { done(); });
}

void CMainWnd::onDropFiles(const std::vector<std::string>& paths) {
  JsInvoke("onDropFile", static_cast<JsFunctionGeneralImpl*>(functions())->filesArrived(paths));
}

void CMainWnd::OnDropFiles(const QMimeData& data) { onDropFiles(pagefunc::droppedPaths(data)); }

void CMainWnd::OnPaste() { pagefunc::pasteInto(*this, *static_cast<JsFunctionGeneralImpl*>(functions())); }

void CMainWnd::addTrayIcon(bool readd) {
  // Without listen the state counts as offline. InitWindow calls this before the modules start,
  // and networkChanged updates the picture later.
  const bool online = modules_.listen && module::getImModule()->isOnline();
  tray_->updateNetworkIcon(online);
  const QString tooltip = uiText("currentAccount", "当前用户：") + q16(module::getMainContext()->getLoginUserNameW());
  (void)tray_->add(tooltip, online ? KxTrayIcon::Picture::kMain : KxTrayIcon::Picture::kLeave, readd);
}

void CMainWnd::showMainMenu(const QPoint& cursor) {
  CMainMenuWnd::showMainMenu(
      this, cursor, [this](const std::string& name) { onMenuClick(name); },
      [tray = tray_.get()] { tray->setMenuClosed(); });
}

void CMainWnd::onMenuClick(const std::string& name) {
  // The settings, message-manager and about windows open like the pages' own links.
  if (name == "mainPage") {
    JsInvoke("goToNoChatTarget", "{}");
    showNormal();
    raise();
    activateWindow();
  } else if (name == "sysConfig") {
    openUrl("local://setting");
  } else if (name == "msgManager") {
    openUrl("local://msgManager");
  } else if (name == "about") {
    openUrl("local://about");
  } else if (name == "changeUser") {
    // This branch and the three after it take the same exit, confirmation included, and differ
    // only in the restart reason they leave.
    exitClient(MainContextImpl::kRestartChangeUser);
  } else if (name == "reLogin") {
    exitClient(MainContextImpl::kRestartLogin);
  } else if (name == "clearCacheAndRestart") {
    exitClient(MainContextImpl::kRestartClearCache);
  } else if (name == "exit") {
    exitClient(MainContextImpl::kRestartNone);
  }
}

void CMainWnd::flash(bool on) {
  if (thread() != QThread::currentThread()) {
    // Every received message ends with a flash request: the requests of a
    // burst that wait together for the UI thread flash (and chime) once,
    // with the newest state.
    flashWanted_.store(on);
    if (flashPosted_.exchange(true)) return;
    (void)mailbox()->post([this] {
      // Cleared before the state is read: a request arriving in between then posts a run of its
      // own. In the reverse order it would find the flag still set, post nothing, and its newer
      // state would be lost.
      flashPosted_.store(false);
      flash(flashWanted_.load());
    });
    return;
  }
  if (!on) {
    tray_->stopFlash();
    return;
  }
  module::IRemindModule* reminders = module::getRemindModule();
  // The reminders may have been dealt with while the request waited, and then there is nothing to
  // flash for.
  if (!reminders->hasRemind()) return;
  const RemindOpreateParam first = reminders->getRemindParam({});
  QLOG_INFO("flash %_ %_ active:%_ minimised:%_", first.key, first.smsid, isActiveWindow(), isMinimized());
  if (CChatWnd* chat = chats_->find(first.key)) {
    chat->flashWindow();
  } else if (isMinimized()) {
    // Minimised, the window may still count as the active one, and Qt's
    // alerts skip active windows; nobody is looking at it.
    platform::demandAttention(static_cast<uint32_t>(winId()));
  } else {
    QApplication::alert(this);
  }
  // Notice id 0 stands for a chat message, so the argument is true for a chat and false for a
  // notice.
  module::getSysConfigModule()->playSound(first.smsid == 0);
  tray_->startFlash();
}

void CMainWnd::openChat(const std::string& key, uint32_t smsid) {
  (void)mailbox()->post([this, key, smsid] {
    // An open chat window wins whatever the notice id; only without one does the main window
    // handle the reminder.
    if (CChatWnd* chat = chats_->find(key)) {
      chat->showChat();
    } else {
      showChat(key, smsid);
    }
  });
}

void CMainWnd::onClearUnread(const TSessionType& session) {
  Json::Value v = session.toJson();
  v["unread"] = 1;
  JsInvoke("onClearUnReadCount", util::jsonToString(v));
}

void CMainWnd::showChat(const std::string& key, uint32_t smsid) {
  const TSessionType session(key);
  if (smsid == 0) {
    JsInvoke("clickNotification", util::jsonToString(session.toJson()));
    showNormal();
    raise();
    activateWindow();
    return;
  }
  TDbSms notices;
  MessageEntity notice;
  // A notice that is not in the local table ends the call with no window raised.
  if (!notices.sqlGetSmsById(session.id, smsid, notice)) return;
  const std::string url = notice.contentJson().getString("url");
  // rfind from position 0 tests the beginning only. A chat link goes straight to openUrl; for any
  // other text, an empty one included, the main window comes forward and the reminder is removed
  // first.
  if (url.rfind("chat://", 0) != 0) {
    showNormal();
    raise();
    activateWindow();
    module::getSessionModule()->removeSms(session, smsid);
  }
  openUrl(url);
}
