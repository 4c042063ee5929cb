/*
 * Builds the node tree from the protobuf message by recursion, depth first: each department fills
 * its own subtree, then joins its parent and the store.
 */
#include "org/org_nodes.h"
#include "org/org_store.h"
#include "proto/org.pb.h"

void CElementBranch::loadFromPb(const org::Dept& dept, OrgDataStore& store) {
  for (const org::Dept& child : dept.dept_list()) {
    auto department = std::make_shared<CElementDepartment>();
    department->id = child.id();
    department->name = child.name();
    department->parentId = id;
    department->loadFromPb(child, store);
    childDepartments.push_back(department);
    store.addDepartment(department);
  }
  for (const org::User& member : dept.user_list()) {
    // Sub-departments were loaded first, so a user also listed deeper down already exists and
    // keeps the sex and avatar time read there.
    UserPtr user = store.getUser(member.id());
    if (!user) {
      user = std::make_shared<CElementUser>();
      user->id = member.id();
      user->sex = member.sex();
      user->avatarTime = member.avatar_time();
    }
    addUser(user);
    store.addUser(user);
  }
}

void CElementUnit::loadFromPb(const org::Dept& dept, OrgDataStore& store) {
  // Users left from an earlier tree would otherwise be found and reused.
  store.clear();
  childDepartments.clear();
  childUsers.clear();
  id = dept.id();
  name = dept.name();
  CElementBranch::loadFromPb(dept, store);
}
