/*
 * Answers the smaller page calls: attachment history, leaving the client, menus, organisation
 * tree, groups, notes and recent sessions. Each constructor registers its component's table, which
 * maps page names to methods; synchronous methods return their JSON reply, asynchronous ones send
 * it later through the window's invoker under the call name. Data comes either from the database
 * classes or from the hooks in `pagefunc::neighbours()`. Those hooks are tested before use, and an
 * unset one leads to an empty result, a failure status or no action, depending on the call.
 */
#include "pagefunc/small_components.h"

#include <vector>

#include "browser/page_window.h"
#include "db/attach_table.h"
#include "core/main_context.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "msg/message_table.h"
#include "session_types/session_types.h"
#include "text/utf.h"
#include "util/time_text.h"
#include "db/menu_table.h"
#include "pagefunc/menu_info.h"
#include "tasks/file_transfer_module.h"
#include "pagefunc/general_functions.h"
#include "pagefunc/neighbours.h"
#include "util/json.h"
#include "util/page_reply.h"

namespace {

// Also the reply to several calls whose arguments do not parse, so in those methods status 1 does
// not prove that anything was read or changed.
const char* const kOk = "{\"status\":1}";

// The list starts as an array value, so no rows gives the page an empty list rather than null.
std::string attachPage(const std::vector<db::AttachEntity>& rows) {
  Json::Value list(Json::arrayValue);
  for (const db::AttachEntity& row : rows) list.append(row.toJson().value);
  return util::jsonStatusData(list);
}

// Keeps the order of the ids as the database returned them; as with `attachPage`, no ids still
// gives an array.
std::string idList(const std::list<std::string>& ids) {
  Json::Value list(Json::arrayValue);
  for (const std::string& id : ids) list.append(id);
  return util::jsonStatusData(list);
}

const bridge::SyncEntry<JsAttachComponent> kAttach[] = {
    {"getAttachs", &JsAttachComponent::getAttachs},
    {"searchAttachs", &JsAttachComponent::searchAttachs},
    {"deleteAttachById", &JsAttachComponent::deleteAttachById},
    {"deleteAllAttach", &JsAttachComponent::deleteAllAttach},
};
const bridge::SyncEntry<JsExitComponent> kExit[] = {
    {"exit", &JsExitComponent::exit},
    {"switchUser", &JsExitComponent::switchUser},
    {"clearCacheAndRestart", &JsExitComponent::clearCacheAndRestart},
    {"relogin", &JsExitComponent::relogin},
};
const bridge::SyncEntry<JsMenuComponent> kMenu[] = {
    {"getFrequentMenu", &JsMenuComponent::getFrequentMenu},
    {"getRecentMenu", &JsMenuComponent::getRecentMenu},
};
// Listed apart from the synchronous entries because these methods return nothing and need the call
// name to reply later.
const bridge::AsyncEntry<JsMenuComponent> kMenuAsync[] = {
    {"getMenu", &JsMenuComponent::getMenu},
};
const bridge::SyncEntry<JsDeptComponent> kDept[] = {
    {"getDeptTree", &JsDeptComponent::getDeptTree},
};

const bridge::AsyncEntry<JsGroupChangeComponent> kGroupChange[] = {
    {"exitGroup", &JsGroupChangeComponent::exitGroup},
};
const bridge::SyncEntry<JsGroupInfoComponent> kGroupInfo[] = {
    {"getImGroups", &JsGroupInfoComponent::getImGroups},
    {"getLsGroups", &JsGroupInfoComponent::getLsGroups},
    {"getGroupInfo", &JsGroupInfoComponent::getGroupInfo},
};
const bridge::SyncEntry<JsNoteComponent> kNote[] = {
    {"getAllNote", &JsNoteComponent::getAllNote},
    {"openNote", &JsNoteComponent::openNote},
    {"deleteNote", &JsNoteComponent::deleteNote},
    {"exportNote", &JsNoteComponent::exportNote},
};
const bridge::SyncEntry<JsRecentSessionComponent> kRecent[] = {
    {"getRecentSession", &JsRecentSessionComponent::jsGetRecentSession},
};

// The hook returns the finished reply text, so it is passed on unwrapped; only the empty fallback
// is wrapped here. Wrapping the hook's text as well would nest one reply inside another.
std::string groupsOfKind(int kind) {
  auto& get = pagefunc::neighbours().groupsJson;
  return get ? get(kind) : util::jsonStatusData(Json::Value(Json::arrayValue));
}

}  // namespace

// Only builds the form and sends nothing; `exitGroup` passes it to `callPhp`. The uid is a
// parameter, so the request does not depend on the main context.
HttpTaskParam exitGroupRequest(const std::string& groupId, uint32_t uid) {
  HttpTaskParam p("/quorvel/im/message.php", "post");
  p.fields["disc_group_id"] = groupId;
  p.fields["uid"] = std::to_string(uid);
  p.fields["action"] = "del_discuss_group";
  return p;
}

JsAttachComponent::JsAttachComponent(bridge::JsFunction* owner) { bridge::registerTable(owner->context(), this, kAttach); }

// `GetPage` fills `rows` starting from the id the page names. Arguments that do not parse get the
// bare status, without a data list.
std::string JsAttachComponent::getAttachs(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  std::vector<db::AttachEntity> rows;
  db::DbAttach().GetPage(rows, json.getInt("id"));
  return attachPage(rows);
}

std::string JsAttachComponent::searchAttachs(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  std::vector<db::AttachEntity> rows;
  db::DbAttach().SearchPage(rows, json.getInt("id"), json.getString("key"));
  return attachPage(rows);
}

// Nothing is deleted unless the arguments parse; the reply is the same either way.
std::string JsAttachComponent::deleteAttachById(const std::string& args) {
  TJson json;
  if (json.parse(args)) db::DbAttach().DeleteById(json.getInt("id"));
  return kOk;
}

std::string JsAttachComponent::deleteAllAttach(const std::string&) {
  db::DbAttach().DeleteAll();
  return kOk;
}

JsExitComponent::JsExitComponent(bridge::JsFunction* owner) : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kExit);
}

// Shared by the four exit calls, which differ only in the reason code. The reply means that the
// request was handed to the window's mailbox, not that the client has left.
std::string JsExitComponent::leave(int reason) {
  // Leaving may ask the user first (running transfers): not inside the page
  // call, whose engine work would wait for the answer.
  CCefDuiWnd* window = owner_->window();
  (void)window->mailbox()->post([window, reason] {
    // The cast goes sideways to an interface that only some windows implement. In any other window
    // it gives null and the request has no effect.
    if (auto* target = dynamic_cast<IClientExit*>(window)) target->exitClient(reason);
  });
  return kOk;
}

// The reason numbers are those documented at `IClientExit::exitClient`; both places have to change
// together.
std::string JsExitComponent::exit(const std::string&) { return leave(0); }
std::string JsExitComponent::switchUser(const std::string&) { return leave(3); }
std::string JsExitComponent::clearCacheAndRestart(const std::string&) { return leave(4); }
std::string JsExitComponent::relogin(const std::string&) { return leave(1); }

JsMenuComponent::JsMenuComponent(bridge::JsFunction* owner) : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kMenu);
  bridge::registerTable(owner->context(), this, kMenuAsync);
}

namespace {

// Fetches the menu on a worker and sends it to the page. It owns its invoker and call name, so it
// needs neither the component nor the window once queued.
class MenuTask final : public CTask {
 public:
  MenuTask(JsInvoker send, std::string callName) : send_(std::move(send)), callName_(std::move(callName)) {}
  void run() override {
    send_(callName_, MenuInfo::instance().getMenuJson(module::getMainContext()->getServerAddress(false)));
  }

 private:
  JsInvoker send_;
  std::string callName_;
};

}  // namespace

// `queue` is called on the implementation class, and the static cast is unchecked: it holds only
// as long as the module returned really is a `FileTransferModule_Impl`. The invoker is taken here,
// before the work moves to another thread.
void JsMenuComponent::getMenu(const std::string& callName, const std::string&) {
  static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())
      ->queue(std::make_unique<MenuTask>(owner_->window()->invoker(), callName));
}

std::string JsMenuComponent::getFrequentMenu(const std::string&) { return idList(db::TDbMenu().sqlGetFrequentMenu()); }
std::string JsMenuComponent::getRecentMenu(const std::string&) { return idList(db::TDbMenu().sqlGetRecentMenu()); }

JsDeptComponent::JsDeptComponent(bridge::JsFunction* owner) { bridge::registerTable(owner->context(), this, kDept); }

// Like `groupsOfKind`, this hook supplies a complete reply, and an empty list stands in when it is
// unset.
std::string JsDeptComponent::getDeptTree(const std::string&) {
  auto& tree = pagefunc::neighbours().orgJson;
  return tree ? tree() : util::jsonStatusData(Json::Value(Json::arrayValue));
}

JsGroupChangeComponent::JsGroupChangeComponent(bridge::JsFunction* owner)
    : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kGroupChange);
}

// The server's response text goes to the page as received, without being interpreted here. The
// callback holds the invoker and call name by value, because it runs after this method may have
// returned.
void JsGroupChangeComponent::exitGroup(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  module::getFileTransferModule()->callPhp(
      exitGroupRequest(json.getString("id"), module::getMainContext()->getUid()),
      [send = owner_->window()->invoker(), callName](const HttpTaskCallbackParam& r) { send(callName, r.getText()); });
}

JsGroupInfoComponent::JsGroupInfoComponent(bridge::JsFunction* owner) {
  bridge::registerTable(owner->context(), this, kGroupInfo);
}

// Kinds 2 and 3 select which groups the shared hook lists; the page chooses by method name and
// cannot pass another kind.
std::string JsGroupInfoComponent::getImGroups(const std::string&) { return groupsOfKind(2); }
std::string JsGroupInfoComponent::getLsGroups(const std::string&) { return groupsOfKind(3); }

// Unlike the attachment calls, unparsable arguments answer status 0. With the hook unset the reply
// is still a success, carrying an empty object.
std::string JsGroupInfoComponent::getGroupInfo(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return "{\"status\":0}";
  const TSessionType session = TSessionType::fromKindAndId(json.getString("scene"), json.getString("id"));
  Json::Value info(Json::objectValue);
  if (auto& get = pagefunc::neighbours().groupInfoJson) info = get(session);
  return util::jsonStatusData(info);
}

JsNoteComponent::JsNoteComponent(bridge::JsFunction* owner) : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kNote);
}

// This hook gives a bare JSON value, not reply text, so both the notes and the empty fallback are
// wrapped here.
std::string JsNoteComponent::getAllNote(const std::string&) {
  auto& get = pagefunc::neighbours().notesJson;
  return util::jsonStatusData(get ? get() : Json::Value(Json::arrayValue));
}

std::string JsNoteComponent::openNote(const std::string& args) {
  TJson json;
  if (json.parse(args)) {
    if (auto& open = pagefunc::neighbours().openNote) open(json.getInt("id"));
  }
  return kOk;
}

std::string JsNoteComponent::deleteNote(const std::string& args) {
  TJson json;
  if (json.parse(args)) {
    if (auto& remove = pagefunc::neighbours().deleteNote) remove(json.getInt("id"));
  }
  return kOk;
}

// Runs in two steps, asking for a target and then writing to it. A missing dialog hook gives an
// empty choice and so ends the same way as a cancelled dialog.
std::string JsNoteComponent::exportNote(const std::string&) {
  pagefunc::FileDialogRequest request;
  request.kind = pagefunc::FileDialogRequest::Save;
  request.title = LanguageTable::instance().getTextUtf8("saveAs", "另存为");
  request.extension = "txt";
  // The suggested name is the translated word for a note followed by the local date, which arrives
  // as UTF-16 and must become UTF-8 like the rest of the request.
  request.fileName = LanguageTable::instance().getTextUtf8("note", "便签") + text::utf16ToUtf8(util::getLocalDateW());
  request.filter = LanguageTable::instance().getTextUtf8("file", "文件") + "|*.txt";
  auto& dialog = pagefunc::neighbours().fileDialog;
  const std::vector<std::string> chosen = dialog ? dialog(owner_->window(), request) : std::vector<std::string>{};
  // A cancelled dialog answers a failure, so the page is not left waiting.
  if (chosen.empty()) return "{\"status\":0}";
  auto& write = pagefunc::neighbours().exportNotes;
  // Status 1 needs both a writer hook and its success; an unset hook or a failed write gives
  // status 0. Only the first chosen path is used.
  return write && write(chosen.front()) ? kOk : "{\"status\":0}";
}

JsRecentSessionComponent::JsRecentSessionComponent(bridge::JsFunction* owner) {
  bridge::registerTable(owner->context(), this, kRecent);
}

// Reads the recent sessions of one kind and returns the id and time of those still known. Order
// follows the query: if it yields sessions 5, 8 and 9 and the hook rejects 8, the page gets 5 and
// 9.
std::string JsRecentSessionComponent::jsGetRecentSession(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  const int32_t kind = static_cast<int32_t>(json.getInt("type"));
  QLOG_DEBUG("RecentSession:%_", kind);
  std::vector<RecentSession> recent;
  TDbMessage().sqlGetRecentSession(kind, recent);
  Json::Value list(Json::arrayValue);
  auto& visible = pagefunc::neighbours().hasSession;
  for (const RecentSession& r : recent) {
    // Skips sessions the hook does not recognise. With the hook unset nothing is filtered, so the
    // page sees all rows of the query.
    if (visible && !visible(TSessionType(kind, r.sessionId))) continue;
    Json::Value entry(Json::objectValue);
    entry["id"] = Json::UInt(r.sessionId);
    entry["time"] = Json::UInt(r.msgTime);
    list.append(std::move(entry));
  }
  return util::jsonStatusData(list);
}
