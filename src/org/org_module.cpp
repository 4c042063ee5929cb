/*
 * Keeps the signed-in user's organisation tree and decides when to fetch a new one. The root unit
 * lives here under mutex_, the users and departments in the shared OrgDataStore. init() first
 * installs the tree cached in the database, then downloads a new one on worker_ if the server's
 * time stamp differs from the stored one. Both paths end in install(), which swaps root and store
 * together; saveOrg() later writes a downloaded tree back, time stamp last. setOrgConfig() has to
 * come before init(), which uses its time stamp and visibility settings.
 */
#include "org/org_module.h"

#include <atomic>

#include "core/main_context.h"
#include "db/context_table.h"
#include "db/syspara_table.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "http/syn_http.h"
#include "log/log.h"
#include "org/org_tables.h"
#include "text/utf.h"
#include "util/time_text.h"

namespace {

// Far above any organisation archive (50,000 users zip to well under 2 MB).
constexpr uint64_t kMaxOrgArchiveBytes = uint64_t{256} << 20;

// Atomic because the download thread reads it through install() while another thread may set it.
// The cache is not owned here.
std::atomic<IAvatarIconCache*> g_iconCache{nullptr};

constexpr const char* kOrgTimeKey = "org_update_time";

uint32_t storedOrgTime() {
  const std::string text = db::TDbSysPara().sqlGetSysStringValue(kOrgTimeKey);
  // At most ten digits get through, so stoull can neither throw nor overflow. 9999999999 passes
  // this test but exceeds 32 bits and becomes 0 below, the same as a missing value.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const uint64_t value = std::stoull(text);
  return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

void setAvatarIconCache(IAvatarIconCache* cache) { g_iconCache = cache; }
IAvatarIconCache* avatarIconCache() { return g_iconCache; }

namespace module {

IOrgModule* getOrgModule() {
  static OrgModule_Impl instance;
  return &instance;
}

}  // namespace module

OrgModule_Impl::OrgModule_Impl() : root_(std::make_shared<CElementUnit>()) {}

// The worker uses this object, and destroying a std::thread that is still joinable ends the
// process.
OrgModule_Impl::~OrgModule_Impl() { waitDownload(); }

// Must not be called on the worker itself, and so not from onDownloaded_ either, because a thread
// cannot join itself.
void OrgModule_Impl::waitDownload() {
  if (worker_.joinable()) worker_.join();
}

void OrgModule_Impl::setOrgConfig(const TJson& loginReply) {
  std::lock_guard lock(mutex_);
  config_ = OrgConfig(loginReply);
  orgUpdateTime_ = loginReply.getInt("org_update_time");
}

OrgConfig OrgModule_Impl::getOrgConfig() {
  std::lock_guard lock(mutex_);
  return config_;
}

bool OrgModule_Impl::init() {
  // An earlier download has to be joined first: assigning to a joinable std::thread further down
  // would end the process.
  waitDownload();
  loadFromDb();
  uint32_t serverTime = 0;
  {
    std::lock_guard lock(mutex_);
    serverTime = orgUpdateTime_;
  }
  // Any difference starts a download, not just a newer time: stored 1000 against a server value of
  // 900 does too. If both are 0, the cached tree is kept.
  if (storedOrgTime() == serverTime) return true;
  // The download and the parse keep off the calling (UI) thread; the cached
  // tree serves until the new one is installed.
  worker_ = std::thread([this] {
    // Running out of memory on a hostile file fails this download, not the client.
    bool replaced = false;
    QLOG_INFO("orgDownload start time,%_.", util::nowMs());
    qlog::runGuarded("organisation download", [&] { replaced = downloadOrg(); });
    QLOG_INFO("orgDownload end time,%_.", util::nowMs());
    // Called on the worker thread, after failures as well, with `replaced` telling whether a new
    // tree was installed.
    if (onDownloaded_) onDownloaded_(replaced);
  });
  return true;
}

bool OrgModule_Impl::downloadOrg() {
  const std::string tempDir = UserDataPaths::getTempDir();
  if (tempDir.empty()) return false;
  const std::string zipPath = tempDir + "org.zip";
  // Nothing of an earlier run may be taken for this one's file.
  for (const char* name : {"org.zip", "org.xml", "orgutf8.xml"}) util::delFile(text::utf8ToUtf16(tempDir + name));
  std::string xml;
  // The archive is read only if the download succeeded; its deletion below happens either way.
  const bool fetched =
      SynHttpFile(u"/quorvel/org.php?utf8=1", text::utf8ToUtf16(zipPath), kMaxOrgArchiveBytes).DownloadHttpFile() &&
                       readOrgArchive(zipPath, xml);
  util::delFile(text::utf8ToUtf16(zipPath));
  return fetched && ParseOrgXml(xml);
}

bool OrgModule_Impl::ParseOrgXml(std::string_view bytes) {
  // Parsed into a fresh root and store, so a file that fails to parse leaves the current tree as
  // it was.
  auto root = std::make_unique<CElementUnit>();
  OrgDataStore store;
  if (!parseOrgXml(bytes, module::getMainContext()->getUserId(), *root, store)) return false;
  install(std::move(root), store, true);
  return true;
}

bool OrgModule_Impl::loadFromDb() {
  OrgDataStore store;
  TDbUserInfo().sqlGetAllUsersInfo(store.users);
  TDbDepartmentInfo().sqlGetAllDepartmentInfo(store.departments);
  store.linkAll();
  db::UnitInfo unit;
  db::TDbContext().sqlGetUnitInfo(unit);
  auto root = std::make_unique<CElementUnit>();
  {
    std::lock_guard lock(mutex_);
    // The unit row supplies only the name and the child lists here, so the id is carried over from
    // the current root.
    root->id = root_->id;
  }
  root->name = unit.name;
  root->childUserIdStr = unit.childUsers;
  root->childDepartIdStr = unit.childDepts;
  // Comes after the child lists are set and the store is filled, since it links the root's
  // children from them.
  root->linkChildren(store);
  install(std::move(root), store, false);
  return true;
}

void OrgModule_Impl::install(std::unique_ptr<CElementUnit> root, OrgDataStore& store, bool downloaded) {
  // Done before taking the lock because getOrgConfig() locks mutex_ itself. It also means the new
  // store is filtered before anyone can see it.
  store.applyVisibility(getOrgConfig());
  {
    std::lock_guard lock(mutex_);
    OrgDataStore::instance().takeFrom(store);
    root_ = std::move(root);
    unsaved_ = downloaded;
  }
  // Outside the lock, so the icon cache is not called while mutex_ is held.
  refreshAvatars();
}

void OrgModule_Impl::refreshAvatars() {
  IAvatarIconCache* cache = avatarIconCache();
  if (!cache) return;
  OrgDataStore::instance().forEachAvatar(
      [&](const std::string& key, const std::string& name, const std::string& avatarKey) {
        cache->setAvatar(key, name, avatarKey);
      });
}

bool OrgModule_Impl::saveOrg() {
  std::shared_ptr<CElementUnit> root;
  uint32_t time = 0;
  {
    std::lock_guard lock(mutex_);
    // A tree loaded from the cache is not written back over it.
    if (!unsaved_) return true;
    // The shared pointer keeps this root alive while it is written without the lock, even if
    // install() replaces it meanwhile.
    root = root_;
    time = orgUpdateTime_;
  }
  if (!OrgDataStore::instance().saveToDb()) return false;
  if (!db::TDbContext().sqlInsertUnitInfo({root->name, root->getChildUserIdStr(), root->getChildDepartIdStr()})) {
    return false;
  }
  // The time stamp goes last: an interrupted write means a new download next time.
  if (!db::TDbSysPara().sqlInsertSysIntValue(kOrgTimeKey, time)) return false;
  std::lock_guard lock(mutex_);
  // If another tree was installed during the write, the flag stays set and the next call saves
  // that one. The early returns above leave it set too, so a failed save is tried again.
  if (root_ == root) unsaved_ = false;
  return true;
}

bool OrgModule_Impl::getAvatarList(AvatarList& out) {
  // The cached avatar times are compared before the new tree replaces them.
  OrgDataStore::instance().collectAvatarChanges(out);
  // A failed save does not change the result; the tree stays marked unsaved for the next attempt.
  saveOrg();
  return true;
}

bool OrgModule_Impl::updateUserAvatar(const AvatarInfo& info) {
  std::string avatarKey;
  // The store goes first: if it refuses the change, neither the database nor the icon cache is
  // touched.
  if (!OrgDataStore::instance().setUserAvatar(info.session.id, info.fileName, static_cast<uint32_t>(info.avatarTime),
                                              avatarKey)) {
    return false;
  }
  TDbUserInfo().sqlUpdateUserAvatarInfo(info);
  if (IAvatarIconCache* cache = avatarIconCache()) cache->updateAvatar(info.session.toKey(), avatarKey);
  return true;
}

DepartmentPtr OrgModule_Impl::getDepartment(uint32_t id) { return OrgDataStore::instance().getDepartment(id); }
UserPtr OrgModule_Impl::getUser(uint32_t id) { return OrgDataStore::instance().getUser(id); }

std::string OrgModule_Impl::getUserName(uint32_t id) {
  const UserPtr user = getUser(id);
  return user ? user->name : std::string();
}

std::string OrgModule_Impl::getDepartmentName(uint32_t id) {
  const DepartmentPtr department = getDepartment(id);
  return department ? department->name : std::string();
}

std::string OrgModule_Impl::getOrgJson() {
  // The status reply in its styled layout, written straight from the nodes:
  // thousands of ids need no value tree in between.
  std::string out = "{\n   \"data\" : [\n      ";
  {
    // Root and departments of the same tree, even while a new one is installed.
    std::lock_guard lock(mutex_);
    // The root's entry opens the array and the departments follow it.
    root_->appendTreeJson(out);
    OrgDataStore::instance().appendTreeJson(out);
  }
  out += "\n   ],\n   \"status\" : 1\n}\n";
  return out;
}

void OrgModule_Impl::getUserMap(Json::Value& map) {
  OrgDataStore::instance().fillUserMap(map);
  OrgDataStore::instance().fillDepartmentMap(map);
}

void OrgModule_Impl::getUserMapMembers(std::vector<util::StyledMember>& members, size_t depth) {
  OrgDataStore::instance().appendUserMapMembers(members, depth);
}

void OrgModule_Impl::getUserMapOf(const std::vector<TSessionType>& sessions, Json::Value& map) {
  OrgDataStore::instance().fillUserMapOf(sessions, map);
}

std::set<uint32_t> OrgModule_Impl::getDepartmentMembers(uint32_t id) {
  return OrgDataStore::instance().getDepartmentMembers(id);
}

bool OrgModule_Impl::hasUser(uint32_t id) { return getUser(id) != nullptr; }

bool OrgModule_Impl::hasSession(const TSessionType& session) {
  // Every kind other than kSessionDept is looked up as a user id.
  return session.kind == kSessionDept ? getDepartment(session.id) != nullptr : hasUser(session.id);
}
