/*
 * Answers a history page's calls from the local message table and turns to the server where that
 * table is not enough. search returns its reply directly, while the three functions in kAsync
 * receive a call name and send their reply to it through the window. getHistory tries the local
 * store first and falls back to the requestHistory hook; getNetMsgByIds queues a task that blocks
 * on a worker. Work that finishes later holds a copy of the window's invoker instead of the
 * component, so it never reaches through owner_ from another thread.
 */
#include "pagefunc/history_component.h"

#include <vector>

#include "browser/page_window.h"
#include "msg/message_entity.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "msg/recall.h"
#include "msg/search.h"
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

// Messages fetched from the server by id, on a pool worker (the request blocks).
class NetMessagesTask final : public CTask {
 public:
  NetMessagesTask(JsInvoker send, std::string callName, DownReferenceMessage ids)
      : send_(std::move(send)), callName_(std::move(callName)), ids_(std::move(ids)) {}
  void run() override {
    MessageVector messages;
    ids_.downFromWeb(messages);
    send_(callName_, messages.toReplyJsonAsc());
  }

 private:
  JsInvoker send_;
  std::string callName_;
  DownReferenceMessage ids_;
};

}  // namespace

// The cast is unchecked, so the owner has to be a JsFunctionGeneralImpl; the asynchronous
// functions reach their window through it.
JsMsgHistoryComponent::JsMsgHistoryComponent(bridge::JsFunction* owner)
    : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kSync);
  bridge::registerTable(owner->context(), this, kAsync);
}

// The search vector carries the keyword into the query and the hits out of it. An argument that
// does not parse gives a bare status 1 without any data.
std::string searchChatsReply(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  MessageSearchVector found(json.getString("keyword"));
  TDbMessage().sqlSearchMessage(found);  // makes the table when it is missing
  return util::jsonStatusData(found.toJson());
}

std::string JsMsgHistoryComponent::search(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  SearchEntity filter;
  filter.keyword = json.getString("keyword");
  filter.chatType = static_cast<int32_t>(json.getInt("chatType"));
  filter.msgType = static_cast<int32_t>(json.getInt("msgType"));
  filter.minMsgTime = json.getInt("minMsgTime");
  filter.msgId = json.getUInt64("msgId");
  MessageVector found;
  TDbMessage().sqlSearchMessage(found, filter);
  return found.toReplyJson();
}

// An argument that does not parse is still answered, with a bare status 1, whereas getHistory and
// getAroundHistory return without a reply.
void JsMsgHistoryComponent::getNetMsgByIds(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) {
    owner_->window()->JsInvoke(callName, kOk);
    return;
  }
  // All requested ids belong to this one session: a scene of "25" gives the key "1_25".
  const TSessionType session("1_" + json.getString("scene"));
  DownReferenceMessage ids;
  // The const view makes a missing "msgIds" read as null instead of adding the member. The loop
  // then runs zero times, and the task is queued with no ids, so the page's call still reaches the
  // worker.
  const TJson list = TJson(static_cast<const Json::Value&>(json.value)["msgIds"]);
  for (unsigned i = 0; list.value.isArray() && i < list.value.size(); ++i)
    ids.addReference(util::toUInt64(list.getItemString(i)), session);
  static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())
      ->queue(std::make_unique<NetMessagesTask>(owner_->window()->invoker(), callName, std::move(ids)));
}

void JsMsgHistoryComponent::getHistory(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  const TSessionType session(json.getString("key"));
  MessageVector messages;
  const std::string keyword = json.getString("keyword");
  // A keyword takes precedence over paging: msgId and isOlder are not read, and the answer comes
  // from the local table alone.
  if (!keyword.empty()) {
    TDbMessage().sqlSearchSessionMessage(messages, session, keyword);
    owner_->window()->JsInvoke(callName, messages.toReplyJsonDesc());
    return;
  }
  const uint64_t msgId = json.getUInt64("msgId");
  const bool older = json.getBool("isOlder");
  auto& request = pagefunc::neighbours().requestHistory;
  // The load has to come first in this condition, because it fills the messages that are sent when
  // no hook is set. Only a false result together with a hook goes to the server; the callback then
  // loads again and sends whatever is stored, without looking at the second result.
  if (messages.loadMessages(session, msgId, kHistoryPage, older, false) || !request) {
    owner_->window()->JsInvoke(callName, messages.toReplyJsonDesc());
    return;
  }
  // The page is answered once the server's history of the session is stored.
  request(session.toKey(), msgId, kHistoryPage,
          [send = owner_->window()->invoker(), callName, session, msgId, older] {
            MessageVector synced;
            synced.loadMessages(session, msgId, kHistoryPage, older, true);
            send(callName, synced.toReplyJsonDesc());
          });
}

void JsMsgHistoryComponent::getAroundHistory(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  const TSessionType session(json.getString("key"));
  const uint64_t msgId = json.getUInt64("msgId");
  MessageVector messages;
  TDbMessage table;
  table.sqlGetMessageBySession(messages, session, msgId, 20, true);
  // The second query starts one id lower: for message 500 the two calls get 500 and 499. Zero is
  // passed on unchanged, since the id is unsigned and 0 - 1 would wrap to the largest value.
  table.sqlGetMessageBySession(messages, session, msgId == 0 ? 0 : msgId - 1, 21, false);
  owner_->window()->JsInvoke(callName, messages.toReplyJsonAsc());
}
