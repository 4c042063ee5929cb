/*
 * Binds the main page's script calls to C++: the constructor registers two tables of names, and a
 * call reaches the method listed under its name with its arguments as JSON text. Synchronous
 * methods return their reply; the asynchronous one answers later through the window's invoker,
 * under the call name it was given. The work itself goes to the main window, the main context, the
 * neighbour hooks or the server.
 */
#include "mainwnd/main_functions.h"

#include "core/main_context.h"
#include "pagefunc/history_component.h"
#include "pagefunc/neighbours.h"
#include "session_types/session_types.h"
#include "tasks/file_transfer_module.h"
#include "util/page_reply.h"
#include "mainwnd/main_wnd.h"
#include "pagefunc/small_components.h"
#include "util/json.h"

namespace {

// Also returned for arguments that do not parse, so this reply does not tell the page whether
// anything was done.
const char* const kOk = "{\"status\":1}";

const bridge::SyncEntry<JsFunctionMainImpl> kSync[] = {
    {"onStick", &JsFunctionMainImpl::onStick},
    {"onCancelStick", &JsFunctionMainImpl::onCancelStick},
    {"setLoginState", &JsFunctionMainImpl::setLoginState},
    {"getUserMapByKey", &JsFunctionMainImpl::getUserMapByKey},
    {"openChat", &JsFunctionMainImpl::openChat},
    {"search", &JsFunctionMainImpl::search},
};
const bridge::AsyncEntry<JsFunctionMainImpl> kAsync[] = {
    {"onChatListDelete", &JsFunctionMainImpl::onChatListDelete},
};

std::string stick(const std::string& args, bool on) {
  TJson json;
  if (json.parse(args)) {
    // The hook may be unset; the request is then dropped.
    if (auto& set = pagefunc::neighbours().setStick) set(json.getString("key"), on);
  }
  return kOk;
}

}  // namespace

HttpTaskParam deleteRecentRequest(const TSessionType& session, uint32_t uid) {
  HttpTaskParam p("/quorvel/im/message.php", "post");
  p.fields["id"] = session.idString();
  p.fields["uid"] = std::to_string(uid);
  p.fields["type"] = std::to_string(session.kind);
  p.fields["action"] = "del_recent";
  return p;
}

JsFunctionMainImpl::JsFunctionMainImpl(CMainWnd* owner) : JsFunctionChatImpl(owner), main_(owner) {
  bridge::registerTable(context(), this, kSync);
  bridge::registerTable(context(), this, kAsync);
  addComponent<JsNoteComponent>();
  addComponent<JsAttachComponent>();
  addComponent<JsExitComponent>();
  addComponent<JsMenuComponent>();
  addComponent<JsDeptComponent>();
}

std::string JsFunctionMainImpl::setLoginState(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  const int status = static_cast<int>(json.getInt("userStatus"));
  // The context's copy is what auto-away returns to after idling, the window's copy is the one
  // shown, and the server hears of it last.
  module::getMainContext()->setStatus(status);
  main_->setCurrentStatus(status);
  main_->serverCalls().setOnStatus(status);
  return kOk;
}

std::string JsFunctionMainImpl::openChat(const std::string& args) {
  TJson json;
  if (json.parse(args)) main_->openChat(json.getString("key"));
  return kOk;
}

std::string JsFunctionMainImpl::search(const std::string& args) { return searchChatsReply(args); }

std::string JsFunctionMainImpl::onStick(const std::string& args) { return stick(args, true); }
std::string JsFunctionMainImpl::onCancelStick(const std::string& args) { return stick(args, false); }

std::string JsFunctionMainImpl::getUserMapByKey(const std::string& args) {
  // Starts as an object so that the page receives {} and not null when the hook is unset.
  Json::Value target(Json::objectValue);
  if (auto& get = pagefunc::neighbours().targetJson) target = get(TSessionType(args));
  return util::jsonStatusData(target);
}

void JsFunctionMainImpl::onChatListDelete(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  const std::string key = json.getString("key");
  // The reply can come after this method has returned, so the callback holds the invoker and
  // copies of the strings, not this.
  module::getFileTransferModule()->callPhp(
      deleteRecentRequest(TSessionType(key), module::getMainContext()->getUid()),
      [send = window()->invoker(), callName, key](const HttpTaskCallbackParam& r) {
        // Only a deletion the server confirmed leaves the local list.
        bool accepted = false;
        // getJson is called only for its exception: a throw leaves accepted false, and the page
        // still gets the raw reply text below.
        try {
          (void)r.getJson();
          accepted = true;
        } catch (...) {
        }
        if (accepted) {
          if (auto& set = pagefunc::neighbours().removeSession) set(key);
        }
        send(callName, r.getText());
      });
}
