/*
 * Turns group data from JSON replies or protobuf messages into records, keeps them in a locked map
 * under their session key, and answers questions about names, members, speaking bans and avatar
 * files. A full load goes from the HTTP reply through the parser into setGroupList, which drops
 * unusable records, queues missing pictures, swaps the map and then tells the icon cache. Look-ups
 * hand out copies or finished JSON, so callers work on a snapshot without holding the lock. The
 * avatar queue has its own lock, and the two locks are taken one after the other, not nested.
 */
#include "groups/group_list.h"

#include "core/main_context.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "http/http_client.h"
#include "http/syn_http.h"
#include "org/org_module.h"
#include "sessions/session_module.h"
#include "settings/url.h"
#include "text/utf.h"

namespace {

uint32_t selfId() { return module::getMainContext()->getUserId(); }

bool isGroupKind(int32_t kind) { return kind == kSessionGroup || kind == kSessionDiscuss; }

// User id 0 stands for the whole group in GroupMap::setBan, so it must not pass for a member or
// manager. Erasing a 0 that is not there does nothing.
std::set<uint32_t> withoutZero(std::set<uint32_t> ids) {
  ids.erase(0);
  return ids;
}

}  // namespace

// ---- GroupRecord ----------------------------------------------------------------------

GroupRecord::GroupRecord(const TJson& item)
    : creator(item.getInt("group_creator")),
      remark(item.getString("remark")),
      name(item.getString("group_name")),
      introduction(item.getString("introduction")),
      subject(item.getString("group_subject")),
      forbidAll(item.getBool("forbidden_all")),
      avatarTime(item.getInt("image_time")),
      avatarExt(safeAvatarExt(item.getString("image_ext"))),
      session(item.getString("type") == "im" ? kSessionGroup : kSessionDiscuss, item.getInt("group_id")),
      members(withoutZero(util::parseIdSet(item.getString("group_uid")))),
      managers(withoutZero(util::parseIdSet(item.getString("group_managers")))) {
  // A `banned_arr` that is no array gives no bans. When a uid comes twice the later end time wins,
  // and uid 0 is skipped because it names no person.
  const TJson banned = item.getChild("banned_arr");
  for (Json::ArrayIndex i = 0; banned.value.isArray() && i < banned.value.size(); ++i) {
    const TJson ban = banned.getItem(i);
    if (const uint32_t uid = ban.getInt("uid"); uid != 0) bans[uid] = ban.getInt("end_time");
  }
}

GroupRecord::GroupRecord(const group::GroupInfo& info) : name(info.name()) {
  const TSessionType parsed(info.session());
  // An unusable session ends the reading here: the record keeps its name and the defaults, and
  // setGroupList refuses it later by the same isValid test.
  if (!parsed.isValid()) return;
  session = parsed;
  for (const uint32_t member : info.member()) {
    if (member != 0) members.insert(member);
  }
  creator = info.creator_id();
  remark = info.remark();
  introduction = info.introduction();
  subject = info.subject();
  forbidAll = info.forbid_all();
  avatarTime = info.avatar_time();
  for (const auto& ban : info.frobin()) {
    if (ban.banned_person() != 0) bans[ban.banned_person()] = ban.end_time();
  }
}

// The avatar time is part of the name, so a changed picture gets a new file name and the old file
// cannot pass for it. With the id text "12", time 1700 and no extension the file is "12_1700.jpg".
std::string GroupRecord::avatarBaseName() const {
  return session.idString() + "_" + std::to_string(avatarTime);
}

std::string GroupRecord::avatarExtension() const { return avatarExt.empty() ? ".jpg" : avatarExt; }
std::string GroupRecord::avatarFileName() const { return avatarBaseName() + avatarExtension(); }
std::string GroupRecord::avatarIconName() const { return avatarBaseName() + ".ico"; }

// Empty for another session kind, for id 0 and while there is no avatar folder. The folder is
// tested before joining, so a bare file name never comes out as a relative path.
std::string GroupRecord::avatarFilePath() const {
  if (!isGroupKind(session.kind) || session.id == 0) return {};
  const std::string folder = UserDataPaths::getAvatarKindDir(session.kind);
  return folder.empty() ? folder : util::joinSafe(folder, avatarFileName());
}

// Looks at the disk on each call when a time is set, so the answer changes from "2" to the real
// picture once the download has arrived, without a change to the record.
std::string GroupRecord::avatarPath() const {
  if (avatarTime != 0) {
    const std::string path = avatarFilePath();
    if (!path.empty() && util::isNonEmptyFile(path)) return session.kindName() + "/" + avatarFileName();
  }
  return "2";
}

Json::Value GroupRecord::toUserJson() const {
  Json::Value json(Json::objectValue);
  json["userName"] = name;
  json["avatar"] = avatarPath();
  return json;
}

Json::Value GroupRecord::toJson(int64_t now, bool notDisturb) const {
  Json::Value json(Json::objectValue);
  json["id"] = session.idString();
  json["creatorId"] = std::to_string(creator);
  json["title"] = name;
  json["remark"] = remark;
  json["subject"] = subject;
  json["introduction"] = introduction;
  json["users"] = util::idSetToJsonStrings(members);
  json["managers"] = util::idSetToJsonStrings(managers);
  // The key "allowedIds" carries the users whose ban is still running. The end itself is no longer
  // banned: at now 1000 an end of 1001 is listed and one of 1000 is not.
  util::IdSet banned;
  for (const auto& [uid, end] : bans) {
    if (end > now) banned.insert(uid);
  }
  json["allowedIds"] = util::idSetToJsonStrings(banned);
  json["notAllowed"] = forbidAll;
  json["notDisturb"] = notDisturb;
  return json;
}

bool GroupRecord::isCreatorOrManager(uint32_t userId) const {
  return userId == creator || managers.count(userId) != 0;
}

// The order decides: creator and managers may speak even while the whole group is silenced, then
// the group-wide ban counts, then the personal one. forbidJson keeps the same order, and the two
// must agree.
bool GroupRecord::isForbidden(uint32_t userId, int64_t now) const {
  if (isCreatorOrManager(userId)) return false;
  if (forbidAll) return true;
  const auto it = bans.find(userId);
  return it != bans.end() && now < it->second;
}

Json::Value GroupRecord::forbidJson(uint32_t userId, int64_t now) const {
  Json::Value json(Json::objectValue);
  json["type"] = "no";
  if (isCreatorOrManager(userId)) return json;
  if (forbidAll) {
    json["type"] = "all";
    return json;
  }
  const auto it = bans.find(userId);
  if (it != bans.end() && now < it->second) {
    // A remainder one second above a full minute is cut to that minute. With end 1600 and now 999,
    // 601 seconds are left, 601 % 60 is 1, and the page gets 600. A single second left becomes 0
    // while the type stays "person".
    int64_t remaining = it->second - now;
    if (remaining % 60 == 1) --remaining;
    json["type"] = "person";
    json["time"] = static_cast<Json::Int64>(remaining);
  }
  return json;
}

// True only when a picture has a time but no non-empty file yet; `info` is filled in that case
// alone. The download is asked for by id and extension, while the local path also carries the
// time.
bool GroupRecord::makeAvatarInfo(AvatarInfo& info) const {
  const std::string path = avatarFilePath();
  if (path.empty() || util::isNonEmptyFile(path)) return false;
  if (avatarTime != 0) {
    info.session = session;
    info.fileName = session.idString() + avatarExtension();
    info.localPath = path;
    info.avatarTime = static_cast<int>(avatarTime);
    return true;
  }
  util::delFile(text::utf8ToUtf16(path));
  util::delFile(text::utf8ToUtf16(util::joinSafe(util::getParentPath(path), avatarIconName())));
  return false;
}

// ---- GroupMap -----------------------------------------------------------------------

void GroupMap::replaceAll(GroupRecordMap groups) {
  // The old records end up in the by-value parameter, which is destroyed after the lock guard, so
  // freeing a large list does not hold up readers.
  std::lock_guard lock(mutex_);
  groups_.swap(groups);
}

// Copies the record so that the caller can use it after the lock is released; `out` stays as it
// was when the key is unknown.
bool GroupMap::get(const std::string& key, GroupRecord& out) const {
  std::lock_guard lock(mutex_);
  const auto it = groups_.find(key);
  if (it == groups_.end()) return false;
  out = it->second;
  return true;
}

void GroupMap::put(const std::string& key, const GroupRecord& record) {
  std::lock_guard lock(mutex_);
  groups_[key] = record;
}

bool GroupMap::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  return groups_.erase(key) > 0;
}

bool GroupMap::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return groups_.count(key) != 0;
}

void GroupMap::clear() {
  std::lock_guard lock(mutex_);
  groups_.clear();
}

std::set<uint32_t> GroupMap::members(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = groups_.find(key);
  return it == groups_.end() ? std::set<uint32_t>{} : it->second.members;
}

// Empty means that the group is not held, whereas a held group without a picture gives "2". The
// file check runs under the lock.
std::string GroupMap::avatarPath(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = groups_.find(key);
  return it == groups_.end() ? std::string() : it->second.avatarPath();
}

// With user 0 the whole group is silenced and the end time is ignored; otherwise a new end
// replaces the earlier one. False means only that the group is not held.
bool GroupMap::setBan(const std::string& key, uint32_t userId, uint32_t endTime) {
  std::lock_guard lock(mutex_);
  const auto it = groups_.find(key);
  if (it == groups_.end()) return false;
  if (userId == 0) {
    it->second.forbidAll = true;
  } else {
    it->second.bans[userId] = endTime;
  }
  return true;
}

// Lifting for user 0 clears the group-wide flag alone, so personal bans that are still running
// stay in force. A user without a ban still gives true.
bool GroupMap::liftBan(const std::string& key, uint32_t userId) {
  std::lock_guard lock(mutex_);
  const auto it = groups_.find(key);
  if (it == groups_.end()) return false;
  if (userId == 0) {
    it->second.forbidAll = false;
  } else {
    it->second.removeBan(userId);
  }
  return true;
}

Json::Value GroupMap::listJson(int kind) const {
  std::lock_guard lock(mutex_);
  Json::Value list(Json::arrayValue);
  for (const auto& [key, g] : groups_) {
    if (g.session.kind != kind) continue;
    Json::Value item(Json::objectValue);
    item["id"] = g.session.idString();
    item["time"] = g.time;
    list.append(item);
  }
  return list;
}

// Adds to `map` or overwrites entries under the same key and leaves the others. `map` must be null
// or a JSON object, since it is indexed by text.
void GroupMap::fillUserMap(Json::Value& map) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, g] : groups_) map[key] = g.toUserJson();
}

void GroupMap::fillUserMapOf(const std::vector<TSessionType>& sessions, Json::Value& map) const {
  std::lock_guard lock(mutex_);
  for (const TSessionType& s : sessions) {
    const std::string key = s.toKey();
    if (const auto g = groups_.find(key); g != groups_.end()) map[key] = g->second.toUserJson();
  }
}

// The callback runs while the lock is held, and the mutex is not recursive: calling any GroupMap
// method on the same map from it would deadlock.
void GroupMap::forEach(const std::function<void(const GroupRecord&)>& fn) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, g] : groups_) fn(g);
}

// ---- GroupListModule_Impl -------------------------------------------------------------

namespace module {

IGroupListModule* getGroupListModule() {
  static GroupListModule_Impl instance;
  return &instance;
}

}  // namespace module

// An empty clock is replaced here, so now() can call clock_ without a test.
GroupListModule_Impl::GroupListModule_Impl(std::function<int64_t()> clock)
    : clock_(clock ? std::move(clock) : [] { return module::getMainContext()->getServerTime(); }) {}

std::string GroupListModule_Impl::getGroupsJson(int kind) {
  Json::Value reply(Json::objectValue);
  reply["status"] = 1;
  reply["data"] = map_.listJson(kind);
  return util::jsonToStyledString(reply);
}

// Works on a filtered copy, so the file checks of makeAvatarInfo run before any lock is taken. The
// new avatar queue replaces the old one, and downloads nobody has taken yet are dropped with it.
void GroupListModule_Impl::setGroupList(const GroupRecordMap& groups) {
  GroupRecordMap accepted;
  AvatarList avatars;
  for (const auto& [key, record] : groups) {
    // A group without a valid session has no key to be found by.
    if (!record.session.isValid() || record.key() != key) continue;
    AvatarInfo info;
    if (record.makeAvatarInfo(info)) avatars.push_back(info);
    accepted.emplace(key, record);
  }
  {
    std::lock_guard lock(avatarLock_);
    pendingAvatars_ = std::move(avatars);
  }
  map_.replaceAll(std::move(accepted));
  if (IAvatarIconCache* cache = avatarIconCache()) {
    // The cache is called under the map's lock and must not come back into this module's map.
    map_.forEach([&](const GroupRecord& g) { cache->setAvatar(g.key(), g.name, g.avatarPath()); });
  }
}

bool GroupListModule_Impl::getGroup(const std::string& key, GroupRecord& out) { return map_.get(key, out); }
bool GroupListModule_Impl::hasGroup(const std::string& key) { return map_.has(key); }
std::set<uint32_t> GroupListModule_Impl::getMembers(const std::string& key) { return map_.members(key); }

// `key` should equal record.key(): the map files the record under the first, the cache under the
// second. No avatar download is queued here.
void GroupListModule_Impl::updateGroup(const std::string& key, const GroupRecord& record) {
  map_.put(key, record);
  if (IAvatarIconCache* cache = avatarIconCache()) cache->setAvatar(record.key(), record.name, record.avatarPath());
}

bool GroupListModule_Impl::setBan(const std::string& key, uint32_t userId, uint32_t endTime) {
  return map_.setBan(key, userId, endTime);
}

bool GroupListModule_Impl::liftBan(const std::string& key, uint32_t userId) { return map_.liftBan(key, userId); }

bool GroupListModule_Impl::removeGroup(const std::string& key) {
  map_.erase(key);
  return true;
}

// An empty object means an unknown group, while a known one in which the user may speak answers
// type "no".
Json::Value GroupListModule_Impl::getForbidJson(const TSessionType& session) {
  GroupRecord record;
  if (!map_.get(session.toKey(), record)) return Json::Value(Json::objectValue);
  return record.forbidJson(selfId(), now());
}

bool GroupListModule_Impl::isForbidden(const std::string& key) {
  GroupRecord record;
  return map_.get(key, record) && record.isForbidden(selfId(), now());
}

// Null for an unknown group. The shield state is asked after the copy was made, so the session
// module is not called under the map's lock.
Json::Value GroupListModule_Impl::groupJson(const std::string& key) {
  GroupRecord record;
  if (!map_.get(key, record)) return Json::Value();
  return record.toJson(now(), module::getSessionModule()->isShielded(key));
}

// The path comes from the held record and not from `info`, so a late download of an older picture
// does not bring its old file name into the cache.
bool GroupListModule_Impl::updateAvatar(const AvatarInfo& info) {
  IAvatarIconCache* cache = avatarIconCache();
  const std::string key = info.session.toKey();
  if (cache && map_.has(key)) cache->updateAvatar(key, map_.avatarPath(key));
  return true;
}

void GroupListModule_Impl::fillUserMap(Json::Value& map) { map_.fillUserMap(map); }
void GroupListModule_Impl::fillUserMapOf(const std::vector<TSessionType>& sessions, Json::Value& map) {
  map_.fillUserMapOf(sessions, map);
}

std::string GroupListModule_Impl::getGroupName(const std::string& key) {
  GroupRecord record;
  return map_.get(key, record) ? record.name : std::string();
}

// Appends to what `out` already holds. Copying and clearing under one lock keeps an entry from
// being handed out twice or lost to a setGroupList in between.
bool GroupListModule_Impl::takeAvatarList(AvatarList& out) {
  std::lock_guard lock(avatarLock_);
  out.insert(out.end(), pendingAvatars_.begin(), pendingAvatars_.end());
  pendingAvatars_.clear();
  return false;
}

// A failed request or a refused reply leaves the present list alone. A successful reply whose
// `data` is no array counts as zero groups and empties it.
bool GroupListModule_Impl::loadGroupList() {
  std::string reply;
  if (!SynHttpText(u"/mobile/ls_group/data.php?ATYPE=group_list").GetHttpText(reply)) return false;
  GroupRecordMap groups;
  if (!parseGroupListReply(reply, groups)) return false;
  setGroupList(groups);
  return true;
}

// Only fills `out`; the map does not change until the caller passes the record to updateGroup.
bool GroupListModule_Impl::loadGroupInfo(const std::string& key, GroupRecord& out) {
  // The key comes from a push: encoded, so it stays one query value.
  const std::string path = "/quorvel/interface/interface.php?ACTION=get_group_info&key=" + util::urlEncode(key);
  std::string reply;
  if (!SynHttpText(text::utf8ToUtf16(path)).GetHttpText(reply)) return false;
  return parseGroupInfoReply(reply, out);
}

bool parseGroupListReply(const std::string& reply, GroupRecordMap& groups) {
  TJson json;
  if (!json.parse(reply) || !json.getBool("status")) return false;
  const TJson data = json.getChild("data");
  for (Json::ArrayIndex i = 0; data.value.isArray() && i < data.value.size(); ++i) {
    GroupRecord record(data.getItem(i));
    // The first record of a key wins, also against one already in `groups`. Records without a
    // valid session are still added here and are sorted out by setGroupList.
    groups.try_emplace(record.key(), record);
  }
  return true;
}

bool parseGroupInfoReply(const std::string& reply, GroupRecord& out) {
  TJson json;
  if (!json.parse(reply) || !json.getBool("status")) return false;
  // Replaces the whole record instead of merging, so `time`, which the JSON constructor does not
  // read, is 0 afterwards.
  out = GroupRecord(json.getChild("data"));
  return true;
}
