#include "sessions/session_module.h"

#include <algorithm>
#include <tuple>

#include "core/common.h"
#include "core/main_context.h"
#include "db/sqlite.h"
#include "db/group_shield_table.h"
#include "lang/language_table.h"
#include "msg/message_table.h"
#include "msg/read_receipt_cache.h"
#include "sessions/recent_session_table.h"
#include "util/charset.h"
#include "util/message_id.h"
#include "util/strings.h"

// ---- notices and reminder units -------------------------------------------------

SmsEntity smsEntityFromJson(const TJson& item) {
  SmsEntity sms;
  sms.smsId = item.getInt("smsid");
  sms.uid = item.getInt("uid");
  sms.time = item.getInt("time");
  std::u16string text = item.getWString(u"content");
  util::replaceAllW(u"&nbsp", u" ", text);
  std::string url = item.getString("url");
  if (item.getString("type") == "74" && !url.empty()) url = "chat://" + url;
  Json::Value content(Json::objectValue);
  content["text"] = util::wideToUtf8(text);
  content["url"] = url;
  sms.content = util::jsonToString(content) + "\n";
  return sms;
}

// ---- SessionEntity ----------------------------------------------------------------

SessionEntity::SessionEntity(const TSessionType& session, uint32_t unread, const MessageEntity& message)
    : session(session),
      updatedTime(message.time),
      latestmsgType(message.bodyType()),
      lastMsgContent(util::wideToUtf8(message.getSummary())),
      latestmsgId(message.msgId),
      latestTalkerId(message.talkerId),
      unread(unread),
      isAtMeType(message.body ? message.body->atMeType() : 0) {}

SessionEntity::SessionEntity(const MessageEntity& message, uint32_t unread)
    : SessionEntity(message.session, message.talkerId == module::getMainContext()->getUserId() ? 0 : unread,
                    message) {}

SessionEntity::SessionEntity(const db::Query& row)
    : session(row.int32(2), row.uint32(3)),
      updatedTime(row.uint32(4)),
      latestmsgType(row.int32(5)),
      lastMsgContent(row.text(6)),
      latestmsgId(row.uint64(7)),
      latestTalkerId(row.uint32(8)) {}

void SessionEntity::merge(const SessionEntity& other) {
  if (other.updateOnly && unread == 0) return;
  session = other.session;
  // Several messages share a second; the id tells which of them came last.
  if (std::tie(other.updatedTime, other.latestmsgId) > std::tie(updatedTime, latestmsgId)) {
    updatedTime = other.updatedTime;
    latestmsgType = other.latestmsgType;
    lastMsgContent = other.lastMsgContent;
    latestmsgId = other.latestmsgId;
    latestTalkerId = other.latestTalkerId;
  }
  unread += other.unread;
  isAtMeType = std::max(isAtMeType, other.isAtMeType);
  for (const auto& [id, notice] : other.notices) notices[id] = notice;
}

uint32_t SessionEntity::latestTime() const {
  uint32_t latest = updatedTime;
  for (const auto& [id, notice] : notices) latest = std::max(latest, notice.time);
  return latest;
}

uint32_t SessionEntity::shownUnread() const { return unread + static_cast<uint32_t>(notices.size()); }

Json::Value SessionEntity::lastMsgJson() const {
  Json::Value last(Json::objectValue);
  last["type"] = util::msgTypeName(latestmsgType);
  last["content"] = lastMsgContent;
  last["id"] = std::to_string(latestmsgId);
  last["talkerId"] = latestTalkerId;
  for (const auto& [id, notice] : notices) {
    if (notice.time <= updatedTime) continue;
    last["type"] = "notice";
    last["content"] = "[" + LanguageTable::instance().getTextUtf8("notice", "事务提醒") + "]";
    last["id"] = std::to_string(util::makeMessageId(notice.smsId, notice.time));
    last["talkerId"] = notice.uid;
  }
  return last;
}

Json::Value SessionEntity::toJson() const {
  Json::Value json(Json::objectValue);
  json["key"] = key();
  json["id"] = session.id;
  json["scene"] = session.kindName();
  json["unread"] = shownUnread();
  json["time"] = latestTime();
  json["lastMsg"] = lastMsgJson();
  json["isAtMeType"] = isAtMeType;
  return json;
}

void SessionEntity::loadAtMeType() {
  if (unread == 0) return;
  std::vector<MessageEntity> newest;
  TDbMessage().sqlGetMessageBySession(newest, session, 0, std::min<uint32_t>(unread, 10), true);
  int32_t kind = 0;
  for (const MessageEntity& m : newest) {
    if (m.body) kind = std::max(kind, m.body->atMeType());
  }
  isAtMeType = kind;
}

void SessionEntity::bindStatement(db::Statement& statement) const {
  statement.bindAll(key(), session.kind, session.id, updatedTime, latestmsgType, lastMsgContent, latestmsgId,
                    latestTalkerId);
}

RemindUnit SessionEntity::toRemindUnit() const {
  RemindUnit unit;
  unit.content = util::utf8ToWide(lastMsgContent);
  unit.time = updatedTime;
  unit.msgType = latestmsgType;
  unit.session = session;
  unit.count = unread;
  unit.atMeType = isAtMeType;
  unit.senderId = latestTalkerId;
  return unit;
}

// ---- SessionVector ----------------------------------------------------------------

void SessionVector::loadFromPush(const google::protobuf::RepeatedPtrField<syn::Session>& sessions) {
  const size_t first = size();
  for (const syn::Session& s : sessions) {
    const TSessionType session(s.session());
    if (!session.isValid() || s.msg_list().empty()) continue;
    // Servers differ in the order of the list; the newest message has the largest id.
    const auto newest = std::max_element(s.msg_list().begin(), s.msg_list().end(),
                                         [](const msg::Msg& a, const msg::Msg& b) { return a.id() < b.id(); });
    emplace_back(session, s.unread(), MessageEntity(*newest, session));
  }
  for (size_t i = first; i < size(); ++i) (*this)[i].loadAtMeType();
}

void SessionVector::foreach(const std::function<void(SessionEntity&)>& fn) const {
  for (const SessionEntity& entry : *this) {
    SessionEntity copy = entry;
    fn(copy);
  }
}

std::string SessionVector::toJsonString() const {
  Json::Value json(Json::objectValue);
  json["normalList"] = Json::Value(Json::arrayValue);
  if (!empty()) {
    std::vector<const SessionEntity*> sorted;
    for (const SessionEntity& e : *this) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SessionEntity* a, const SessionEntity* b) { return a->updatedTime < b->updatedTime; });
    Json::Value listMap(Json::objectValue);
    for (const SessionEntity* e : sorted) listMap[e->key()] = e->toJson();
    json["listMap"] = listMap;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) json["normalList"].append((*it)->key());
  }
  return util::jsonToStyledString(json);
}

std::vector<RemindUnit> SessionVector::toRemindUnits(const std::function<bool(const std::string&)>& shielded) const {
  std::vector<RemindUnit> units;
  for (const SessionEntity& e : *this) {
    if (e.needsRemind(shielded(e.key()))) units.push_back(e.toRemindUnit());
  }
  return units;
}

// ---- SessionMap -------------------------------------------------------------------

void SessionMap::reset(const SessionVector& named) {
  std::lock_guard lock(mutex_);
  for (const SessionEntity& entry : named) {
    const auto it = entries_.find(entry.key());
    if (it == entries_.end()) continue;
    SessionEntity& e = it->second;
    e.updatedTime = 0;
    e.latestmsgType = 0;
    e.latestmsgId = 0;
    e.latestTalkerId = 0;
    e.unread = 0;
    e.isAtMeType = 0;
    e.lastMsgContent.clear();
  }
}

void SessionMap::mergeLocked(const SessionEntity& entry) {
  const std::string key = entry.key();
  const auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.merge(entry);
  } else if (!entry.updateOnly) {
    entries_.emplace(key, entry);
  }
}

std::optional<SessionEntity> SessionMap::merge(const SessionEntity& entry) {
  std::lock_guard lock(mutex_);
  mergeLocked(entry);
  const auto it = entries_.find(entry.key());
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void SessionMap::addNotice(const SmsEntity& notice) {
  std::lock_guard lock(mutex_);
  const TSessionType session(kSessionP2p, notice.uid);
  auto [it, added] = entries_.try_emplace(session.toKey(), session);
  it->second.notices[notice.smsId] = notice;
}

bool SessionMap::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  return entries_.erase(key) > 0;
}

bool SessionMap::clearUnread(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  it->second.unread = 0;
  it->second.notices.clear();
  return true;
}

bool SessionMap::removeNotice(const std::string& key, uint32_t smsid) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  it->second.notices.erase(smsid);
  return true;
}

bool SessionMap::clearAllUnread() {
  std::lock_guard lock(mutex_);
  for (auto& [key, e] : entries_) {
    e.unread = 0;
    e.notices.clear();
  }
  return true;
}

void SessionMap::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

Json::Value SessionMap::toJson() const {
  std::lock_guard lock(mutex_);
  Json::Value json(Json::objectValue);
  for (const auto& [key, e] : entries_) json[key] = e.toJson();
  return json;
}

std::vector<std::pair<uint32_t, std::string>> SessionMap::getTimeKeyList() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<uint32_t, std::string>> list;
  for (const auto& [key, e] : entries_) {
    if (const uint32_t time = e.latestTime(); time != 0) list.emplace_back(time, key);
  }
  return list;
}

void SessionMap::loadFromDb() {
  const SessionVector stored = TDbRecentSession().sqlGetAllRecentSessionInfo();
  std::lock_guard lock(mutex_);
  for (const SessionEntity& e : stored) mergeLocked(e);
}

bool SessionMap::saveToDb(bool clearFirst) const {
  SessionVector copy;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, e] : entries_) copy.push_back(e);
  }
  return TDbRecentSession().sqlBatchInsertRecentSessionInfos(copy, clearFirst);
}

// ---- SessionModule_Impl -----------------------------------------------------------

namespace module {

ISessionModule* getSessionModule() {
  static SessionModule_Impl instance;
  return &instance;
}

}  // namespace module

SessionModule_Impl::~SessionModule_Impl() {
  std::lock_guard lock(listLock_);
  shields_.clear();
  sticks_.clear();
}

bool SessionModule_Impl::init() {
  std::vector<std::string> shields;
  std::vector<std::string> sticks;
  db::TDbGroupShield().sqlGetAllGroupShield(shields);
  map_.loadFromDb();
  TDbStick().sqlGetAllStick(sticks);
  std::lock_guard lock(listLock_);
  shields_.insert(shields_.end(), shields.begin(), shields.end());
  sticks_.insert(sticks_.end(), sticks.begin(), sticks.end());
  return true;
}

void SessionModule_Impl::mergeSessions(SessionVector& sessions, bool clearFirst) {
  // A server may answer with only the sessions that have news since the mark:
  // the sessions it names are replaced, the others keep their last message,
  // so the recent list and its table never lose them.
  map_.reset(sessions);
  for (const SessionEntity& e : sessions) map_.merge(e);
  const auto units = sessions.toRemindUnits([this](const std::string& key) { return isShielded(key); });
  if (reminders_) reminders_->pushMsgs(units);
  map_.saveToDb(clearFirst);
}

void SessionModule_Impl::pushSmsList(const TJson& items) {
  if (!items.value.isArray()) return;
  std::vector<SmsEntity> notices;
  std::vector<RemindUnit> units;
  for (Json::ArrayIndex i = 0; i < items.value.size(); ++i) {
    const TJson item = items.getItem(i);
    notices.push_back(smsEntityFromJson(item));
    map_.addNotice(notices.back());
    units.emplace_back(item);
  }
  if (!notices.empty()) TDbSms().sqlBatchInsertSms(notices);
  if (reminders_) reminders_->pushSmss(units);
}

void SessionModule_Impl::updateSession(SessionEntity& entry) {
  SessionVector one;
  one.push_back(entry);
  updateSessions(one);
}

void SessionModule_Impl::updateSessions(SessionVector& entries) {
  // The merged entries are stored: an older message or an update-only entry
  // never replaces a newer stored time or summary.
  SessionVector merged;
  for (const SessionEntity& entry : entries) {
    if (auto stored = map_.merge(entry)) merged.push_back(std::move(*stored));
  }
  if (!merged.empty()) TDbRecentSession().sqlBatchInsertRecentSessionInfos(merged, false);
  if (!reminders_) return;
  for (const SessionEntity& entry : entries) remind(entry);
}

void SessionModule_Impl::remind(const SessionEntity& entry) {
  if (entry.updateOnly) {
    reminders_->update(entry.toRemindUnit());
  } else if (entry.needsRemind(isShielded(entry.key()))) {
    reminders_->push(entry.toRemindUnit());
  }
}

bool SessionModule_Impl::removeSession(const std::string& key) {
  map_.erase(key);
  return TDbRecentSession().sqlDeleteRecentSessionInfoEntity(key);
}

void SessionModule_Impl::clearUnread(const TSessionType& session) {
  map_.clearUnread(session.toKey());
  if (reminders_) reminders_->remove(session.toKey(), 0);
}

void SessionModule_Impl::onMessageRead(const TSessionType& session, uint32_t readerId, uint64_t msgId) {
  ReadReceiptCache::getInstance().setRead(session.toKey(), readerId, msgId);
  if (readerId == module::getMainContext()->getUserId()) clearUnread(session);
}

bool SessionModule_Impl::removeSms(const TSessionType& session, uint32_t smsid) {
  map_.removeNotice(session.toKey(), smsid);
  return reminders_ ? reminders_->removeSmsUnread(session, smsid) : false;
}

Json::Value SessionModule_Impl::toJson() {
  Json::Value json(Json::objectValue);
  json["listMap"] = map_.toJson();
  auto timeKeys = map_.getTimeKeyList();
  std::stable_sort(timeKeys.begin(), timeKeys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sticks;
  {
    std::lock_guard lock(listLock_);
    sticks = sticks_;
  }
  Json::Value normal(Json::arrayValue);
  for (const auto& [time, key] : timeKeys) {
    if (std::find(sticks.begin(), sticks.end(), key) == sticks.end()) normal.append(key);
  }
  json["normalList"] = normal;
  Json::Value stick(Json::arrayValue);
  for (const std::string& key : sticks) stick.append(key);
  json["stickList"] = stick;
  return json;
}

void SessionModule_Impl::openSession(const std::string& key, bool flag) {
  // An empty key means the newest reminder: its session is the one whose count clears.
  const std::string target = key.empty() && reminders_ ? reminders_->getFirstRemindKey() : key;
  map_.clearUnread(target);
  if (reminders_) reminders_->openRemind(target, flag);
}

void SessionModule_Impl::openAllSessions(bool flag) {
  map_.clearAllUnread();
  if (reminders_) reminders_->openAllRemind(flag);
}

namespace {

void eraseAll(std::vector<std::string>& list, const std::string& key) {
  list.erase(std::remove(list.begin(), list.end(), key), list.end());
}

}  // namespace

bool SessionModule_Impl::addStick(const std::string& key) {
  {
    std::lock_guard lock(listLock_);
    sticks_.push_back(key);
  }
  return TDbStick().sqlInsertStick(key);
}

bool SessionModule_Impl::removeStick(const std::string& key) {
  {
    std::lock_guard lock(listLock_);
    eraseAll(sticks_, key);
  }
  return TDbStick().sqlDeleteStick(key);
}

bool SessionModule_Impl::addShield(const std::string& key) {
  {
    std::lock_guard lock(listLock_);
    shields_.push_back(key);
  }
  return db::TDbGroupShield().sqlInsertGroupShield(key);
}

bool SessionModule_Impl::removeShield(const std::string& key) {
  {
    std::lock_guard lock(listLock_);
    eraseAll(shields_, key);
  }
  return db::TDbGroupShield().sqlDeleteGroupShield(key);
}

bool SessionModule_Impl::isShielded(const std::string& key) {
  std::lock_guard lock(listLock_);
  return std::find(shields_.begin(), shields_.end(), key) != shields_.end();
}
