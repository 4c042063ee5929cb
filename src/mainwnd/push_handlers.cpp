#include "mainwnd/push_handlers.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <thread>
#include <utility>

#include "core/main_context.h"
#include "core/sys_config.h"
#include "groups/group_list.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "mainwnd/org_refresh.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "msg/recall.h"
#include "msg/notice_table.h"
#include "org/org_module.h"
#include "org/org_nodes.h"
#include "sessions/session_module.h"
#include "tasks/file_transfer_module.h"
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

// The open chats' newest messages, then the names and avatars they show. A
// chat open in a window of its own shows what a reconnection synchronised too.
void updateAllChatMsg(MainPushTarget& target) {
  MessageChatMap recent;
  recent.loadRecent();
  target.notifyAllChats("updateAllChatMsg", recent.toJson());
  target.notifyMain("updateUserMap", mainwnd::userMapJson());
}

// The history a group update asks the server for.
constexpr uint32_t kGroupHistorySync = 100;

}  // namespace

MainPushHandlers::MainPushHandlers(MainPushTarget& target, std::function<int64_t()> clock,
                                   std::function<void(std::chrono::milliseconds)> pause)
    : target_(target),
      clock_(clock ? std::move(clock) : [] { return static_cast<int64_t>(std::time(nullptr)); }),
      pause_(pause ? std::move(pause) : [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }),
      lastReLogin_(clock_()) {
  later_->set(&target);
}

MainPushHandlers::~MainPushHandlers() { close(); }

void MainPushHandlers::close() { later_->set(nullptr); }

void MainPushHandlers::offlineNotify() { target_.forcedOffline(); }

void MainPushHandlers::shakeNotify(uint32_t fromId) {
  // No user has id 0: an empty or forged body names it, and no nudge comes from it.
  if (fromId == 0) return;
  const TSessionType session(1, fromId);
  target_.notifyChat(session.toKey(), "onShakeWnd", sessionJson(session));
  updateSession(MessageEntity::createFlashMessage(session, fromId), true);
  target_.shakeChat(session.toKey());
}

void MainPushHandlers::avatarNotify(const std::string& attr, const TSessionType& user) {
  if (user.kind < 1 || user.kind > 4 || user.id == 0) return;
  if (attr.size() >= 2) {
    fetchAvatar(attr, user);
    return;
  }
  // No picture: the user's default one, by sex; only users the organisation knows.
  const UserPtr known = user.kind == kSessionP2p ? module::getOrgModule()->getUser(user.id) : UserPtr();
  if (!known) return;
  Json::Value entry(Json::objectValue);
  entry["avatar"] = known->sex ? "1" : "0";
  Json::Value map(Json::objectValue);
  map[user.toKey()] = entry;
  target_.notifyMain("updateUserMap", util::jsonToString(map));
}

// A user's new picture, kept where the organisation looks for it; the pool
// worker tells the organisation, makes the icon and then the page hears.
// Groups' pictures come with their group information instead.
void MainPushHandlers::fetchAvatar(const std::string& name, const TSessionType& user) {
  if (user.kind != kSessionP2p || !module::getOrgModule()->hasUser(user.id)) return;
  CElementUser changed;
  changed.id = user.id;
  changed.avatar = name;
  changed.avatarTime = static_cast<uint32_t>(clock_());
  AvatarInfo info;
  changed.toAvatarInfo(info);
  if (info.localPath.empty()) return;
  module::getFileTransferModule()->downloadAvatar({info}, [later = later_] {
    later->call([](MainPushTarget& target) { target.notifyMain("updateUserMap", mainwnd::userMapJson()); });
  });
}

void MainPushHandlers::clientNotify(const std::string& attr, const TSessionType& user) {
  Json::Value entry(Json::objectValue);
  entry["client"] = attr;
  Json::Value map(Json::objectValue);
  map[user.toKey()] = entry;
  target_.notifyMain("updateUserClient", util::jsonToString(map));
}

void MainPushHandlers::statusNotify(const std::vector<UserOnlineStatus>& list) {
  Json::Value map;
  for (const UserOnlineStatus& s : list) {
    Json::Value entry(Json::objectValue);
    entry["client"] = std::to_string(s.client);
    entry["onStatus"] = std::to_string(s.status);
    map[std::to_string(s.userId) + "_p2p"] = entry;
  }
  target_.notifyMain("updateUserClient", util::jsonToString(map));
}

void MainPushHandlers::closeAlertNotify(uint32_t smsId, uint32_t userId) {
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
  target_.notifyMain("onUpdateNoticeStatus", util::jsonToString(v));
}

void MainPushHandlers::smsNotify() { target_.fetchUnremindedNotices(); }

// Messages received together are stored in one transaction, with the recent
// list's rows (one write to disk a batch), and the recent list changes once
// per session; each new one is still its own page event.
// A message stored before (sent again by a server that missed its
// acknowledgement) is acknowledged again but not shown or counted twice.
void MainPushHandlers::msgNotify(std::vector<MessageEntity>& messages, const StoredReport& stored) {
  for (MessageEntity& m : messages) {
    if (m.isOwn() && m.bodyType() == MT_FILE) m.initFileUnrecvList();
  }
  std::vector<const MessageEntity*> fresh;
  bool counted = false;
  const bool saved = TDbMessage().sqlInsertMessages(messages, [&](const std::vector<bool>& isNew) {
    for (size_t i = 0; i < messages.size(); ++i) {
      if (isNew[i]) fresh.push_back(&messages[i]);
    }
    countInSessions(fresh);
    counted = true;
  });
  std::vector<bool> inDatabase(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) inDatabase[i] = saved && messages[i].msgId != 0;
  stored(inDatabase);
  // Without the database every message is shown, as one stored alone would
  // be; those the failed transaction had counted already are not counted again.
  if (!counted) {
    for (const MessageEntity& m : messages) fresh.push_back(&m);
    countInSessions(fresh);
  }
  if (fresh.empty()) return;
  DownReferenceMessage quoted;
  for (const MessageEntity* m : fresh) m->collectReference(quoted);
  quoted.downAndSave();
  uint64_t newest = 0;
  ChatEvents received("onReceiveMsg");
  for (const MessageEntity* m : fresh) {
    // The compact form written straight from the record: thousands come in a burst.
    received.add(m->getSessionKey(), [m](std::string& out) { m->appendPageJson(out); });
    newest = std::max(newest, m->msgId);
  }
  target_.notifyChats(std::move(received));
  raiseMaxMessageId(newest);
  for (const MessageEntity* m : fresh) autoReply(*m);
}

// One merged entry per chat for the recent list and the reminders.
void MainPushHandlers::countInSessions(const std::vector<const MessageEntity*>& fresh) {
  if (fresh.empty()) return;
  SessionVector sessions;
  std::map<std::string, size_t> slot;
  for (const MessageEntity* m : fresh) {
    const SessionEntity entry(*m, 1);
    if (const auto [it, isNew] = slot.try_emplace(m->getSessionKey(), sessions.size()); isNew) {
      sessions.push_back(entry);
    } else {
      sessions[it->second].merge(entry);
    }
  }
  module::getSessionModule()->updateSessions(sessions);
}

void MainPushHandlers::autoReply(const MessageEntity& message) {
  if (message.session.kind != 1 || message.talkerId == module::getMainContext()->getUid()) return;
  const int status = target_.shownStatus();
  QLOG_INFO("RecvMsg(%_)", status);
  // A snapshot: the settings page may rewrite the record on the main thread meanwhile.
  const auto reply = module::getSysConfigModule()->getAutoReply();
  if ((reply->whenBusy && status == 2) || (reply->whenOffline && status == 3))
    module::getImModule()->sendAutoReply(message.getSessionKey());
}

void MainPushHandlers::autoReplyNotify(MessageEntity& message) {
  if (message.talkerId == module::getMainContext()->getUid()) return;
  message.msgId = util::makeMessageId(autoReplies_++, message.time);
  updateSession(message, false);
  target_.notifyChat(message.getSessionKey(), "onReceiveMsg", message.toJson().toString());
}

void MainPushHandlers::fileRecvNotify(const TSessionType& session, uint32_t recvId, uint64_t msgId) {
  TDbMessage().sqlRemoveMessageFileUnrecv(msgId, session.kind, recvId);
  Json::Value v(Json::objectValue);
  v["session"] = session.toKey();
  v["recvId"] = Json::UInt(recvId);
  v["msgId"] = std::to_string(msgId);
  target_.notifyChat(session.toKey(), "onFileRecved", util::jsonToString(v));
}

void MainPushHandlers::msgDelNotify(const TSessionType& session, const std::vector<uint64_t>& msgIds) {
  TDbMessage table;
  Json::Value v = sessionObject(session);
  v["msgId"] = Json::Value(Json::arrayValue);
  for (uint64_t id : msgIds) {
    table.sqlDelMessage(id, session.kind);
    v["msgId"].append(std::to_string(id));
  }
  target_.notifyChat(session.toKey(), "onDeleteMsg", util::jsonToString(v));
}

void MainPushHandlers::recallNotify(const TSessionType& session, uint32_t talkerId, uint64_t msgId) {
  TDbMessage().sqlDelMessage(msgId, session.kind);
  const MessageEntity notice = MessageEntity::createRecallMessage(session, talkerId, msgId);
  if (talkerId != module::getMainContext()->getUid()) updateSession(notice, false);
  Json::Value v = sessionObject(session);
  v["msgId"] = std::to_string(msgId);
  v["content"] = notice.contentJson().value;
  target_.notifyChat(session.toKey(), "onRecallMsg", util::jsonToString(v));
}

void MainPushHandlers::msgReadNotify(const TSessionType& session, uint32_t readerId, uint64_t maxMsgId) {
  QLOG_INFO("MsgRead(%_,%_,%_)", readerId, maxMsgId, session.toKey());
  module::getSessionModule()->onMessageRead(session, readerId, maxMsgId);
  pause_(std::chrono::milliseconds(50));
  if (readerId == module::getMainContext()->getUid()) {
    target_.notifyChat(session.toKey(), "onClearUnReadCount", sessionJson(session));
    return;
  }
  Json::Value v = sessionObject(session);
  v["readId"] = std::to_string(readerId);
  v["msgId"] = std::to_string(maxMsgId);
  target_.notifyChat(session.toKey(), "onRecMsgRead", util::jsonToString(v));
}

void MainPushHandlers::groupDelNotify(const TSessionType& session) {
  const std::string key = session.toKey();
  target_.closeChat(key);
  module::getSessionModule()->removeSession(key);
  module::getGroupListModule()->removeGroup(key);
  module::getSessionModule()->clearUnread(session);
  Json::Value v(Json::objectValue);
  v["groupId"] = session.idString();
  v["scene"] = session.kindName();
  target_.notifyMain("onKickedOut", util::jsonToString(v));
}

void MainPushHandlers::groupInfoNotify(GroupRecord& group) {
  const uint32_t self = module::getMainContext()->getUid();
  const TSessionType session = group.session;
  const std::string key = session.toKey();
  // Removed from the group: its chat goes; the record is still kept, so the
  // name of the group stays known to its stored history.
  const bool member = group.members.contains(self);
  if (!member) groupDelNotify(session);
  module::IGroupListModule* groups = module::getGroupListModule();
  const bool isNew = !groups->hasGroup(key);
  groups->updateGroup(key, group);
  Json::Value name(Json::objectValue);
  name["userName"] = groups->getGroupName(key);
  Json::Value map(Json::objectValue);
  map[key] = name;
  target_.notifyChat(key, "updateUserMap", util::jsonToString(map));
  target_.notifyChat(key, "reloadChat", sessionJson(session));
  // A group the user made opens for them; one they just left never does.
  if (isNew && member && group.creator == self) {
    Json::Value show(Json::objectValue);
    show["key"] = key;
    target_.notifyMain("showChat", util::jsonToString(show));
  }
  target_.syncHistory(key, kGroupHistorySync, [later = later_, session, key] {
    later->call([&](MainPushTarget& target) {
      MessageVector history;
      history.loadChatHistory(session, 0, true);
      history.sortOldestFirst();
      Json::Value v(Json::objectValue);
      v["session"] = key;
      v["data"] = history.toJson();
      target.notifyChat(key, "syscUpdateMsg", util::jsonToString(v));
    });
  });
}

void MainPushHandlers::forbidNotify(const TSessionType& session, uint32_t userId, uint32_t endTime) {
  module::getGroupListModule()->setBan(session.toKey(), userId, endTime);
  Json::Value v = module::getGroupListModule()->getForbidJson(session);
  v["scene"] = session.kindName();
  v["sessionId"] = session.idString();
  target_.notifyChat(session.toKey(), "updateForbidStatus", util::jsonToString(v));
}

void MainPushHandlers::liftBanNotify(const TSessionType& session, uint32_t userId) {
  module::getGroupListModule()->liftBan(session.toKey(), userId);
  if (userId != 0 && userId != module::getMainContext()->getUid()) return;
  Json::Value v = sessionObject(session);
  v["type"] = "no";
  target_.notifyChat(session.toKey(), "updateForbidStatus", util::jsonToString(v));
}

void MainPushHandlers::onReLogin() {
  if (clock_() - lastReLogin_ <= 120) return;
  target_.reLogin();
}

void MainPushHandlers::reLoggedIn() { lastReLogin_ = clock_(); }

void MainPushHandlers::reConUpdRecent(const std::string& json) {
  QLOG_INFO("updRecent:%_.", json.size());
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  if (now - lastRecentRefresh_ <= 1800) return;
  lastRecentRefresh_ = now;
  target_.notifyMain("reConUpdRecent", json);
}

void MainPushHandlers::onImLoginSucceed() {
  const auto started = std::chrono::steady_clock::now();
  QLOG_INFO("imLoginSsucceed time,%_.", std::time(nullptr));
  AvatarList avatars;
  module::getOrgModule()->getAvatarList(avatars);
  module::getGroupListModule()->takeAvatarList(avatars);
  QLOG_INFO("download avatar size: %_", avatars.size());
  // The chats hear at once: the download's report comes only when an avatar
  // was fetched, and thousands of them take a while.
  updateAllChatMsg(target_);
  if (!avatars.empty()) {
    // Again once the pictures are here, from a pool worker that finishes after
    // this returns, perhaps after the window closed.
    module::getFileTransferModule()->downloadAvatar(avatars, [later = later_] {
      later->call([](MainPushTarget& target) {
        QLOG_INFO("updateAllChatMsg time,%_.", std::time(nullptr));
        updateAllChatMsg(target);
      });
    });
  }
  QLOG_INFO("imLoginSsucceed takes time,%_.",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  target_.notifyMain("updateChatList", util::jsonToString(module::getSessionModule()->toJson()));
  target_.fetchUnremindedNotices();
}

void MainPushHandlers::onNetworkChange(bool online) {
  const int state = online ? 1 : 0;
  if (online_.exchange(state) == state) return;
  Json::Value v(Json::objectValue);
  v["is_online"] = online ? "1" : "0";
  target_.notifyMain("network_change", util::jsonToString(v));
  target_.networkChanged(online);
}

void MainPushHandlers::onSendResult(uint64_t clientId, const MessageEntity& message) {
  // The user's own message is the chat's newest: it heads the recent list (a
  // chat nobody wrote in before gains its entry), with nothing to remind of.
  // The list changes first, so a page that hears of the send reads it changed.
  SessionEntity sent(message, 0);
  module::getSessionModule()->updateSession(sent);
  target_.notifyChat(message.getSessionKey(), "onHandling", message.toSendResultJson(clientId).toString());
}

void MainPushHandlers::onSendFail(uint64_t clientId, const std::string& sessionKey) {
  Json::Value v(Json::objectValue);
  v["clientId"] = std::to_string(clientId);
  v["status"] = "fail";
  v["msg"] = LanguageTable::instance().getTextUtf8("sendMsgFail", "消息发送失败");
  target_.notifyChat(sessionKey, "onHandling", util::jsonToString(v));
}
