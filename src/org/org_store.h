#pragma once
// Every department and user of the organisation by id, and the work that
// spans them all: the visibility rules, the avatar lists, the pages' maps and
// the write into the cache tables.
//
// Threads: a new tree is built in a store of its own (off the UI thread) and
// moved into the process-wide store in one step under its lock; look-ups,
// page maps and avatar updates take the same lock.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "org/org_config.h"
#include "org/org_nodes.h"
#include "session_types/session_types.h"
#include "util/json.h"

class OrgDataStore {
 public:
  static OrgDataStore& instance();
  OrgDataStore() = default;

  void clear();
  void addDepartment(const DepartmentPtr& department);
  void addUser(const UserPtr& user);
  [[nodiscard]] DepartmentPtr getDepartment(uint32_t id) const;
  [[nodiscard]] UserPtr getUser(uint32_t id) const;
  [[nodiscard]] std::set<uint32_t> getDepartmentMembers(uint32_t id) const;
  // A department as the message model sees it; none when not registered.
  [[nodiscard]] std::optional<SessionDirectory::Department> departmentInfo(uint32_t id) const;
  // The user's page JSON; null when not registered.
  [[nodiscard]] Json::Value userJson(uint32_t id) const;
  [[nodiscard]] size_t userCount() const;
  [[nodiscard]] size_t departmentCount() const;

  // Replaces this store's content with the other's (the other ends empty).
  void takeFrom(OrgDataStore& other);

  // Applied once to a freshly built tree: departments first, then users.
  void applyVisibility(const OrgConfig& config);
  void fillUserMap(Json::Value& map) const;
  // The entries of fillUserMap and fillDepartmentMap for those sessions
  // alone; sessions of other kinds and unknown ids add nothing.
  void fillUserMapOf(const std::vector<TSessionType>& sessions, Json::Value& map) const;
  void fillDepartmentMap(Json::Value& map) const;
  // The entries of fillUserMap and fillDepartmentMap as styled text at that
  // depth, the users written straight from their records.
  void appendUserMapMembers(std::vector<util::StyledMember>& members, size_t depth) const;
  void appendTreeJson(std::string& out) const;
  void linkAll();
  // Users whose avatar time differs from the cached one.
  void collectAvatarChanges(AvatarList& out) const;
  // Sets a user's avatar name and time; false for an unknown user.
  bool setUserAvatar(uint32_t id, const std::string& avatar, uint32_t avatarTime, std::string& avatarKey);
  // Users, then (only when they were written) departments.
  [[nodiscard]] bool saveToDb() const;
  // Calls fn with every user (avatar keys) and department; the lock is not held during the calls.
  void forEachAvatar(const std::function<void(const std::string& key, const std::string& name,
                                              const std::string& avatarKey)>& fn) const;

  // Unlocked access for the loaders that fill a store no one else sees yet.
  DepartmentMap departments;
  UserMap users;

 private:
  void applyDepartmentVisibility(const OrgConfig& config);
  void applyUserVisibility(const OrgConfig& config);
  mutable std::mutex mutex_;
};
