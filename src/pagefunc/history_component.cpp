#include "pagefunc/history_component.h"

#include <algorithm>
#include <vector>

#include "browser/page_window.h"
#include "msg/message_entity.h"
#include "msg/message_table.h"
#include "pagefunc/general_functions.h"
#include "pagefunc/neighbours.h"
#include "session_types/session_types.h"
#include "tasks/file_transfer_module.h"
#include "util/json.h"
#include "util/page_reply.h"
#include "util/strings.h"

namespace {

const char* const kOk = "{\"status\":1}";
constexpr unsigned kHistoryPage = 100;

const bridge::SyncEntry<JsMsgHistoryComponent> kSync[] = {
    {"search", &JsMsgHistoryComponent::search},
};
const bridge::AsyncEntry<JsMsgHistoryComponent> kAsync[] = {
    {"getNetMsgByIds", &JsMsgHistoryComponent::getNetMsgByIds},
    {"getHistory", &JsMsgHistoryComponent::getHistory},
    {"getAroundHistory", &JsMsgHistoryComponent::getAroundHistory},
};

enum class Order { AsFound, Descending, Ascending };

std::string listReply(std::vector<MessageEntity> messages, Order order) {
  if (order != Order::AsFound) {
    std::sort(messages.begin(), messages.end(), [order](const MessageEntity& a, const MessageEntity& b) {
      return order == Order::Ascending ? a.msgId < b.msgId : a.msgId > b.msgId;
    });
  }
  Json::Value list(Json::arrayValue);
  for (const MessageEntity& m : messages) list.append(m.toJson().value);
  Json::Value data(Json::objectValue);
  data["data"] = std::move(list);
  return util::jsonStatusData(data);
}

class NetMessagesTask final : public CTask {
 public:
  NetMessagesTask(JsInvoker send, std::string callName, int32_t kind, std::vector<uint64_t> ids)
      : send_(std::move(send)), callName_(std::move(callName)), kind_(kind), ids_(std::move(ids)) {}
  void run() override {
    std::vector<MessageEntity> messages;
    if (auto& fetch = pagefunc::neighbours().messagesById; fetch && !ids_.empty()) messages = fetch(kind_, ids_);
    send_(callName_, listReply(std::move(messages), Order::Ascending));
  }

 private:
  JsInvoker send_;
  std::string callName_;
  int32_t kind_;
  std::vector<uint64_t> ids_;
};

}  // namespace

JsMsgHistoryComponent::JsMsgHistoryComponent(bridge::JsFunction* owner)
    : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kSync);
  bridge::registerTable(owner->context(), this, kAsync);
}

std::string JsMsgHistoryComponent::search(const std::string& args) { return searchMessagesReply(args); }

std::string searchMessagesReply(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  std::vector<MessageEntity> found;
  if (auto& find = pagefunc::neighbours().searchMessages) found = find(json);
  return listReply(std::move(found), Order::AsFound);
}

void JsMsgHistoryComponent::getNetMsgByIds(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) {
    owner_->window()->JsInvoke(callName, kOk);
    return;
  }
  const int32_t kind = TSessionType("1_" + json.getString("scene")).kind;
  std::vector<uint64_t> ids;
  const TJson list = TJson(static_cast<const Json::Value&>(json.value)["msgIds"]);
  for (unsigned i = 0; list.value.isArray() && i < list.value.size(); ++i) {
    const uint64_t id = util::toUInt64(list.getItemString(i));
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (kind < 1 || kind > 4) ids.clear();
  static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())
      ->queue(std::make_unique<NetMessagesTask>(owner_->window()->invoker(), callName, kind, std::move(ids)));
}

void JsMsgHistoryComponent::getHistory(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  const TSessionType session(json.getString("key"));
  std::vector<MessageEntity> messages;
  const std::string keyword = json.getString("keyword");
  if (!keyword.empty()) {
    TDbMessage().sqlSearchSessionMessage(messages, session, keyword);
  } else {
    TDbMessage().sqlGetMessageBySession(messages, session, json.getUInt64("msgId"), kHistoryPage,
                                        json.getBool("isOlder"));
  }
  owner_->window()->JsInvoke(callName, listReply(std::move(messages), Order::Descending));
}

void JsMsgHistoryComponent::getAroundHistory(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  const TSessionType session(json.getString("key"));
  const uint64_t msgId = json.getUInt64("msgId");
  std::vector<MessageEntity> messages;
  TDbMessage table;
  table.sqlGetMessageBySession(messages, session, msgId, 20, true);
  table.sqlGetMessageBySession(messages, session, msgId == 0 ? 0 : msgId - 1, 21, false);
  owner_->window()->JsInvoke(callName, listReply(std::move(messages), Order::Ascending));
}
