/*
 * Holds the signed-in user's record and the server address for the whole process, and also takes
 * the per-user login lock and starts the program again. parseLoginData fills the record from the
 * sign-in reply; the getters, the page information and the user folder then draw on it. One mutex
 * guards the shared values, and methods that call others work on a copy instead of keeping it
 * locked.
 */
#include "core/main_context.h"

#include <ctime>

#include "core/oa_version.h"
#include "core/services.h"
#include "core/sys_config.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "platform/lock/login_lock.h"
#include "text/utf.h"
#include "util/strings.h"

namespace module {

// The instance is built on the first call, once even with several threads, and lives until the
// process exits.
MainContext* getMainContext() {
  static MainContextImpl instance;
  return &instance;
}

}  // namespace module

namespace {

// "major.minor.build"; fewer than three parts leave the version as it was.
void parseOaVersion(const std::string& text, int32_t (&version)[3]) {
  // Parsing goes into a local first, so a failed parse changes none of the three numbers; "12.5.3"
  // gives 12, 5 and 3.
  OaVersion v;
  if (!v.parse(text)) return;
  version[0] = static_cast<int32_t>(v.major);
  version[1] = static_cast<int32_t>(v.minor);
  version[2] = static_cast<int32_t>(v.build);
}

}  // namespace

// The lock folder is asked for here, so the user data paths must be usable before the first
// getMainContext() call.
MainContextImpl::MainContextImpl() : lock_(std::make_unique<platform::NamedLock>(UserDataPaths::getLockDir())) {}

MainContextImpl::~MainContextImpl() = default;

// Returns a copy made under the lock: its fields belong together, but later changes do not show in
// it.
LoginRecord MainContextImpl::getLoginRecord() {
  std::lock_guard lock(mutex_);
  return record_;
}

void MainContextImpl::setLastSyncMinTime(uint32_t seconds) {
  std::lock_guard lock(mutex_);
  record_.lastSyncMinTime = seconds;
}

void MainContextImpl::setUid(uint32_t uid) {
  std::lock_guard lock(mutex_);
  record_.uid = uid;
}

uint32_t MainContextImpl::getUid() {
  std::lock_guard lock(mutex_);
  return record_.uid;
}

// True only when the id differs from the stored one, which lets a caller tell a new session from a
// repeated one.
bool MainContextImpl::setSessionId(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (record_.sessionId == id) return false;
  record_.sessionId = id;
  return true;
}

std::string MainContextImpl::getSessionId() {
  std::lock_guard lock(mutex_);
  return record_.sessionId;
}

std::string MainContextImpl::getSelfSessionKey() {
  // The uid is printed as a signed number: 7 gives "7_p2p", 4294967295 gives "-1_p2p".
  return std::to_string(static_cast<int32_t>(getUid())) + "_p2p";
}

void MainContextImpl::setByname(const std::string& name) {
  std::lock_guard lock(mutex_);
  record_.byname = name;
}

std::string MainContextImpl::getByname() {
  std::lock_guard lock(mutex_);
  return record_.byname;
}

std::u16string MainContextImpl::getLoginUserNameW() {
  std::lock_guard lock(mutex_);
  return text::utf8ToUtf16(record_.loginUserName);
}

uint32_t MainContextImpl::getKeepOnlineInterval() {
  std::lock_guard lock(mutex_);
  // Seconds become milliseconds: 90 gives 90000, while anything under 60, such as an absent
  // setting of 0, gives two minutes.
  return record_.keepOnlineSeconds >= 60 ? record_.keepOnlineSeconds * 1000 : 120000;
}

void MainContextImpl::parseLoginData(const TJson& data) {
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  std::lock_guard lock(mutex_);
  LoginRecord& r = record_;
  r.uid = data.getInt("uid");
  r.loginUserName = data.getString("login_user_name");
  // An empty name in the reply keeps the one already stored, unlike the login name above, which is
  // overwritten.
  if (std::string byname = data.getString("byname"); !byname.empty()) r.byname = std::move(byname);
  r.sessionId = data.getString("session_id");
  r.uploadLimitMb = data.getInt("upload_max_filesize");
  // The cast restores the sign if the subtraction wraps: server time 1000 against local time 1005
  // is stored as -5. getServerTime() adds this offset to the local clock.
  r.serverTimeOffset = static_cast<int32_t>(data.getInt("server_time") - now);
  r.uniqid = data.getString("kx_uniqid");
  r.imPort = data.getInt("im_port");
  r.deptId = data.getString("dept_id");
  status_ = static_cast<int32_t>(data.getInt("on_status"));
  // Only the exact text "gbk" gives 0; any other or missing charset counts as UTF-8.
  r.utf8Server = data.getString("dezo_charset") == "gbk" ? 0 : 1;
  r.hideWeather = data.getBool("isHideWeather");
  r.hideOrg = data.getBool("isHideOrg");
  r.limitFileTransfer = data.getBool("isLimitFileTransfer");
  r.oaType = data.getInt("oa_type");
  r.imDisabled = data.getInt("im_range") == 2 ? 1 : 0;
  r.noticeDisabled = data.getInt("is_msg_limit_transfer") == 1 ? 1 : 0;
  r.keepOnlineSeconds = data.getInt("online_ref_sec");
  r.navs = data.getString("navs");
  // isMember() needs an object, hence the check before it. Without the member the icons become
  // null, so none remain from an earlier sign-in.
  r.replaceNavsIcons = data.value.isObject() && data.value.isMember("replaceNavsIcons")
                           ? data.value["replaceNavsIcons"]
                           : Json::Value();
  // A version that does not parse keeps the previous numbers.
  parseOaVersion(data.getString("dezo_version"), r.oaVersion);
  r.managerRevoke = data.getBool("manager_revoke");
  r.imLimit = data.getInt("im_limit");
}

bool MainContextImpl::initUserFolder() {
  // Needs the uniqid and uid that parseLoginData stores. The copy lets the folder work run without
  // holding the mutex.
  const LoginRecord r = getLoginRecord();
  return UserDataPaths::initUserFolder(r.uniqid, r.uid);
}

void MainContextImpl::getPageLoginInfo(TJson& out) {
  // The lock is free again after this copy, which getServerAddress() below relies on to take it
  // itself. Members already in the output under other names are kept.
  const LoginRecord r = getLoginRecord();
  Json::Value& v = out.value;
  v["uid"] = Json::Value(static_cast<Json::UInt>(r.uid));
  v["deptId"] = r.deptId;
  v["isHideWeather"] = r.hideWeather;
  v["isHideOrg"] = r.hideOrg;
  v["isLimitFileTransfer"] = r.limitFileTransfer;
  v["oaType"] = Json::Value(static_cast<Json::UInt>(r.oaType));
  v["imDisable"] = Json::Value(static_cast<Json::UInt>(r.imDisabled));
  // The page's name for this differs from the record's: noticeDisabled goes out as "smsDisable".
  v["smsDisable"] = Json::Value(static_cast<Json::UInt>(r.noticeDisabled));
  v["oaAddr"] = getServerAddress(false);
  v["PHPSESSID"] = r.sessionId;
  v["navs"] = r.navs;
  v["replaceNavsIcons"] = r.replaceNavsIcons;
  v["imLimit"] = Json::Value(static_cast<Json::UInt>(r.imLimit));
  v["managerRevoke"] = r.managerRevoke;
}

bool MainContextImpl::isFileTooBig(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Compares whole mebibytes, and the limit itself is already too big: with a limit of 10,
  // 10485759 bytes count as 9 and pass, 10485760 count as 10 and do not.
  return static_cast<uint32_t>(bytes >> 20) >= record_.uploadLimitMb;
}

std::u16string MainContextImpl::getUploadLimitText() {
  std::lock_guard lock(mutex_);
  return text::utf8ToUtf16(std::to_string(record_.uploadLimitMb) + "M");
}

uint32_t MainContextImpl::getImPort() {
  std::lock_guard lock(mutex_);
  return record_.imPort;
}

int64_t MainContextImpl::getServerTime() {
  std::lock_guard lock(mutex_);
  // Follows the local clock, so changing that clock after sign-in shifts the result by the same
  // amount.
  return static_cast<int64_t>(std::time(nullptr)) + record_.serverTimeOffset;
}

bool MainContextImpl::isUtf8Charset() {
  std::lock_guard lock(mutex_);
  return record_.utf8Server != 0;
}

void MainContextImpl::setServerAddress(const std::string& url) {
  // An empty address leaves the stored one in place.
  if (url.empty()) return;
  std::string address = url;
  if (const size_t scheme = url.find("//"); scheme != std::string::npos)
    if (const size_t path = url.find('/', scheme + 2); path != std::string::npos) address = url.substr(0, path);
  std::lock_guard lock(mutex_);
  serverAddress_ = std::move(address);
}

std::string MainContextImpl::getServerAddress(bool useConfigured) {
  std::string address;
  {
    std::lock_guard lock(mutex_);
    address = serverAddress_;
  }
  // Runs after the lock is released, so the configuration module is never called with mutex_ held.
  // The configured address also steps in when none has been set.
  if (useConfigured || address.empty()) address = module::getSysConfigModule()->getOaAddress();
  // Removes one trailing slash or backslash, not a whole run of them.
  if (!address.empty() && (address.back() == '/' || address.back() == '\\')) address.pop_back();
  return address;
}

std::u16string MainContextImpl::getRecallText(uint32_t uid) {
  const LanguageTable& texts = LanguageTable::instance();
  std::u16string out;
  if (uid == getUid()) {
    out = texts.getText("you", "您");
  } else {
    core::IUserDirectory* directory = core::userDirectory();
    // Without a directory the name is empty and the text begins with a bare pair of quotes.
    out = u"\"" + text::utf8ToUtf16(directory ? directory->userName(uid) : std::string()) + u"\"";
  }
  return out + texts.getText("recallMessage", "撤回了一条消息!");
}

bool MainContextImpl::createUserSemaphore(const std::string& name) {
  // Both other outcomes return false; only the log tells a failed lock from one held by another
  // process.
  switch (lock_->take(name)) {
    case platform::NamedLock::Result::Taken:
      return true;
    case platform::NamedLock::Result::HeldByOther:
      return false;
    case platform::NamedLock::Result::Failed:
      break;
  }
  QLOG_ERROR("login lock %_ cannot be taken", lock_->pathFor(name));
  return false;
}

void MainContextImpl::closeUserSemaphore() { lock_->release(); }

void MainContextImpl::restart() {
  const char* arg = nullptr;
  // The reason must be set beforehand: any value not listed returns without starting anything.
  // kRestartLogin starts the program without an argument.
  switch (restartReason_.load()) {
    case kRestartLogin: break;
    case kRestartChangeUser: arg = "-cu"; break;
    case kRestartClearCache: arg = "-rc"; break;
    case kRestartForcedOffline: arg = "-ie"; break;
    default: return;
  }
  // Clearing comes before the start, so the new process cannot be using the temp folder while it
  // is deleted.
  if (restartReason_ == kRestartClearCache) {
    if (core::IUserDirectory* directory = core::userDirectory()) directory->clearCacheTables();
    // An empty path is skipped, so deleteDirectory() is never given one.
    if (const std::string temp = UserDataPaths::getTempDir(); !temp.empty()) util::deleteDirectory(temp);
  }
  std::vector<std::string> args;
  if (arg) args.emplace_back(arg);
  // By its own path: started as "/proc/self/exe" the new process would be named "exe".
  const std::string program = util::getExePath();
  if (program.empty() || !core::processStarter().start(program, args)) QLOG_ERROR("restart fail");
}
