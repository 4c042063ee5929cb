#pragma once
// The main window's calls of the OA server's PHP interface that the long link
// does not carry: the to-do menu, notices not yet reminded, the online status,
// keep-online, the check of the web login and the logout notice.
//
// Thread: any; requests run on the task pool and their replies reach the page
// through the invoker, which carries them to the main window's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "browser/page_window.h"
#include "tasks/http_task_param.h"
#include "util/json.h"

namespace mainwnd {

// The form of one call, as the server receives it.
[[nodiscard]] HttpTaskParam todosRequest();
[[nodiscard]] HttpTaskParam smsRequest();
// Only for the statuses 1 to 3; other values give no request (empty path).
[[nodiscard]] HttpTaskParam onStatusRequest(int status, uint32_t uid);
[[nodiscard]] HttpTaskParam keepOnlineRequest();
[[nodiscard]] HttpTaskParam reLoginRequest();
[[nodiscard]] HttpTaskParam exitRequest();

// A refresh the server may ask for many times over: at most one request on
// its way and one waiting behind it, however often it is asked for; asks that
// come while one waits add nothing, as its answer will be newer than them.
class RefreshGate {
 public:
  // `send(done)` sends the request; `done` is called once its reply was
  // handled, whatever the reply (any thread).
  using Send = std::function<void(std::function<void()> done)>;
  explicit RefreshGate(Send send) : send_(std::move(send)) {}

  // Any thread.
  void ask();

 private:
  void sendNow();
  void finished();

  Send send_;
  std::mutex mutex_;
  bool onItsWay_ = false;
  bool waiting_ = false;
  std::weak_ptr<RefreshGate> self_;
  friend std::shared_ptr<RefreshGate> makeRefreshGate(Send send);
};

// Gates live where their replies can still reach them.
[[nodiscard]] std::shared_ptr<RefreshGate> makeRefreshGate(RefreshGate::Send send);

// Raises an event of a session on its chat page (when open) and the main page.
struct ChatNotifier {
  std::function<void(const std::string& key, const std::string& name, const std::string& json)> notifyChat;
};

class ServerCalls {
 public:
  // `page` calls page functions of the main window, `notify` raises session
  // events; `onNewSession` runs after a check of the web login gave a new
  // session id (the window's cookies and the long link's login follow it).
  // Each may be called on any thread, also after the window is gone.
  ServerCalls(JsInvoker page, ChatNotifier notify, std::function<void()> onNewSession);

  void updateTodos();
  void getUnRemindSms();
  void setOnStatus(int status);
  void keepOnline();
  void ReLogin();
  void ExitPhp();

 private:
  JsInvoker page_;
  ChatNotifier notify_;
  std::function<void()> onNewSession_;
  // Shared by the copies that replies carry.
  std::shared_ptr<RefreshGate> todos_;
  std::shared_ptr<RefreshGate> sms_;
};

}  // namespace mainwnd
