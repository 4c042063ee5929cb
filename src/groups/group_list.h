#pragma once
// The chat groups of the signed-in user (permanent "imgroup" and discussion
// "lsgroup" groups): names, creator, managers, members, texts, speaking bans
// and avatars. Filled from the long link's group list or from the OA server's
// HTTP interface; single groups change through pushes and pages.
//
// Threads: the list is replaced on network threads, looked up by pages on the
// main thread and by the message model anywhere; avatar updates come from
// pool workers. The map and the pending avatar list each have their own lock.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "proto/group.pb.h"
#include "session_types/session_types.h"
#include "tasks/transfer_record.h"
#include "util/json.h"

class GroupRecord {
 public:
  GroupRecord() = default;
  // One item of the OA server's group list or group information.
  explicit GroupRecord(const TJson& item);
  // One group of the long link's group list; only the name when its session is not valid.
  explicit GroupRecord(const group::GroupInfo& info);

  [[nodiscard]] std::string key() const { return session.toKey(); }
  [[nodiscard]] std::string avatarBaseName() const;
  [[nodiscard]] std::string avatarExtension() const;  // ".jpg" when none (or an unsafe one) was given
  [[nodiscard]] std::string avatarFileName() const;
  [[nodiscard]] std::string avatarIconName() const;
  [[nodiscard]] std::string avatarFilePath() const;  // "" outside the two group kinds
  // "<kind>/<file>" when the picture is there, else the default group avatar "2".
  [[nodiscard]] std::string avatarPath() const;
  [[nodiscard]] Json::Value toUserJson() const;
  // The group card; bans count as running until their end time on the given clock.
  [[nodiscard]] Json::Value toJson(int64_t now, bool notDisturb) const;
  [[nodiscard]] bool isCreatorOrManager(uint32_t userId) const;
  [[nodiscard]] bool isForbidden(uint32_t userId, int64_t now) const;
  [[nodiscard]] Json::Value forbidJson(uint32_t userId, int64_t now) const;
  // Fills the download of a changed avatar; removes the files of a dropped one.
  bool makeAvatarInfo(AvatarInfo& info) const;
  void removeBan(uint32_t userId) { bans.erase(userId); }

  uint32_t creator = 0;
  std::string remark;
  std::string name;
  std::string introduction;
  std::string subject;
  bool forbidAll = false;
  uint32_t avatarTime = 0;
  std::string avatarExt;
  uint32_t time = 0;
  TSessionType session;
  std::set<uint32_t> members;
  std::map<uint32_t, uint32_t> bans;  // user id -> end time (Unix seconds)
  std::set<uint32_t> managers;
};

using GroupRecordMap = std::map<std::string, GroupRecord>;

// The OA server's group list reply ({"status", "data": [items]}): its groups
// are added to `groups`, one per key; false when it is no success.
bool parseGroupListReply(const std::string& reply, GroupRecordMap& groups);
// The OA server's group information reply ({"status", "data": item}).
bool parseGroupInfoReply(const std::string& reply, GroupRecord& out);

class GroupMap {
 public:
  // Replaces the whole map in one step.
  void replaceAll(GroupRecordMap groups);
  bool get(const std::string& key, GroupRecord& out) const;
  void put(const std::string& key, const GroupRecord& record);
  bool erase(const std::string& key);
  [[nodiscard]] bool has(const std::string& key) const;
  void clear();
  [[nodiscard]] std::set<uint32_t> members(const std::string& key) const;
  [[nodiscard]] std::string avatarPath(const std::string& key) const;
  bool setBan(const std::string& key, uint32_t userId, uint32_t endTime);
  bool liftBan(const std::string& key, uint32_t userId);
  [[nodiscard]] Json::Value listJson(int kind) const;
  void fillUserMap(Json::Value& map) const;
  // The entries of fillUserMap for those keys alone.
  void fillUserMapOf(const std::vector<TSessionType>& sessions, Json::Value& map) const;
  void forEach(const std::function<void(const GroupRecord&)>& fn) const;

 private:
  mutable std::mutex mutex_;
  GroupRecordMap groups_;
};

namespace module {

class IGroupListModule {
 public:
  [[nodiscard]] virtual std::string getGroupsJson(int kind) = 0;
  virtual void setGroupList(const GroupRecordMap& groups) = 0;
  virtual bool getGroup(const std::string& key, GroupRecord& out) = 0;
  [[nodiscard]] virtual bool hasGroup(const std::string& key) = 0;
  [[nodiscard]] virtual std::set<uint32_t> getMembers(const std::string& key) = 0;
  virtual void updateGroup(const std::string& key, const GroupRecord& record) = 0;
  virtual bool setBan(const std::string& key, uint32_t userId, uint32_t endTime) = 0;
  virtual bool liftBan(const std::string& key, uint32_t userId) = 0;
  virtual bool removeGroup(const std::string& key) = 0;
  [[nodiscard]] virtual Json::Value getForbidJson(const TSessionType& session) = 0;
  virtual bool updateAvatar(const AvatarInfo& info) = 0;
  virtual void fillUserMap(Json::Value& map) = 0;
  virtual void fillUserMapOf(const std::vector<TSessionType>& sessions, Json::Value& map) = 0;
  virtual bool init() = 0;
  [[nodiscard]] virtual std::string getGroupName(const std::string& key) = 0;
  virtual bool takeAvatarList(AvatarList& out) = 0;
  virtual bool loadGroupList() = 0;
  virtual bool loadGroupInfo(const std::string& key, GroupRecord& out) = 0;
  virtual ~IGroupListModule() = default;
};

IGroupListModule* getGroupListModule();

}  // namespace module

class GroupListModule_Impl final : public module::IGroupListModule {
 public:
  // The clock of the speaking bans: the server's time (Unix seconds) by default.
  explicit GroupListModule_Impl(std::function<int64_t()> clock = {});

  std::string getGroupsJson(int kind) override;
  // Groups without a valid session are refused.
  void setGroupList(const GroupRecordMap& groups) override;
  bool getGroup(const std::string& key, GroupRecord& out) override;
  bool hasGroup(const std::string& key) override;
  std::set<uint32_t> getMembers(const std::string& key) override;
  void updateGroup(const std::string& key, const GroupRecord& record) override;
  bool setBan(const std::string& key, uint32_t userId, uint32_t endTime) override;
  bool liftBan(const std::string& key, uint32_t userId) override;
  bool removeGroup(const std::string& key) override;
  // {} for a group that is not held.
  Json::Value getForbidJson(const TSessionType& session) override;
  bool updateAvatar(const AvatarInfo& info) override;
  void fillUserMap(Json::Value& map) override;
  void fillUserMapOf(const std::vector<TSessionType>& sessions, Json::Value& map) override;
  bool init() override { return true; }
  std::string getGroupName(const std::string& key) override;
  // Moves the queued avatar downloads out (a second call finds none).
  bool takeAvatarList(AvatarList& out) override;
  bool loadGroupList() override;
  bool loadGroupInfo(const std::string& key, GroupRecord& out) override;

  // The group card as pages see it (with the shield state of the session list).
  [[nodiscard]] Json::Value groupJson(const std::string& key);
  [[nodiscard]] bool isForbidden(const std::string& key);

 private:
  [[nodiscard]] int64_t now() const { return clock_(); }
  GroupMap map_;
  std::mutex avatarLock_;
  AvatarList pendingAvatars_;
  std::function<int64_t()> clock_;
};
