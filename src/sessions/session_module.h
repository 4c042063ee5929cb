#pragma once
// The recent-session list: one entry per conversation with its last message,
// unread count, mention kind and the peer's unread OA notices; the pinned
// (stick) and muted (shield) session keys; all kept in the signed-in user's
// database and shown to the pages as JSON.
//
// Threads: push synchronisation merges on a network thread, single updates
// come from the push and send callbacks, pages read and pin on the main
// thread. The map and the two key lists each have their own lock; reminder
// calls are made after those locks are released.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msg/message_entity.h"
#include "msg/notice_table.h"
#include "proto/syn.pb.h"
#include "session_types/session_types.h"
#include "sessions/remind_unit.h"
#include "util/json.h"

namespace db {
class Query;
class Statement;
}  // namespace db

// One OA notice item of the server: "smsid", "uid", "time", "type", "content", "url".
[[nodiscard]] SmsEntity smsEntityFromJson(const TJson& item);

class SessionEntity {
 public:
  SessionEntity() = default;
  explicit SessionEntity(const TSessionType& session) : session(session) {}
  SessionEntity(const TSessionType& session, uint32_t unread, const MessageEntity& message);
  // The message's own session; no unread count for the user's own message.
  SessionEntity(const MessageEntity& message, uint32_t unread);
  // A recentSession row (every column selected).
  explicit SessionEntity(const db::Query& row);

  void merge(const SessionEntity& other);
  // The largest of updatedTime and the notices' times.
  [[nodiscard]] uint32_t latestTime() const;
  // Unread messages plus unread notices.
  [[nodiscard]] uint32_t shownUnread() const;
  [[nodiscard]] std::string key() const { return session.toKey(); }
  [[nodiscard]] Json::Value toJson() const;
  [[nodiscard]] Json::Value lastMsgJson() const;
  // The mention kind of the newest unread stored messages (at most 10).
  void loadAtMeType();
  void bindStatement(db::Statement& statement) const;
  [[nodiscard]] RemindUnit toRemindUnit() const;
  [[nodiscard]] bool needsRemind(bool shielded) const { return unread != 0 && (isAtMeType != 0 || !shielded); }

  std::map<uint32_t, SmsEntity> notices;
  TSessionType session;
  uint32_t updatedTime = 0;
  int32_t latestmsgType = 0;
  std::string lastMsgContent;
  uint64_t latestmsgId = 0;
  uint32_t latestTalkerId = 0;
  uint32_t unread = 0;
  int32_t isAtMeType = 0;
  bool updateOnly = false;
};

class SessionVector : public std::vector<SessionEntity> {
 public:
  // The sessions of a push synchronisation; a session's last message is its
  // message with the largest id, whatever the order of the list.
  void loadFromPush(const google::protobuf::RepeatedPtrField<syn::Session>& sessions);
  void foreach(const std::function<void(SessionEntity&)>& fn) const;
  // {"listMap", "normalList" newest first} as styled text.
  [[nodiscard]] std::string toJsonString() const;
  [[nodiscard]] std::vector<RemindUnit> toRemindUnits(const std::function<bool(const std::string&)>& shielded) const;
};

class SessionMap {
 public:
  // Clears the last-message data, unread count and mention kind of the
  // entries of these keys; entries of other keys keep theirs.
  void reset(const SessionVector& named);
  // The entry as stored after the merge; none when nothing is stored under the key.
  std::optional<SessionEntity> merge(const SessionEntity& entry);
  void addNotice(const SmsEntity& notice);
  bool erase(const std::string& key);
  bool clearUnread(const std::string& key);
  bool removeNotice(const std::string& key, uint32_t smsid);
  bool clearAllUnread();
  void clear();
  // {"<key>": entry JSON}
  [[nodiscard]] Json::Value toJson() const;
  // (latest time, key) of every entry with a time, in key order.
  [[nodiscard]] std::vector<std::pair<uint32_t, std::string>> getTimeKeyList() const;
  void loadFromDb();
  bool saveToDb(bool clearFirst) const;

 private:
  void mergeLocked(const SessionEntity& entry);
  mutable std::mutex mutex_;
  std::map<std::string, SessionEntity> entries_;
};

namespace module {

class ISessionModule {
 public:
  virtual bool init() = 0;
  virtual void mergeSessions(SessionVector& sessions, bool clearFirst) = 0;
  virtual void pushSmsList(const TJson& items) = 0;
  virtual void updateSession(SessionEntity& entry) = 0;
  // Several entries at once (messages received together): the list is stored
  // in one transaction and each entry's reminder raised after it.
  virtual void updateSessions(SessionVector& entries) = 0;
  virtual bool removeSession(const std::string& key) = 0;
  virtual void clearUnread(const TSessionType& session) = 0;
  virtual void onMessageRead(const TSessionType& session, uint32_t readerId, uint64_t msgId) = 0;
  virtual bool removeSms(const TSessionType& session, uint32_t smsid) = 0;
  [[nodiscard]] virtual Json::Value toJson() = 0;
  virtual void openSession(const std::string& key, bool flag) = 0;
  virtual void openAllSessions(bool flag) = 0;
  virtual bool addStick(const std::string& key) = 0;
  virtual bool removeStick(const std::string& key) = 0;
  virtual bool addShield(const std::string& key) = 0;
  virtual bool removeShield(const std::string& key) = 0;
  [[nodiscard]] virtual bool isShielded(const std::string& key) = 0;
  virtual ~ISessionModule() = default;
};

// The process-wide module, built on first call.
ISessionModule* getSessionModule();

}  // namespace module

class SessionModule_Impl final : public module::ISessionModule {
 public:
  SessionModule_Impl() = default;
  ~SessionModule_Impl() override;

  // Start-up: who raises and clears reminders (none: nobody is told).
  void setReminders(ISessionReminders* reminders) { reminders_ = reminders; }

  bool init() override;
  void mergeSessions(SessionVector& sessions, bool clearFirst) override;
  void pushSmsList(const TJson& items) override;
  void updateSession(SessionEntity& entry) override;
  void updateSessions(SessionVector& entries) override;
  bool removeSession(const std::string& key) override;
  void clearUnread(const TSessionType& session) override;
  void onMessageRead(const TSessionType& session, uint32_t readerId, uint64_t msgId) override;
  bool removeSms(const TSessionType& session, uint32_t smsid) override;
  Json::Value toJson() override;
  void openSession(const std::string& key, bool flag) override;
  void openAllSessions(bool flag) override;
  bool addStick(const std::string& key) override;
  bool removeStick(const std::string& key) override;
  bool addShield(const std::string& key) override;
  bool removeShield(const std::string& key) override;
  bool isShielded(const std::string& key) override;

 private:
  void remind(const SessionEntity& entry);

  SessionMap map_;
  std::mutex listLock_;
  std::vector<std::string> shields_;
  std::vector<std::string> sticks_;
  ISessionReminders* reminders_ = nullptr;
};
