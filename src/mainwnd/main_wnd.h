#pragma once
// The client's main window after sign-in: the main page, the keep-online
// timer, the online status, the chat windows of the session, and the one
// exit routine of the client.
//
// Thread: the UI thread, except notifyChat and updateUserMap, which any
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
#include "mainwnd/server_calls.h"
#include "mainwnd/sleep_watcher.h"
#include "msg/outgoing_queue.h"
#include "pagefunc/small_components.h"
#include "settings/records.h"

// What the main window starts and stops of the session's modules.
struct MainWindowModules {
  // The window receives the long link's pushes and events.
  bool listen = false;
  std::function<void()> start;  // the long link connects and logs in
  std::function<void()> stop;   // at the end of the session
  // false before the system sleeps, true after it woke (the long link reconnects)
  std::function<void(bool foreground)> setForeground;
};

class CMainWnd final : public CCefDuiWnd,
                       public IClientExit,
                       public ISysConfigCallback,
                       public ImPushCallback,
                       public IMarsCallback,
                       public ISendMsgCallback {
 public:
  explicit CMainWnd(MainWindowModules modules);
  ~CMainWnd() override;

  [[nodiscard]] std::string GetPagePath() const override;
  [[nodiscard]] std::string GetWindowKey() const override { return "index"; }
  void OnSetTitle(const std::string& title) override;
  void OnLoadEnd() override;
  // Files dropped on the window, every one at once and in order.
  void onDropFiles(const std::vector<std::string>& paths);

  // IClientExit: 0 exit, 1 log in again, 3 change user, 4 clear the cache, 5 forced offline.
  void exitClient(int reason) override;
  void onConfigChanged() override;

  // The shown status changes and the server is told (1 to 3 only).
  void setStatus(int status);
  void setCurrentStatus(int status) { status_ = status; }
  [[nodiscard]] int currentStatus() const { return status_; }
  void openChat(const std::string& key);
  // A chat closed: the main page shows it again.
  void returnChat(const std::string& key);

  // Any thread.
  void notifyChat(const std::string& key, const std::string& name, const std::string& json);

  [[nodiscard]] mainwnd::ServerCalls& serverCalls() { return calls_; }

  // ImPushCallback: the server's pushes, on the network threads.
  void offlineNotify() override;
  void shakeNotify(uint32_t fromId) override;
  void avatarNotify(const std::string& attr, const TSessionType& user) override;
  void clientNotify(const std::string& attr, const TSessionType& user) override;
  void statusNotify(const std::vector<UserOnlineStatus>& list) override;
  void closeAlertNotify(uint32_t smsId, uint32_t userId) override;
  void smsNotify() override;
  void msgNotify(MessageEntity& message) override;
  void autoReplyNotify(MessageEntity& message) override;
  void fileRecvNotify(const TSessionType& session, uint32_t recvId, uint64_t msgId) override;
  void msgDelNotify(const TSessionType& session, const std::vector<uint64_t>& msgIds) override;
  void recallNotify(const TSessionType& session, uint32_t talkerId, uint64_t msgId) override;
  void msgReadNotify(const TSessionType& session, uint32_t readerId, uint64_t maxMsgId) override;
  void groupDelNotify(const TSessionType& session) override;
  void groupInfoNotify(GroupRecord& group) override;
  void forbidNotify(const TSessionType& session, uint32_t userId, uint32_t endTime) override;
  void liftBanNotify(const TSessionType& session, uint32_t userId) override;

  // IMarsCallback: the long link's events, on the network threads.
  void onReLogin() override;
  void reConUpdRecent(const std::string& json) override;
  void onImLoginSucceed() override;
  void onNetworkChange(bool online) override;

  // ISendMsgCallback: the outgoing queue's results (network thread or UI tick).
  void onSendResult(uint64_t clientId, const MessageEntity& message) override;
  void onSendFail(uint64_t clientId, const std::string& sessionKey) override;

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

  MainWindowModules modules_;
  std::shared_ptr<ChatWindows> chats_;
  mainwnd::ServerCalls calls_;
  int status_ = 1;
  bool exiting_ = false;
  bool saveRect_ = false;
  bool wasMaximized_ = false;
  QTimer keepOnline_;
  QTimer autoAwayTimer_;
  std::unique_ptr<ImPush> push_;
  std::atomic<int64_t> lastReLogin_{0};
  std::atomic<uint32_t> lastRecentRefresh_{0};
  std::atomic<int> online_{-1};
  SleepWatcher sleep_;
  bool autoAway_ = false;
};
