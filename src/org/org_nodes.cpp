/*
 * Renders organisation nodes for the pages, derives avatar paths and keys, and converts child and
 * role lists to and from the id texts of the cache. After a cache load a branch knows its children
 * only as id texts; linkChildren resolves them to shared nodes, which the tree, group and member
 * outputs then read through visibleUsers and visibleDepartments. The tree object and the user
 * record each exist both as a Json::Value and as directly written text, so a change to one form
 * has to be made in the other. Nothing here takes a lock; the store calls in while holding its
 * own.
 */
#include "org/org_nodes.h"

#include <ctime>
#include <optional>
#include <regex>

#include "db/sqlite.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "org/org_store.h"
#include "util/json.h"
#include "util/strings.h"

namespace {

// A piece that is all decimal digits and fits 32 bits; none otherwise.
std::optional<uint32_t> decimalId(std::string_view piece) {
  // Ten digits at most keep the sum far inside 64 bits, so the comparison at the end catches what
  // does not fit: "4294967295" passes, "4294967296" is refused. Eleven characters are refused even
  // when they start with zeros.
  if (piece.empty() || piece.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Ids go out as JSON strings, as in idTexts for the direct text form. Hidden nodes have to be
// filtered out by the caller.
Json::Value idArray(const auto& nodes) {
  Json::Value array(Json::arrayValue);
  for (const auto& node : nodes) array.append(std::to_string(node->id));
  return array;
}

std::vector<std::string> idTexts(const auto& nodes) {
  std::vector<std::string> texts;
  texts.reserve(nodes.size());
  for (const auto& node : nodes) texts.push_back(std::to_string(node->id));
  return texts;
}

// The tree reply's layout: its objects are elements of "data", one level
// below the reply, so their members are three levels deep.
constexpr std::string_view kTreeElement = "\n      ";
// Nine spaces are three levels of three, which is the depth handed to the array writer below; the
// two have to change together.
constexpr std::string_view kTreeMember = "\n         ";
constexpr size_t kTreeMemberDepth = 3;

// Hidden children are written too, so the text holds the full list whatever the current
// visibility. Ids 4 and 9 give "4,9,".
template <class Ptr>
std::string childIdText(const std::vector<Ptr>& nodes) {
  std::string text;
  for (const auto& node : nodes) text += std::to_string(node->id) + ",";
  return text;
}

// Keeps the order of the text and skips malformed pieces and ids the map lacks, while an id listed
// twice is linked twice. With only 4 and 9 in the map, "9,x,4,7" gives the nodes 9 and 4.
template <class Ptr, class Map>
void linkIds(const std::string& text, const Map& map, std::vector<Ptr>& out) {
  out.clear();
  for (const std::string& piece : util::splitTrim(text, ',')) {
    if (const auto id = decimalId(piece)) {
      if (auto node = map.find(*id)) out.push_back(node);
    }
  }
}

}  // namespace

std::string idText(const std::vector<uint32_t>& ids) {
  std::string text;
  for (const uint32_t id : ids) text += std::to_string(id) + ",";
  return text;
}

// The whole text has to match: ".png" passes, while "." and ".tar.gz" give an empty text. The
// pattern is compiled once, on the first call.
std::string safeAvatarExt(const std::string& ext) {
  static const std::regex allowed(R"(^\.[A-Za-z0-9]{1,8}$)");
  return std::regex_match(ext, allowed) ? ext : std::string();
}

std::string safeAvatarFileName(const std::string& name) {
  const std::string safe = util::safeFileName(name);
  const size_t dot = safe.rfind('.');
  // With no dot, or only a leading one, there is no extension to check. Otherwise just the part
  // from the last dot is tested: "a.b.png" stays whole, "photo.p-g" becomes "photo".
  if (dot == std::string::npos || dot == 0) return safe;
  return safe.substr(0, dot) + safeAvatarExt(safe.substr(dot));
}

// ---- branches -----------------------------------------------------------------------

std::vector<UserPtr> CElementBranch::visibleUsers() const {
  std::vector<UserPtr> users;
  for (const UserPtr& u : childUsers) {
    if (!u->hidden) users.push_back(u);
  }
  return users;
}

std::vector<DepartmentPtr> CElementBranch::visibleDepartments() const {
  std::vector<DepartmentPtr> departments;
  for (const DepartmentPtr& d : childDepartments) {
    if (!d->hidden) departments.push_back(d);
  }
  return departments;
}

// visibleUsers is virtual, so a department with usersHidden set reports no members even if its
// users are visible through another department.
std::set<uint32_t> CElementBranch::memberIds() const {
  std::set<uint32_t> ids;
  for (const UserPtr& u : visibleUsers()) ids.insert(u->id);
  return ids;
}

// Reads the store's maps directly instead of through its locking look-ups, because
// OrgDataStore::linkAll already holds the lock around this call.
void CElementBranch::linkChildren(const OrgDataStore& store) {
  linkIds(childDepartIdStr, store.departments, childDepartments);
  linkIds(childUserIdStr, store.users, childUsers);
}

std::string CElementBranch::getChildDepartIdStr() const { return childIdText(childDepartments); }
std::string CElementBranch::getChildUserIdStr() const { return childIdText(childUsers); }

Json::Value CElementBranch::toTreeJson() const {
  Json::Value json(Json::objectValue);
  json["key"] = std::to_string(id);
  json["name"] = name;
  json["dept"] = idArray(visibleDepartments());
  json["user"] = idArray(visibleUsers());
  return json;
}

// Line breaks, commas and key order are written by hand, so a new member needs its own separator
// and its right place in the order.
void CElementBranch::appendTreeJson(std::string& out) const {
  // Members in the byte order of their keys, as the value tree writes them.
  out += '{';
  out += kTreeMember;
  out += "\"dept\" : ";
  util::appendStyledTextArray(out, idTexts(visibleDepartments()), kTreeMemberDepth);
  out += ',';
  out += kTreeMember;
  out += "\"key\" : ";
  util::appendJsonString(out, std::to_string(id));
  out += ',';
  out += kTreeMember;
  out += "\"name\" : ";
  util::appendJsonString(out, name);
  out += ',';
  out += kTreeMember;
  out += "\"user\" : ";
  util::appendStyledTextArray(out, idTexts(visibleUsers()), kTreeMemberDepth);
  out += kTreeElement;
  out += '}';
}

Json::Value CElementBranch::toGroupJson() const {
  Json::Value json(Json::objectValue);
  json["id"] = std::to_string(id);
  json["title"] = name;
  json["remark"] = "";
  json["subject"] = "";
  json["introduction"] = "";
  json["users"] = idArray(visibleUsers());
  json["allowedIds"] = Json::Value(Json::arrayValue);
  json["notAllowed"] = false;
  return json;
}

Json::Value CElementDepartment::toJson() const {
  Json::Value json(Json::objectValue);
  json["userName"] = name;
  json["avatar"] = "2";
  return json;
}

// Overrides the flags of the single users: a shared node may be visible through another department
// and must still not be listed here.
std::vector<UserPtr> CElementDepartment::visibleUsers() const {
  return usersHidden ? std::vector<UserPtr>{} : CElementBranch::visibleUsers();
}

Json::Value CElementUnit::toTreeJson() const { return CElementBranch::toTreeJson(); }

// ---- users --------------------------------------------------------------------------

CElementUser::CElementUser(const db::Query& row) {
  // The numbers are column positions and depend on the column order of the select. As the avatar
  // time stays 0, collectAvatarChanges passes over such a user until a time is set.
  type = kElementUser;
  id = row.uint32(1);
  name = row.text(3);
  parentId = row.uint32(4);
  avatar = row.text(5);
  mobile = row.text(7);
  tel = row.text(8);
  qq = row.text(9);
  email = row.text(10);
  sex = row.int32(11) != 0;
  setRoleIds(row.text(12));
}

// The values are bound by position, so their order has to match the statement's placeholders. The
// sex goes in as 0 or 1 and is read back as "not 0".
void CElementUser::bindStatement(db::Statement& statement) const {
  statement.bindAll(id, name, parentId, avatar, avatarTime, mobile, tel, qq, email, static_cast<int32_t>(sex),
                    roleIdStr());
}

// A user without a picture has no need of the folder.
std::string CElementUser::avatarFolder() const {
  // A name of two bytes or fewer counts as no picture. localAvatarPath applies the same limit, and
  // the two have to agree.
  return avatar.size() <= 2 ? std::string() : UserDataPaths::getAvatarKindDir(1);
}

std::string CElementUser::localAvatarPath() const { return localAvatarPath(avatarFolder()); }

std::string CElementUser::localAvatarPath(const std::string& avatarFolder) const {
  if (avatar.size() <= 2 || avatarFolder.empty()) return {};
  // Joined without a separator, so the folder has to end in one.
  return avatarFolder + safeAvatarFileName(avatar);
}

std::string CElementUser::avatarKey() const { return avatarKey(avatarFolder()); }

std::string CElementUser::avatarKey(const std::string& avatarFolder) const {
  const std::string path = localAvatarPath(avatarFolder);
  // A name alone does not mean that the picture was fetched, so the file has to exist with
  // content. The seconds after the "?" change the key, so that a page loads the picture again
  // rather than reusing an older one of the same name.
  if (!path.empty() && util::isNonEmptyFile(path)) {
    return "p2p/" + util::getFileName(path) + "?" + std::to_string(std::time(nullptr));
  }
  return sex ? "1" : "0";
}

void CElementUser::toAvatarInfo(AvatarInfo& info) const {
  info.fileName = avatar;
  info.avatarTime = static_cast<int>(avatarTime);
  info.localPath = localAvatarPath();
  info.session = TSessionType(kSessionP2p, id);
}

// The set sorts the ids and drops duplicates, so "3,1,3" comes back from roleIdStr as "1,3,".
// Pieces that are not 32-bit numbers are skipped.
void CElementUser::setRoleIds(const std::string& text) {
  roleIds.clear();
  for (const std::string& piece : util::splitTrim(text, ',')) {
    if (const auto role = decimalId(piece)) roleIds.insert(*role);
  }
}

std::string CElementUser::roleIdStr() const { return idText({roleIds.begin(), roleIds.end()}); }

Json::Value CElementUser::toJson() const { return toJson(avatarFolder()); }

Json::Value CElementUser::toJson(const std::string& avatarFolder) const {
  Json::Value json(Json::objectValue);
  json["userName"] = name;
  json["avatar"] = avatarKey(avatarFolder);
  json["mobile"] = mobile;
  json["tel"] = tel;
  json["qq"] = qq;
  json["email"] = email;
  json["orgOnlineShow"] = orgOnlineShow;
  json["orgAllShow"] = orgAllShow;
  json["blackList"] = blackList;
  json["hide"] = hidden;
  json["deptId"] = std::to_string(parentId);
  return json;
}

void CElementUser::appendStyledJson(std::string& out, const std::string& avatarFolder, size_t depth) const {
  // At depth 1 the members stand six spaces in and the closing brace three, so the end of the
  // method reuses the first depth * 3 characters of this indent.
  const std::string indent((depth + 1) * 3, ' ');
  // Members in the byte order of their keys, as the styled writer puts them.
  const auto key = [&](std::string_view name) {
    out += '\n';
    out += indent;
    out += '"';
    out += name;
    out += "\" : ";
  };
  const auto text = [&](std::string_view name, std::string_view value) {
    key(name);
    util::appendJsonString(out, value);
    out += ',';
  };
  const auto flag = [&](std::string_view name, bool value) {
    key(name);
    out += value ? "true," : "false,";
  };
  out += '{';
  text("avatar", avatarKey(avatarFolder));
  flag("blackList", blackList);
  text("deptId", std::to_string(parentId));
  text("email", email);
  flag("hide", hidden);
  text("mobile", mobile);
  flag("orgAllShow", orgAllShow);
  flag("orgOnlineShow", orgOnlineShow);
  text("qq", qq);
  text("tel", tel);
  text("userName", name);
  // Each member ends in a comma; the last one is overwritten with the line break that precedes the
  // closing brace.
  out.back() = '\n';
  out.append(indent, 0, depth * 3);
  out += '}';
}

// ---- maps ---------------------------------------------------------------------------

void DepartmentMap::fillUserMap(Json::Value& map) const {
  foreach([&](const DepartmentPtr& d) {
    if (!d->hidden) map[std::to_string(d->id) + "_dpgroup"] = d->toJson();
  });
}

void DepartmentMap::appendTreeJson(std::string& out) const {
  foreach([&](const DepartmentPtr& d) {
    // Hidden departments leave before the comma is written. As the comma comes first, the text
    // passed in must already end in an element.
    if (d->hidden) return;
    out += ',';
    out += kTreeElement;
    d->appendTreeJson(out);
  });
}

void DepartmentMap::linkAll(const OrgDataStore& store) const {
  // Needs departments and users to be loaded already: an id whose node is not in the store yet is
  // dropped silently.
  foreach([&](const DepartmentPtr& d) { d->linkChildren(store); });
}
