// The main window as the receiver of the server's pushes and the long link's
// events. They arrive on the network threads: stores are called there, page
// events go through JsInvoke, and window work is posted to the UI thread.
#include <QThread>
#include <chrono>
#include <ctime>
#include <thread>

#include "core/main_context.h"
#include "core/sys_config.h"
#include "groups/group_list.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "mainwnd/main_wnd.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "msg/recall.h"
#include "msg/notice_table.h"
#include "sessions/session_module.h"
#include "util/json.h"
#include "util/message_id.h"

namespace {

std::string sessionJson(const TSessionType& session) { return util::jsonToString(session.toJson()); }

Json::Value sessionObject(const TSessionType& session) { return session.toJson(); }

void updateSession(const MessageEntity& message, bool remind) {
  SessionEntity entry(message, remind ? 1 : 0);
  if (!remind) entry.updateOnly = true;
  module::getSessionModule()->updateSession(entry);
}

}  // namespace

void CMainWnd::offlineNotify() {
  (void)mailbox()->post([this] { exitClient(MainContextImpl::kRestartForcedOffline); });
}

void CMainWnd::shakeNotify(uint32_t fromId) {
  const TSessionType session(1, fromId);
  notifyChat(session.toKey(), "onShakeWnd", sessionJson(session));
  updateSession(MessageEntity::createFlashMessage(session, fromId), true);
  (void)mailbox()->post([this, key = session.toKey()] {
    if (CChatWnd* chat = chats_->find(key)) {
      chat->showChat();
    } else {
      showNormal();
      raise();
    }
  });
}

void CMainWnd::avatarNotify(const std::string& attr, const TSessionType& user) {
  if (user.kind < 1 || user.kind > 4 || user.id == 0 || attr.size() >= 2) return;
  Json::Value entry(Json::objectValue);
  entry["avatar"] = attr.empty() ? "0" : attr;
  Json::Value map(Json::objectValue);
  map[user.toKey()] = entry;
  JsInvoke("updateUserMap", util::jsonToString(map));
}

void CMainWnd::clientNotify(const std::string& attr, const TSessionType& user) {
  Json::Value entry(Json::objectValue);
  entry["client"] = attr;
  Json::Value map(Json::objectValue);
  map[user.toKey()] = entry;
  JsInvoke("updateUserClient", util::jsonToString(map));
}

void CMainWnd::statusNotify(const std::vector<UserOnlineStatus>& list) {
  Json::Value map;
  for (const UserOnlineStatus& s : list) {
    Json::Value entry(Json::objectValue);
    entry["client"] = std::to_string(s.client);
    entry["onStatus"] = std::to_string(s.status);
    map[std::to_string(s.userId) + "_p2p"] = entry;
  }
  JsInvoke("updateUserClient", util::jsonToString(map));
}

void CMainWnd::closeAlertNotify(uint32_t smsId, uint32_t userId) {
  TDbSms notices;
  notices.sqlUpdateSmsReadflag(userId, smsId);
  MessageEntity notice;
  notices.sqlGetSmsById(userId, smsId, notice);
  const TSessionType session(1, userId);
  module::getSessionModule()->removeSms(session, smsId);
  Json::Value v(Json::objectValue);
  v["id"] = std::to_string(notice.msgId);
  v["key"] = session.toKey();
  v["type"] = false;
  JsInvoke("onUpdateNoticeStatus", util::jsonToString(v));
}

void CMainWnd::smsNotify() { calls_.getUnRemindSms(); }

void CMainWnd::msgNotify(MessageEntity& message) {
  message.save();
  updateSession(message, true);
  DownReferenceMessage quoted;
  message.collectReference(quoted);
  quoted.downAndSave();
  notifyChat(message.getSessionKey(), "onReceiveMsg", message.toJson().toString());
  raiseMaxMessageId(message.msgId);
  module::MainContext* ctx = module::getMainContext();
  if (message.session.kind != 1 || message.talkerId == ctx->getUid()) return;
  const int status = status_;
  QLOG_INFO("RecvMsg(%_)", status);
  const OaConfig& config = module::getSysConfigModule()->getConfig();
  if ((config.autoReplayWhenBusy && status == 2) || (config.autoReplayWhenOffline && status == 3))
    module::getImModule()->sendAutoReply(message.getSessionKey());
}

void CMainWnd::autoReplyNotify(MessageEntity& message) {
  if (message.talkerId == module::getMainContext()->getUid()) return;
  static std::atomic<uint32_t> counter{0};
  message.msgId = util::makeMessageId(counter++, message.time);
  updateSession(message, false);
  notifyChat(message.getSessionKey(), "onReceiveMsg", message.toJson().toString());
}

void CMainWnd::fileRecvNotify(const TSessionType& session, uint32_t recvId, uint64_t msgId) {
  TDbMessage().sqlRemoveMessageFileUnrecv(msgId, session.kind, recvId);
  Json::Value v(Json::objectValue);
  v["session"] = session.toKey();
  v["recvId"] = Json::UInt(recvId);
  v["msgId"] = std::to_string(msgId);
  notifyChat(session.toKey(), "onFileRecved", util::jsonToString(v));
}

void CMainWnd::msgDelNotify(const TSessionType& session, const std::vector<uint64_t>& msgIds) {
  TDbMessage table;
  Json::Value v = sessionObject(session);
  v["msgId"] = Json::Value(Json::arrayValue);
  for (uint64_t id : msgIds) {
    table.sqlDelMessage(id, session.kind);
    v["msgId"].append(std::to_string(id));
  }
  notifyChat(session.toKey(), "onDeleteMsg", util::jsonToString(v));
}

void CMainWnd::recallNotify(const TSessionType& session, uint32_t talkerId, uint64_t msgId) {
  TDbMessage().sqlDelMessage(msgId, session.kind);
  const MessageEntity notice = MessageEntity::createRecallMessage(session, talkerId, msgId);
  if (talkerId != module::getMainContext()->getUid()) updateSession(notice, false);
  Json::Value v = sessionObject(session);
  v["msgId"] = std::to_string(msgId);
  v["content"] = notice.contentJson().value;
  notifyChat(session.toKey(), "onRecallMsg", util::jsonToString(v));
}

void CMainWnd::msgReadNotify(const TSessionType& session, uint32_t readerId, uint64_t maxMsgId) {
  QLOG_INFO("MsgRead(%_,%_,%_)", readerId, maxMsgId, session.toKey());
  module::getSessionModule()->onMessageRead(session, readerId, maxMsgId);
  if (readerId == module::getMainContext()->getUid()) {
    notifyChat(session.toKey(), "onClearUnReadCount", sessionJson(session));
    return;
  }
  Json::Value v = sessionObject(session);
  v["readId"] = std::to_string(readerId);
  v["msgId"] = std::to_string(maxMsgId);
  notifyChat(session.toKey(), "onRecMsgRead", util::jsonToString(v));
}

void CMainWnd::groupDelNotify(const TSessionType& session) {
  const std::string key = session.toKey();
  (void)mailbox()->post([this, key] {
    if (CChatWnd* chat = chats_->find(key)) {
      chat->setNoConfirmClose();
      chat->Close();
    }
  });
  module::getSessionModule()->removeSession(key);
  module::getGroupListModule()->removeGroup(key);
  module::getSessionModule()->clearUnread(session);
  Json::Value v(Json::objectValue);
  v["groupId"] = session.idString();
  v["scene"] = session.kindName();
  JsInvoke("onKickedOut", util::jsonToString(v));
}

void CMainWnd::groupInfoNotify(GroupRecord& group) {
  const bool isNew = !module::getGroupListModule()->hasGroup(group.session.toKey());
  module::getGroupListModule()->updateGroup(group.session.toKey(), group);
  (void)isNew;
  // The page hears that names may have changed.
  Json::Value map(Json::objectValue);
  module::getGroupListModule()->fillUserMap(map);
  JsInvoke("updateUserMap", util::jsonToString(map));
}

void CMainWnd::forbidNotify(const TSessionType& session, uint32_t userId, uint32_t endTime) {
  module::getGroupListModule()->setBan(session.toKey(), userId, endTime);
  Json::Value v = module::getGroupListModule()->getForbidJson(session);
  v["scene"] = session.kindName();
  v["sessionId"] = session.idString();
  notifyChat(session.toKey(), "updateForbidStatus", util::jsonToString(v));
}

void CMainWnd::liftBanNotify(const TSessionType& session, uint32_t userId) {
  module::getGroupListModule()->liftBan(session.toKey(), userId);
  if (userId != 0 && userId != module::getMainContext()->getUid()) return;
  Json::Value v = sessionObject(session);
  v["type"] = "no";
  notifyChat(session.toKey(), "updateForbidStatus", util::jsonToString(v));
}

void CMainWnd::onReLogin() {
  const int64_t now = std::time(nullptr);
  if (now - lastReLogin_ <= 120) return;
  lastReLogin_ = now;
  calls_.ReLogin();
}

void CMainWnd::reConUpdRecent(const std::string& json) {
  QLOG_INFO("updRecent:%_.", json.size());
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  if (now - lastRecentRefresh_ <= 1800) return;
  lastRecentRefresh_ = now;
  JsInvoke("reConUpdRecent", json);
}

void CMainWnd::onImLoginSucceed() {
  QLOG_INFO("imLoginSsucceed time,%_.", std::time(nullptr));
  MessageChatMap recent;
  recent.loadRecent();
  JsInvoke("updateAllChatMsg", recent.toJson());
  Json::Value map(Json::objectValue);
  module::getGroupListModule()->fillUserMap(map);
  JsInvoke("updateUserMap", util::jsonToString(map));
  JsInvoke("updateChatList", util::jsonToString(module::getSessionModule()->toJson()));
  calls_.getUnRemindSms();
}

void CMainWnd::onNetworkChange(bool online) {
  const int state = online ? 1 : 0;
  if (online_.exchange(state) == state) return;
  Json::Value v(Json::objectValue);
  v["is_online"] = online ? "1" : "0";
  JsInvoke("network_change", util::jsonToString(v));
}

void CMainWnd::onSendResult(uint64_t clientId, const MessageEntity& message) {
  notifyChat(message.getSessionKey(), "onHandling", message.toSendResultJson(clientId).toString());
  updateSession(message, false);
}

void CMainWnd::onSendFail(uint64_t clientId, const std::string& sessionKey) {
  Json::Value v(Json::objectValue);
  v["clientId"] = std::to_string(clientId);
  v["status"] = "fail";
  v["msg"] = LanguageTable::instance().getTextUtf8("sendMsgFail", "消息发送失败");
  notifyChat(sessionKey, "onHandling", util::jsonToString(v));
}
