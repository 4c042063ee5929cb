/*
 * Remembers, per session and user, the highest message id read, and answers questions by comparing
 * a message id with that mark. Both ways of updating end in merge, which keeps the larger value. A
 * mark covers every lower id, so one number per user is enough.
 */
#include "msg/read_receipt_cache.h"

ReadReceiptCache& ReadReceiptCache::getInstance() {
  static ReadReceiptCache cache;
  return cache;
}

void ReadReceiptCache::updateFromSyn(const std::string& sessionKey,
                                     const google::protobuf::RepeatedPtrField<syn::Read>& marks) {
  Marks incoming;
  // Several marks for one user collapse to the highest before the lock is taken: 5, 9 and 7 leave
  // 9.
  for (const syn::Read& read : marks) {
    auto& mark = incoming[read.user_id()];
    mark = std::max(mark, read.msg_id());
  }
  merge(sessionKey, incoming);
}

void ReadReceiptCache::setRead(const std::string& sessionKey, std::uint32_t userId, std::uint64_t msgId) {
  merge(sessionKey, Marks{{userId, msgId}});
}

// A read mark only moves forward: notices and synchronisations can arrive out
// of order, and an older one must not make read messages unread again.
void ReadReceiptCache::merge(const std::string& sessionKey, const Marks& marks) {
  std::lock_guard lock(mutex_);
  Marks& stored = sessions_[sessionKey];
  for (const auto& [user, msgId] : marks) {
    auto& mark = stored[user];
    mark = std::max(mark, msgId);
  }
}

bool ReadReceiptCache::isRead(const std::string& sessionKey, std::uint32_t userId, std::uint64_t msgId) {
  std::lock_guard lock(mutex_);
  const auto session = sessions_.find(sessionKey);
  // An unknown session or user counts as not read.
  if (session == sessions_.end()) return false;
  const auto mark = session->second.find(userId);
  return mark != session->second.end() && mark->second >= msgId;
}

std::set<std::uint32_t> ReadReceiptCache::unreadAmong(const std::string& sessionKey,
                                                      std::set<std::uint32_t> members, std::uint64_t msgId) {
  std::lock_guard lock(mutex_);
  const auto session = sessions_.find(sessionKey);
  if (session == sessions_.end()) return members;
  for (const auto& [user, mark] : session->second) {
    // Only a mark that reaches the message removes a member: a mark of 20 covers message 20 but
    // not 21. Members without a mark stay in the result, and marks of users outside `members` have
    // no effect.
    if (mark >= msgId) members.erase(user);
  }
  return members;
}

std::set<std::uint32_t> ReadReceiptCache::unreadUsers(const std::string& sessionKey, std::uint64_t msgId) {
  // The members are asked before the lock is taken: the group and organisation
  // modules take locks of their own.
  return unreadAmong(sessionKey, TSessionType(sessionKey).getMemberIds(), msgId);
}

TJson ReadReceiptCache::toJson(const TSessionType& session, std::uint64_t msgId) {
  const std::string key = session.toKey();
  // In a one-to-one session the session id is the peer's user id, so it serves directly as the
  // user to look up.
  if (session.kind == 1) return TJson(Json::Value(isRead(key, session.id, msgId)));
  Json::Value users(Json::arrayValue);
  for (std::uint32_t user : unreadUsers(key, msgId)) users.append(Json::UInt(user));
  return TJson(users);
}
