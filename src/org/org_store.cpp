/*
 * Keeps the departments and users of one organisation tree in two id maps behind one mutex, and
 * answers look-ups, page maps and avatar lists from them. A tree loaded from the cache has to pass
 * through linkAll before applyVisibility, since the visibility walks follow the child pointers
 * that linking creates. The flags set there decide what the later outputs show. takeFrom replaces
 * the whole content with that of another store. Look-ups hand out shared pointers, so a node stays
 * alive for its holder after the maps have dropped it.
 */
#include "org/org_store.h"

#include <algorithm>
#include <unordered_set>

#include "fs/paths.h"
#include "org/org_tables.h"

OrgDataStore& OrgDataStore::instance() {
  static OrgDataStore store;
  return store;
}

void OrgDataStore::clear() {
  std::lock_guard lock(mutex_);
  departments.clear();
  users.clear();
}

void OrgDataStore::addDepartment(const DepartmentPtr& department) {
  std::lock_guard lock(mutex_);
  departments.insert(department);
}

void OrgDataStore::addUser(const UserPtr& user) {
  std::lock_guard lock(mutex_);
  users.insert(user);
}

DepartmentPtr OrgDataStore::getDepartment(uint32_t id) const {
  std::lock_guard lock(mutex_);
  return departments.find(id);
}

UserPtr OrgDataStore::getUser(uint32_t id) const {
  std::lock_guard lock(mutex_);
  return users.find(id);
}

// The member set is built under the lock because it depends on visibility flags that
// applyVisibility may change. An unknown id gives an empty set.
std::set<uint32_t> OrgDataStore::getDepartmentMembers(uint32_t id) const {
  std::lock_guard lock(mutex_);
  const DepartmentPtr d = departments.find(id);
  return d ? d->memberIds() : std::set<uint32_t>{};
}

// A hidden department is still returned, with its flag, so the caller can tell it from an unknown
// id, which gives no value.
std::optional<SessionDirectory::Department> OrgDataStore::departmentInfo(uint32_t id) const {
  std::lock_guard lock(mutex_);
  const DepartmentPtr d = departments.find(id);
  if (!d) return std::nullopt;
  return SessionDirectory::Department{d->hidden, d->toGroupJson()};
}

Json::Value OrgDataStore::userJson(uint32_t id) const {
  std::lock_guard lock(mutex_);
  const UserPtr u = users.find(id);
  return u ? u->toJson() : Json::Value();
}

size_t OrgDataStore::userCount() const {
  std::lock_guard lock(mutex_);
  return users.size();
}

size_t OrgDataStore::departmentCount() const {
  std::lock_guard lock(mutex_);
  return departments.size();
}

void OrgDataStore::takeFrom(OrgDataStore& other) {
  // Without this check the same mutex would be locked twice, and the clearing at the end would
  // empty the store itself.
  if (&other == this) return;
  // Both mutexes are taken together without risk of deadlock, and both maps move under them, so no
  // locked reader meets the departments of one tree with the users of another.
  std::scoped_lock lock(mutex_, other.mutex_);
  departments = std::move(other.departments);
  users = std::move(other.users);
  // A moved-from map is valid but its content is unspecified, so it is emptied explicitly.
  other.departments.clear();
  other.users.clear();
}

void OrgDataStore::applyVisibility(const OrgConfig& config) {
  std::lock_guard lock(mutex_);
  // Departments go first: their walk can set a user's hidden flag back to false, which would undo
  // the role check, and the user pass skips those still hidden.
  applyDepartmentVisibility(config);
  applyUserVisibility(config);
}

// Both walks keep their own stack and visit a department once, so a deep
// chain costs neither stack nor quadratic time, and a cycle in cached child
// lists cannot loop.
void OrgDataStore::applyDepartmentVisibility(const OrgConfig& config) {
  if (!config.is_group) return;
  std::vector<uint32_t> remaining;
  departments.foreach([&](const DepartmentPtr& d) { remaining.push_back(d->id); });
  // A listed department is no longer a starting point for the showing walk below; its children
  // remain starting points of their own.
  const auto drop = [&](uint32_t id) { remaining.erase(std::remove(remaining.begin(), remaining.end(), id), remaining.end()); };

  // Shared by all listed ids, so overlapping subtrees are walked only once.
  std::unordered_set<const CElementDepartment*> hiddenWhole;
  for (const uint32_t id : config.noShowDepartments()) {
    drop(id);
    std::vector<DepartmentPtr> stack;
    if (DepartmentPtr d = departments.find(id)) stack.push_back(d);
    while (!stack.empty()) {
      const DepartmentPtr d = stack.back();
      stack.pop_back();
      if (!hiddenWhole.insert(d.get()).second) continue;
      d->hidden = true;
      d->usersHidden = true;
      for (const UserPtr& u : d->childUsers) u->hidden = true;
      for (const DepartmentPtr& child : d->childDepartments) stack.push_back(child);
    }
  }
  // Unlike the walk above, this hides only the department's direct users; the department itself
  // and its sub-departments stay visible.
  for (const uint32_t id : config.noOpDepartments()) {
    drop(id);
    if (DepartmentPtr d = departments.find(id)) {
      d->usersHidden = true;
      for (const UserPtr& u : d->childUsers) u->hidden = true;
    }
  }
  // Brings back users who were hidden through one department but also belong to a shown one. If
  // user 7 is in hidden department 3 and in ordinary department 5, the flag is set through 3 and
  // cleared through 5; department 3 still lists nobody because its usersHidden stays set.
  std::unordered_set<const CElementDepartment*> shown;
  for (const uint32_t id : remaining) {
    std::vector<DepartmentPtr> stack;
    if (DepartmentPtr d = departments.find(id)) stack.push_back(d);
    while (!stack.empty()) {
      const DepartmentPtr d = stack.back();
      stack.pop_back();
      if (d->hidden || !shown.insert(d.get()).second) continue;
      for (const UserPtr& u : d->childUsers) u->hidden = false;
      for (const DepartmentPtr& child : d->childDepartments) stack.push_back(child);
    }
  }
}

void OrgDataStore::applyUserVisibility(const OrgConfig& config) {
  const auto asSet = [](const std::vector<uint32_t>& ids) { return std::set<uint32_t>(ids.begin(), ids.end()); };
  const std::set<uint32_t> online = asSet(config.seeOnlineUsers());
  const std::set<uint32_t> all = asSet(config.seeAllUsers());
  const std::set<uint32_t> white = asSet(config.whiteListUsers());
  const std::set<uint32_t> roles = asSet(config.opRoles());
  users.foreach([&](const UserPtr& u) {
    // A list that is not empty turns the flag off for everyone, and the second pass turns it on
    // again for the listed users. An empty list leaves the flags as they are.
    if (!online.empty()) u->orgOnlineShow = false;
    if (!all.empty()) u->orgAllShow = false;
  });
  users.foreach([&](const UserPtr& u) {
    if (u->hidden) return;
    // One common role is enough: with roles 2 and 5 allowed, a user with 1 and 2 stays and a user
    // with only 1 is hidden. A user without roles is hidden too, as none_of is true for an empty
    // range.
    if (!roles.empty() &&
        std::none_of(u->roleIds.begin(), u->roleIds.end(), [&](uint32_t r) { return roles.count(r) != 0; })) {
      u->hidden = true;
      return;
    }
    if (online.count(u->id)) u->orgOnlineShow = true;
    if (all.count(u->id)) u->orgAllShow = true;
    if (white.count(u->id)) u->blackList = true;
  });
}

void OrgDataStore::fillUserMap(Json::Value& map) const {
  // Looked up once and before locking, not once for each user.
  const std::string avatarFolder = UserDataPaths::getAvatarKindDir(1);
  std::lock_guard lock(mutex_);
  // Hidden users are included and carry their "hide" flag, whereas hidden departments are left out
  // of the maps altogether.
  users.foreach([&](const UserPtr& u) { map[std::to_string(u->id) + "_p2p"] = u->toJson(avatarFolder); });
}

// Ids that are not found and hidden departments add no entry, so the map may end up smaller than
// the list.
void OrgDataStore::fillUserMapOf(const std::vector<TSessionType>& sessions, Json::Value& map) const {
  std::lock_guard lock(mutex_);
  for (const TSessionType& s : sessions) {
    if (s.kind == kSessionP2p) {
      if (const UserPtr u = users.find(s.id)) map[s.toKey()] = u->toJson();
    } else if (s.kind == kSessionDept) {
      if (const DepartmentPtr d = departments.find(s.id); d && !d->hidden) map[s.toKey()] = d->toJson();
    }
  }
}

void OrgDataStore::appendUserMapMembers(std::vector<util::StyledMember>& members, size_t depth) const {
  const std::string avatarFolder = UserDataPaths::getAvatarKindDir(1);
  std::lock_guard lock(mutex_);
  // An upper bound, since hidden departments are counted but not added.
  members.reserve(members.size() + users.size() + departments.size());
  users.foreach([&](const UserPtr& u) {
    util::StyledMember& m = members.emplace_back();
    m.key = std::to_string(u->id) + "_p2p";
    m.text.reserve(400);
    u->appendStyledJson(m.text, avatarFolder, depth);
  });
  departments.foreach([&](const DepartmentPtr& d) {
    if (d->hidden) return;
    util::StyledMember& m = members.emplace_back();
    m.key = std::to_string(d->id) + "_dpgroup";
    util::appendStyledValue(m.text, d->toJson(), depth);
  });
}

void OrgDataStore::fillDepartmentMap(Json::Value& map) const {
  std::lock_guard lock(mutex_);
  departments.fillUserMap(map);
}

void OrgDataStore::appendTreeJson(std::string& out) const {
  std::lock_guard lock(mutex_);
  departments.appendTreeJson(out);
}

void OrgDataStore::linkAll() {
  std::lock_guard lock(mutex_);
  departments.linkAll(*this);
}

void OrgDataStore::collectAvatarChanges(AvatarList& out) const {
  AvatarList stored;
  // The table is read before the lock is taken, so look-ups do not wait for this query.
  TDbUserInfo().sqlGetUsersAvatarInfo(stored);
  std::map<uint32_t, int> storedTimes;
  for (const AvatarInfo& info : stored) storedTimes[info.session.id] = info.avatarTime;
  std::lock_guard lock(mutex_);
  users.foreach([&](const UserPtr& u) {
    // A time of 0 means there is nothing to fetch. Otherwise a user is listed when the table has
    // no time for the id or a different one: stored 100 against 100 is skipped, 100 against 120 is
    // listed.
    if (u->avatarTime == 0) return;
    const auto it = storedTimes.find(u->id);
    if (it != storedTimes.end() && static_cast<uint32_t>(it->second) == u->avatarTime) return;
    AvatarInfo info;
    u->toAvatarInfo(info);
    out.push_back(info);
  });
}

bool OrgDataStore::setUserAvatar(uint32_t id, const std::string& avatar, uint32_t avatarTime, std::string& avatarKey) {
  std::lock_guard lock(mutex_);
  const UserPtr u = users.find(id);
  if (!u) return false;
  u->avatar = avatar;
  u->avatarTime = avatarTime;
  // Made after the new name is set, since the key is derived from it. If the picture is not on
  // disk yet, the result is the default "0" or "1".
  avatarKey = u->avatarKey();
  return true;
}

bool OrgDataStore::saveToDb() const {
  std::lock_guard lock(mutex_);
  // If the users cannot be written, the departments are not attempted.
  if (!TDbUserInfo().sqlBatchInsertUserInfos(users)) return false;
  return TDbDepartmentInfo().sqlBatchInsertDepartmentInfos(departments, true);
}

void OrgDataStore::forEachAvatar(
    const std::function<void(const std::string&, const std::string&, const std::string&)>& fn) const {
  struct Entry {
    std::string key, name, avatarKey;
  };
  // Names and keys are copied under the lock, so the callback works on its own data and may call
  // back into the store.
  std::vector<Entry> entries;
  const std::string avatarFolder = UserDataPaths::getAvatarKindDir(1);
  {
    std::lock_guard lock(mutex_);
    users.foreach([&](const UserPtr& u) {
      entries.push_back({std::to_string(u->id) + "_p2p", u->name, u->avatarKey(avatarFolder)});
    });
    departments.foreach([&](const DepartmentPtr& d) { entries.push_back({std::to_string(d->id) + "_dpgroup", d->name, "2"}); });
  }
  // The cache is the UI's: it is called without the store's lock held.
  for (const Entry& e : entries) fn(e.key, e.name, e.avatarKey);
}
