#pragma once
// The client's main window after sign-in: the main page, the keep-online
// timer, the online status, the chat windows of the session, and the one
// exit routine of the client.
//
// Thread: the UI thread, except the push target's operations and the
// reminder callbacks, which any thread may call; they post window work to the
// UI thread.
// thread may call.
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/page_window.h"
#include "chat/chat_wnd.h"
#include "core/sys_config.h"
#include "im/im.h"
#include "mainwnd/push_handlers.h"
#include "mainwnd/server_calls.h"
#include "mainwnd/sleep_watcher.h"
#include "pagefunc/small_components.h"
#include "remind/remind_module.h"
#include "settings/records.h"

// What the main window starts and stops of the session's modules.
class KxTrayIcon;

struct MainWindowModules {
  // The window receives the long link's pushes and events.
  bool listen = false;
  std::function<void()> start;  // the long link connects and logs in
  // After a re-login gave a new session id: the long link logs in with it, also when it is up.
  std::function<void()> login;
  std::function<void()> stop;   // at the end of the session
  // false before the system sleeps, true after it woke (the long link reconnects)
  std::function<void(bool foreground)> setForeground;
  // After a re-login gave a new session id: the open web windows take its cookies.
  std::function<void()> refreshWebCookies;
  // The main page asked for its login information: from now on it hears what changes.
  std::function<void()> pageLoaded;
};

class CMainWnd final : public CCefDuiWnd,
                       public IClientExit,
                       public ISysConfigCallback,
                       public IRemindCallback,
                       public MainPushTarget {
 public:
  explicit CMainWnd(MainWindowModules modules);
  ~CMainWnd() override;

  [[nodiscard]] std::string GetPagePath() const override;
  [[nodiscard]] std::string GetWindowKey() const override { return "index"; }
  void OnSetTitle(const std::string& title) override;
  void OnLoadEnd() override;
  // Files dropped on the window, every one at once and in order.
  void onDropFiles(const std::vector<std::string>& paths);
  void OnDropFiles(const QMimeData& data) override;
  void OnPaste() override;

  // IClientExit: 0 exit, 1 log in again, 3 change user, 4 clear the cache, 5 forced offline.
  void exitClient(int reason) override;
  void onConfigChanged() override;

  // The shown status changes and the server is told (1 to 3 only).
  void setStatus(int status);
  void setCurrentStatus(int status) { status_ = status; }
  [[nodiscard]] int currentStatus() const { return status_; }
  void openChat(const std::string& key);
  // A reminder opened: its chat (notice id 0) or the notice's link.
  void showChat(const std::string& key, uint32_t smsid);
  // An item of the main menu, by name.
  void onMenuClick(const std::string& name);
  [[nodiscard]] KxTrayIcon* trayIcon() const { return tray_.get(); }
  // Brings the window to the top and shakes it.
  void shakeWindow();
  // A capture whose picture goes to the main page's function of that name.
  void startCapture(const std::string& callName);
  // The capture hot key: the chat window in front captures, else this window.
  void onCaptureHotKey();
  // A chat closed: the main page shows it again.
  void returnChat(const std::string& key);

  // Any thread.
  void notifyChat(const std::string& key, const std::string& name, const std::string& json) override;
  void notifyChats(ChatEvents events) override;
  void notifyAllChats(const std::string& name, const std::string& json) override;

  [[nodiscard]] mainwnd::ServerCalls& serverCalls() { return calls_; }

  // MainPushTarget: any thread.
  void notifyMain(const std::string& name, const std::string& json) override { JsInvoke(name, json); }
  [[nodiscard]] int shownStatus() const override { return status_; }
  void forcedOffline() override;
  // The open chat of the key shakes, else the main window does.
  void shakeChat(const std::string& key) override;
  void closeChat(const std::string& key) override;
  void networkChanged(bool online) override;
  void fetchUnremindedNotices() override;
  void reLogin() override;
  void syncHistory(const std::string& key, uint32_t count, std::function<void()> done) override;

  // IRemindCallback: any thread; window work is posted to the UI thread.
  void flash(bool on) override;
  void openChat(const std::string& key, uint32_t smsid) override;
  void onClearUnread(const TSessionType& session) override;

  // One auto-away check: the status to switch to, or none. `autoAway` is set
  // when the check switched to away and cleared when it switched back.
  [[nodiscard]] static std::optional<int> autoAwayStep(bool& autoAway, int shownStatus, int savedStatus,
                                                       uint64_t idleMs, const std::string& limitMinutes);

  // The eight 5-pixel sizing borders of a client area w x h, in the order
  // top-left, top, top-right, left, right, bottom-left, bottom, bottom-right.
  [[nodiscard]] static std::vector<QRect> GetSizingRects(int width, int height);
  // The window edges a point of the client area resizes (none: the caption,
  // which moves the window).
  [[nodiscard]] static Qt::Edges HitTestDragRegion(const QPoint& point, int width, int height);

  // Whether a saved rectangle is used as it is: x and y not beyond the
  // primary screen's area (signed, so screens left of or above it count),
  // width and height not 0.
  [[nodiscard]] static bool usableRect(const RectInfo& rect, int screenWidth, int screenHeight);

 protected:
  void InitWindow() override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void LoginInit();
  void saveRect();
  void addTrayIcon(bool readd);
  void showMainMenu(const QPoint& cursor);

  MainWindowModules modules_;
  std::shared_ptr<ChatWindows> chats_;
  mainwnd::ServerCalls calls_;
  std::atomic<int> status_{1};
  // The newest flash state asked for from another thread, and whether a run
  // of it is on its way to the UI thread.
  std::atomic<bool> flashWanted_{false};
  std::atomic<bool> flashPosted_{false};
  bool exiting_ = false;
  bool saveRect_ = false;
  bool wasMaximized_ = false;
  QTimer keepOnline_;
  QTimer autoAwayTimer_;
  MainPushHandlers handlers_{*this};
  std::unique_ptr<ImPush> push_;
  SleepWatcher sleep_;
  bool autoAway_ = false;
  std::unique_ptr<KxTrayIcon> tray_;
};
