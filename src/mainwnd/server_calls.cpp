/*
 * Builds the POST requests the signed-in session sends to one server script, told apart by their
 * ACTION field, and turns the replies into page events and session changes. Requests leave through
 * the file transfer module's callPhp, and a handled reply runs inside onReply, which logs a thrown
 * text. The to-do and notice refreshes each pass a RefreshGate, which keeps one call under way and
 * folds later asks into a single repeat. Reply callbacks own copies of what they use, so they can
 * run after the ServerCalls that sent the request is gone.
 */
#include "mainwnd/server_calls.h"

#include "core/main_context.h"
#include "log/log.h"
#include "msg/notice_table.h"
#include "pagefunc/neighbours.h"
#include "tasks/file_transfer_module.h"
#include "util/codec.h"

namespace mainwnd {

namespace {

const char* const kInterface = "/quorvel/interface/interface.php";

HttpTaskParam action(const char* name) {
  HttpTaskParam p(kInterface, "post");
  p.fields["ACTION"] = name;
  return p;
}

void call(const HttpTaskParam& request, std::function<void(const HttpTaskCallbackParam&)> done) {
  module::getFileTransferModule()->callPhp(request, std::move(done));
}

// Runs `use` with the accepted reply; a refusal or a broken reply is logged.
template <class Use>
void onReply(const HttpTaskCallbackParam& r, const char* what, Use use) {
  // Only thrown strings end here; an exception of another type passes on to whoever runs the
  // callback.
  try {
    use(r);
  } catch (const std::string& text) {
    QLOG_ERROR("%_ parse err:%_", what, qlog::redact(text.substr(0, 200)));
  } catch (const char* text) {
    QLOG_ERROR("%_ parse err:%_", what, text);
  }
}

}  // namespace

HttpTaskParam todosRequest() { return action("get_todos"); }
HttpTaskParam smsRequest() { return action("get_sms"); }

HttpTaskParam onStatusRequest(int status, uint32_t uid) {
  // Outside 1 to 3 the result is a default request, which setOnStatus recognises by its empty path
  // and does not send.
  if (status < 1 || status > 3) return {};
  HttpTaskParam p = action("set_on_status");
  p.fields["on_status"] = std::to_string(status);
  p.fields["uid"] = std::to_string(uid);
  return p;
}

HttpTaskParam keepOnlineRequest() {
  HttpTaskParam p = action("keep_online");
  p.fields["CLIENT"] = "8";
  return p;
}

HttpTaskParam reLoginRequest() {
  module::MainContext* ctx = module::getMainContext();
  const LoginInput* input = ctx->getLoginInput();
  HttpTaskParam p = action("check_login");
  p.fields["client_type"] = "8";
  p.fields["name"] = input->userName;
  p.fields["pass"] = Base64Encode(input->passWord);
  p.fields["session_id"] = ctx->getSessionId();
  p.fields["ukey"] = input->ukey;
  return p;
}

HttpTaskParam exitRequest() { return action("del_my_online"); }

std::shared_ptr<RefreshGate> makeRefreshGate(RefreshGate::Send send) {
  auto gate = std::make_shared<RefreshGate>(std::move(send));
  // The gate needs a pointer to itself for its completions: without it sendNow would capture null,
  // finished() would never run and the gate would stay busy after its first call.
  gate->self_ = gate;
  return gate;
}

void RefreshGate::ask() {
  {
    std::lock_guard lock(mutex_);
    if (onItsWay_) {
      // A flag, not a count: with one call out, 1000 further asks set it 1000 times and lead to
      // one more call, 2 in total.
      waiting_ = true;
      return;
    }
    onItsWay_ = true;
  }
  // Sent with the lock released, because a send that reports back at once enters finished(), which
  // takes the same lock.
  sendNow();
}

void RefreshGate::sendNow() {
  send_([gate = self_.lock()] {
    if (gate) gate->finished();
  });
}

void RefreshGate::finished() {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_) {
      onItsWay_ = false;
      return;
    }
    // onItsWay_ stays true across the repeat, so an ask arriving before it is sent waits instead
    // of starting a second call beside it.
    waiting_ = false;
  }
  sendNow();
}

namespace {

// Whatever becomes of the reply, the gate hears that the call is over.
void callThen(const HttpTaskParam& request, std::function<void(const HttpTaskCallbackParam&)> use,
              std::function<void()> done) {
  call(request, [use = std::move(use), done = std::move(done)](const HttpTaskCallbackParam& r) {
    // The destructor reports even when `use` throws; otherwise onItsWay_ would stay set and later
    // asks would only mark themselves waiting.
    struct Finally {
      const std::function<void()>& run;
      ~Finally() { run(); }
    } finally{done};
    use(r);
  });
}

void todosReply(const JsInvoker& page, const HttpTaskCallbackParam& r) {
  onReply(r, "updateTodos", [&](const HttpTaskCallbackParam& ok) { page("updateTodoMenu", ok.getData().toString()); });
}

void smsReply(const ChatNotifier& page, const HttpTaskCallbackParam& r) {
  onReply(r, "getUnRemindSms", [&](const HttpTaskCallbackParam& ok) {
    const TJson data = ok.getData();
    if (!data.value.isArray() || data.value.empty()) return;
    if (auto& push = pagefunc::neighbours().pushSmsList) push(data);
    TDbSms notices;
    for (const Json::Value& item : data.value) {
      const TJson notice(item);
      MessageEntity message;
      // The page is shown the stored notice, not the reply's item; one that the table does not
      // yield is skipped and the rest go on.
      if (!notices.sqlGetSmsById(notice.getInt("uid"), notice.getInt("smsid"), message)) continue;
      page.notifyChat(message.getSessionKey(), "onReceiveMsg", message.toJson().toString());
    }
  });
}

}  // namespace

// The server asks for both refreshes by push, thousands of times in a flood:
// each goes through its gate.
ServerCalls::ServerCalls(JsInvoker page, ChatNotifier notify, std::function<void()> onNewSession)
    : page_(std::move(page)),
      notify_(std::move(notify)),
      onNewSession_(std::move(onNewSession)),
      todos_(makeRefreshGate([page = page_](std::function<void()> done) {
        callThen(todosRequest(), [page](const HttpTaskCallbackParam& r) { todosReply(page, r); }, std::move(done));
      })),
      sms_(makeRefreshGate([notify = notify_](std::function<void()> done) {
        callThen(smsRequest(), [notify](const HttpTaskCallbackParam& r) { smsReply(notify, r); }, std::move(done));
      })) {}

void ServerCalls::updateTodos() { todos_->ask(); }

void ServerCalls::getUnRemindSms() {
  updateTodos();
  sms_->ask();
}

void ServerCalls::setOnStatus(int status) {
  const HttpTaskParam request = onStatusRequest(status, module::getMainContext()->getUid());
  if (request.path.empty()) return;
  call(request, {});
}

void ServerCalls::keepOnline() {
  call(keepOnlineRequest(), [calls = *this](const HttpTaskCallbackParam& r) {
    onReply(r, "keepOnline", [&](const HttpTaskCallbackParam& ok) {
      const TJson reply = ok.getJson();
      if (auto& set = pagefunc::neighbours().setBrowserUseId) set(reply.getString("browser_use_id"));
      calls.page_("updateAllUserClient", reply.getChild("data").toString());
      // The copy is there because the captured object is const; it shares the gates, so this
      // refresh still merges with those asked for elsewhere.
      if (reply.getBool("sms_remind")) ServerCalls(calls).getUnRemindSms();
    });
  });
}

void ServerCalls::ReLogin() {
  QLOG_INFO("check_login");
  call(reLoginRequest(), [calls = *this](const HttpTaskCallbackParam& r) {
    onReply(r, "ReLogin", [&](const HttpTaskCallbackParam& ok) {
      const std::string id = ok.getData().getString("session_id");
      // The context takes the new id first; if it returns false, neither the page nor
      // onNewSession_ hears of the reply.
      if (!module::getMainContext()->setSessionId(id)) return;
      QLOG_INFO("swapSessionid:%_", qlog::redact("session_id=" + id));
      Json::Value update(Json::objectValue);
      update["PHPSESSID"] = id;
      calls.page_("updateSessid", TJson(update).toString());
      if (calls.onNewSession_) calls.onNewSession_();
    });
  });
}

void ServerCalls::ExitPhp() {
  QLOG_INFO("exit_php");
  call(exitRequest(), {});
}

}  // namespace mainwnd
