#include "pagefunc/small_components.h"

#include <vector>

#include "browser/page_window.h"
#include "db/attach_table.h"
#include "core/main_context.h"
#include "db/menu_table.h"
#include "pagefunc/menu_info.h"
#include "tasks/file_transfer_module.h"
#include "pagefunc/general_functions.h"
#include "pagefunc/neighbours.h"
#include "util/json.h"
#include "util/page_reply.h"

namespace {

const char* const kOk = "{\"status\":1}";

std::string attachPage(const std::vector<db::AttachEntity>& rows) {
  Json::Value list(Json::arrayValue);
  for (const db::AttachEntity& row : rows) list.append(row.toJson().value);
  return util::jsonStatusData(list);
}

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
const bridge::AsyncEntry<JsMenuComponent> kMenuAsync[] = {
    {"getMenu", &JsMenuComponent::getMenu},
};
const bridge::SyncEntry<JsDeptComponent> kDept[] = {
    {"getDeptTree", &JsDeptComponent::getDeptTree},
};

}  // namespace

JsAttachComponent::JsAttachComponent(bridge::JsFunction* owner) { bridge::registerTable(owner->context(), this, kAttach); }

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

std::string JsExitComponent::leave(int reason) {
  if (auto* target = dynamic_cast<IClientExit*>(owner_->window())) target->exitClient(reason);
  return kOk;
}

std::string JsExitComponent::exit(const std::string&) { return leave(0); }
std::string JsExitComponent::switchUser(const std::string&) { return leave(3); }
std::string JsExitComponent::clearCacheAndRestart(const std::string&) { return leave(4); }
std::string JsExitComponent::relogin(const std::string&) { return leave(1); }

JsMenuComponent::JsMenuComponent(bridge::JsFunction* owner) : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kMenu);
  bridge::registerTable(owner->context(), this, kMenuAsync);
}

namespace {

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

void JsMenuComponent::getMenu(const std::string& callName, const std::string&) {
  static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())
      ->queue(std::make_unique<MenuTask>(owner_->window()->invoker(), callName));
}

std::string JsMenuComponent::getFrequentMenu(const std::string&) { return idList(db::TDbMenu().sqlGetFrequentMenu()); }
std::string JsMenuComponent::getRecentMenu(const std::string&) { return idList(db::TDbMenu().sqlGetRecentMenu()); }

JsDeptComponent::JsDeptComponent(bridge::JsFunction* owner) { bridge::registerTable(owner->context(), this, kDept); }

std::string JsDeptComponent::getDeptTree(const std::string&) {
  auto& tree = pagefunc::neighbours().orgJson;
  return tree ? tree() : util::jsonStatusData(Json::Value(Json::arrayValue));
}
