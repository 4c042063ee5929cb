/*
 * Answers the message model's look-ups about departments, users and groups by passing each one on
 * to the organisation data or the group list; it keeps no state of its own.
 */
#include "groups/session_directory.h"

#include "groups/group_list.h"
#include "org/org_module.h"

namespace {

// groupJson is not part of IGroupListModule, hence the cast. It is unchecked and holds only while
// getGroupListModule returns a GroupListModule_Impl.
GroupListModule_Impl& groups() { return *static_cast<GroupListModule_Impl*>(module::getGroupListModule()); }

}  // namespace

util::IdSet ClientSessionDirectory::departmentMembers(uint32_t deptId) const {
  return module::getOrgModule()->getDepartmentMembers(deptId);
}

std::optional<SessionDirectory::Department> ClientSessionDirectory::department(uint32_t deptId) const {
  return OrgDataStore::instance().departmentInfo(deptId);
}

Json::Value ClientSessionDirectory::userJson(uint32_t userId) const { return OrgDataStore::instance().userJson(userId); }

std::string ClientSessionDirectory::userName(uint32_t userId) const { return module::getOrgModule()->getUserName(userId); }

util::IdSet ClientSessionDirectory::groupMembers(const std::string& key) const { return groups().getMembers(key); }

// Null JSON for a group that is not held.
Json::Value ClientSessionDirectory::groupUserJson(const std::string& key) const {
  GroupRecord record;
  return groups().getGroup(key, record) ? record.toUserJson() : Json::Value();
}

Json::Value ClientSessionDirectory::groupJson(const std::string& key) const { return groups().groupJson(key); }
