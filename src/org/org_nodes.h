#pragma once
// The organisation as a tree of shared nodes: the unit (root), departments
// and users. A user who belongs to several departments is one node listed
// under each of them. The nodes render themselves for the pages and bind
// themselves to the cache tables.
//
// Names, ids and the tree are fixed once a tree is built; the avatar fields
// and visibility flags change only under the data store's lock (org_store.h).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "tasks/transfer_record.h"

namespace db {
class Query;
class Statement;
}  // namespace db

class OrgDataStore;
namespace org {
class Dept;
}  // namespace org

enum : int32_t { kElementUnit = 1, kElementDepartment = 2, kElementUser = 3 };

class CElement {
 public:
  virtual ~CElement() = default;
  [[nodiscard]] virtual Json::Value toJson() const = 0;

  int32_t type = 0;
  uint32_t parentId = 0;
  std::string name;
  uint32_t id = 0;
  bool hidden = false;
};

class CElementUser;
class CElementDepartment;
using UserPtr = std::shared_ptr<CElementUser>;
using DepartmentPtr = std::shared_ptr<CElementDepartment>;

class CElementBranch : public CElement {
 public:
  // The subtree of the wire form: departments and users appended in message
  // order and registered in the store; a user the store already holds is
  // reused, so one person listed in several departments stays one node.
  virtual void loadFromPb(const org::Dept& dept, OrgDataStore& store);
  [[nodiscard]] virtual std::vector<UserPtr> visibleUsers() const;
  [[nodiscard]] virtual Json::Value toTreeJson() const;
  // The same object as an element of the pages' tree reply (getOrgJson),
  // written straight into the reply's text in its styled layout.
  void appendTreeJson(std::string& out) const;
  [[nodiscard]] std::vector<DepartmentPtr> visibleDepartments() const;
  [[nodiscard]] std::set<uint32_t> memberIds() const;
  void addUser(const UserPtr& user) { childUsers.push_back(user); }
  // After a cache load: the children named by the id texts, as far as the store holds them.
  void linkChildren(const OrgDataStore& store);
  [[nodiscard]] std::string getChildDepartIdStr() const;
  [[nodiscard]] std::string getChildUserIdStr() const;
  [[nodiscard]] Json::Value toGroupJson() const;

  std::vector<DepartmentPtr> childDepartments;
  std::vector<UserPtr> childUsers;
  std::string childDepartIdStr;
  std::string childUserIdStr;
};

class CElementDepartment final : public CElementBranch {
 public:
  CElementDepartment() { type = kElementDepartment; }
  [[nodiscard]] Json::Value toJson() const override;
  [[nodiscard]] std::vector<UserPtr> visibleUsers() const override;

  bool usersHidden = false;
};

class CElementUnit final : public CElementBranch {
 public:
  CElementUnit() { type = kElementUnit; }
  // The whole tree: the store is emptied first and the unit takes the message's id and name.
  void loadFromPb(const org::Dept& dept, OrgDataStore& store) override;
  [[nodiscard]] Json::Value toJson() const override { return Json::Value(); }
  [[nodiscard]] Json::Value toTreeJson() const override;
};

class CElementUser final : public CElement {
 public:
  CElementUser() { type = kElementUser; }
  // A userinfo row (every column selected); the avatar time is not read.
  explicit CElementUser(const db::Query& row);
  [[nodiscard]] Json::Value toJson() const override;
  void bindStatement(db::Statement& statement) const;
  // The picture's place in the user's p2p avatar folder; "" without an avatar.
  [[nodiscard]] std::string localAvatarPath() const;
  // "p2p/<file>?<now>" when the picture is there, else the default "0" or "1".
  [[nodiscard]] std::string avatarKey() const;
  // The same three with the p2p avatar folder given, for callers that name
  // every user and would otherwise look the folder up once for each.
  [[nodiscard]] Json::Value toJson(const std::string& avatarFolder) const;
  // toJson's styled text, written straight from the record, as a value on a
  // line indented `depth` levels: the user map names thousands of users.
  void appendStyledJson(std::string& out, const std::string& avatarFolder, size_t depth) const;
  [[nodiscard]] std::string localAvatarPath(const std::string& avatarFolder) const;
  [[nodiscard]] std::string avatarKey(const std::string& avatarFolder) const;
  void toAvatarInfo(AvatarInfo& info) const;
  void setRoleIds(const std::string& text);
  [[nodiscard]] std::string roleIdStr() const;

  bool sex = false;
  std::string avatar;
  uint32_t avatarTime = 0;
  std::string tel;
  std::string mobile;
  std::string email;
  std::string qq;
  bool orgOnlineShow = true;
  bool orgAllShow = true;
  bool blackList = false;
  std::set<uint32_t> roleIds;

 private:
  [[nodiscard]] std::string avatarFolder() const;
};

// Id -> node; an id already held keeps its first node.
template <class Node>
class NodeMap {
 public:
  using Ptr = std::shared_ptr<Node>;
  // Ascending ids are added at the end without a search.
  void insert(const Ptr& node) { nodes_.try_emplace(nodes_.end(), node->id, node); }
  [[nodiscard]] Ptr find(uint32_t id) const {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? Ptr() : it->second;
  }
  // Ascending id order.
  void foreach(const std::function<void(const Ptr&)>& fn) const {
    for (const auto& [id, node] : nodes_) fn(node);
  }
  [[nodiscard]] size_t size() const { return nodes_.size(); }
  void clear() { nodes_.clear(); }

 private:
  std::map<uint32_t, Ptr> nodes_;
};

class DepartmentMap : public NodeMap<CElementDepartment> {
 public:
  void fillUserMap(Json::Value& map) const;
  // The tree object of every department that is not hidden, in ascending id
  // order, each after a separator, into the text of the tree reply.
  void appendTreeJson(std::string& out) const;
  void linkAll(const OrgDataStore& store) const;
};
using UserMap = NodeMap<CElementUser>;

// "1,2,3," for every id in order.
[[nodiscard]] std::string idText(const std::vector<uint32_t>& ids);
// A server avatar name as a local file name: one safe component, its
// extension kept only when it is 1 to 8 letters or digits.
[[nodiscard]] std::string safeAvatarFileName(const std::string& name);
// ".png" kept; anything but a dot and 1 to 8 letters or digits gives "".
[[nodiscard]] std::string safeAvatarExt(const std::string& ext);
