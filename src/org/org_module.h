#pragma once
// The organisation of the OA server for the rest of the client: after each
// sign-in the cached tree is loaded at once, and the organisation file is
// downloaded on a worker thread when the server's time stamp differs from the
// cached one; the new tree replaces the cached one in one step when it is
// ready. Look-ups by id, the pages' tree and user maps, avatar lists.
//
// Threads: setOrgConfig and init on the main thread; look-ups from any
// thread; updateUserAvatar from the pool worker that fetched the avatar.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "org/org_config.h"
#include "org/org_nodes.h"
#include "org/org_store.h"
#include "session_types/session_types.h"
#include "tasks/transfer_record.h"
#include "util/json.h"

// The avatar icon cache of the UI, as the organisation and group lists fill it.
class IAvatarIconCache {
 public:
  virtual ~IAvatarIconCache() = default;
  // Records (or refreshes) the entry of a user or group key and loads its icon.
  virtual void setAvatar(const std::string& key, const std::string& name, const std::string& avatarKey) = 0;
  // Changes the avatar key of an entry that exists; creates none.
  virtual void updateAvatar(const std::string& key, const std::string& avatarKey) = 0;
};
// Start-up: the UI installs its cache (none: avatars are not announced).
void setAvatarIconCache(IAvatarIconCache* cache);
[[nodiscard]] IAvatarIconCache* avatarIconCache();

// Parses an organisation file held in memory into a root and a store of its
// own. The declaration's encoding "gbk" (exactly) marks GB18030 text; anything
// else is UTF-8. The mobile number of a user who withholds it is dropped here
// unless the user is `selfId`. False (logged) for a malformed file.
[[nodiscard]] bool parseOrgXml(std::string_view bytes, uint32_t selfId, CElementUnit& root, OrgDataStore& store);
// The organisation file inside the downloaded archive: "orgutf8.xml", else
// "org.xml", read into memory. False when the archive has neither or is bad.
[[nodiscard]] bool readOrgArchive(const std::string& zipPath, std::string& xml);

namespace module {

class IOrgModule {
 public:
  virtual bool init() = 0;
  [[nodiscard]] virtual DepartmentPtr getDepartment(uint32_t id) = 0;
  [[nodiscard]] virtual UserPtr getUser(uint32_t id) = 0;
  [[nodiscard]] virtual std::string getUserName(uint32_t id) = 0;
  [[nodiscard]] virtual std::string getDepartmentName(uint32_t id) = 0;
  virtual bool updateUserAvatar(const AvatarInfo& info) = 0;
  virtual bool getAvatarList(AvatarList& out) = 0;
  [[nodiscard]] virtual std::string getOrgJson() = 0;
  virtual void getUserMap(Json::Value& map) = 0;
  // The same entries as styled text at that depth, for the page's whole map.
  virtual void getUserMapMembers(std::vector<util::StyledMember>& members, size_t depth) = 0;
  // The user map's entries of those users and departments alone.
  virtual void getUserMapOf(const std::vector<TSessionType>& sessions, Json::Value& map) = 0;
  [[nodiscard]] virtual std::set<uint32_t> getDepartmentMembers(uint32_t id) = 0;
  [[nodiscard]] virtual bool hasUser(uint32_t id) = 0;
  [[nodiscard]] virtual bool hasSession(const TSessionType& session) = 0;
  [[nodiscard]] virtual OrgConfig getOrgConfig() = 0;
  virtual void setOrgConfig(const TJson& loginReply) = 0;
  virtual ~IOrgModule() = default;
};

// The process-wide module, built on first call.
IOrgModule* getOrgModule();

}  // namespace module

class OrgModule_Impl final : public module::IOrgModule {
 public:
  OrgModule_Impl();
  // Waits for a running download.
  ~OrgModule_Impl() override;

  // Loads the cache now and, when the server's time stamp differs from the
  // cached one, starts the download on a worker thread.
  bool init() override;
  DepartmentPtr getDepartment(uint32_t id) override;
  UserPtr getUser(uint32_t id) override;
  std::string getUserName(uint32_t id) override;
  std::string getDepartmentName(uint32_t id) override;
  bool updateUserAvatar(const AvatarInfo& info) override;
  // Appends the avatars to fetch; after a download also writes the new tree
  // into the cache.
  bool getAvatarList(AvatarList& out) override;
  std::string getOrgJson() override;
  void getUserMap(Json::Value& map) override;
  void getUserMapMembers(std::vector<util::StyledMember>& members, size_t depth) override;
  void getUserMapOf(const std::vector<TSessionType>& sessions, Json::Value& map) override;
  std::set<uint32_t> getDepartmentMembers(uint32_t id) override;
  bool hasUser(uint32_t id) override;
  bool hasSession(const TSessionType& session) override;
  OrgConfig getOrgConfig() override;
  void setOrgConfig(const TJson& loginReply) override;

  // Called on the worker after a download ended: true when a new tree replaced
  // the cached one. Set before init.
  void setOnDownloaded(std::function<void(bool replaced)> fn) { onDownloaded_ = std::move(fn); }
  [[nodiscard]] bool hasOnDownloaded() const { return static_cast<bool>(onDownloaded_); }
  // Blocks until no download runs (tests, exit).
  void waitDownload();

  // The steps, for the worker and for tests: download, parse and swap in a
  // new tree; load the cache; write the tree into the cache.
  bool downloadOrg();
  bool ParseOrgXml(std::string_view bytes);
  bool loadFromDb();
  bool saveOrg();

 private:
  void install(std::unique_ptr<CElementUnit> root, OrgDataStore& store, bool downloaded);
  void refreshAvatars();

  mutable std::mutex mutex_;
  std::shared_ptr<CElementUnit> root_;
  OrgConfig config_;
  uint32_t orgUpdateTime_ = 0;
  bool unsaved_ = false;  // the tree came from a download and is not in the cache yet
  std::function<void(bool)> onDownloaded_;
  std::thread worker_;
};
