/*
 * Holds the settings records and the remembered accounts, applies page JSON to them and builds
 * page JSON from them. The records are plain main-thread data, so the methods here that may move a
 * server entry or the automatic reply call publishSnapshots() afterwards, which gives other
 * threads immutable copies. Folders are worked out from the records on each call, with fallbacks.
 * Autostart, sounds, windows and display names go through the installed services, and a missing
 * one just skips that step.
 */
#include "core/sys_config.h"

#include "core/main_context.h"
#include "core/services.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "log/log.h"
#include "platform/system/system_queries.h"
#include "text/utf.h"

namespace module {

ISysConfigModule* getSysConfigModule() {
  static SysConfigModule_Impl instance;
  return &instance;
}

}  // namespace module

namespace {

// An empty folder stays empty, since adding a slash would turn it into the root directory.
std::u16string withSlash(std::u16string folder) {
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder;
}

}  // namespace

SysConfigModule_Impl::SysConfigModule_Impl() {
  accounts_.load();
  config_.load();
  // The flag is inverted text: "0" means autostart is on and "1" means off. The system's actual
  // state replaces whatever the settings file held.
  config_.autoRun = std::string(1, util::isAutoRunEnabled() ? '0' : '1');
  publishSnapshots();
}

// Both copies are built before the lock is taken, so readers wait only for two pointer moves. A
// reader still holding an older snapshot keeps it alive through its own shared_ptr.
void SysConfigModule_Impl::publishSnapshots() {
  auto servers = std::make_shared<const ServerEntries>(
      ServerEntries{config_.getOaAddress(), config_.getOaHost(), config_.getImIp(), config_.getImPort()});
  auto reply = std::make_shared<const AutoReplySettings>(
      AutoReplySettings{config_.autoReplayWhenBusy, config_.autoReplayWhenOffline, config_.getAutoReplayContent()});
  std::lock_guard lock(snapshotMutex_);
  servers_ = std::move(servers);
  autoReply_ = std::move(reply);
}

std::shared_ptr<const ServerEntries> SysConfigModule_Impl::getServers() {
  std::lock_guard lock(snapshotMutex_);
  return servers_;
}

std::shared_ptr<const AutoReplySettings> SysConfigModule_Impl::getAutoReply() {
  std::lock_guard lock(snapshotMutex_);
  return autoReply_;
}

TJson SysConfigModule_Impl::getConfigJson() {
  config_.ensureReceiveFolder();
  TJson j = config_.toJson();
  // The uid is 0 by default, so the import history entry shows only once a user's id is set.
  j.value["showImportHistory"] = module::getMainContext()->getUid() != 0;
  return j;
}

bool SysConfigModule_Impl::setConfigJson(const std::string& json) {
  TJson page;
  if (!page.parse(json) || !page.value.isObject() || !page.value.isMember("data")) return true;
  // Remembered before fromJson() overwrites it, so the companion starts only when the switch
  // really moved: "1" to "0" runs it with "-a", while "0" to "0" runs nothing.
  const bool wasOn = config_.autoRun == "0";
  config_.fromJson(page.getChild("data"));
  publishSnapshots();
  const bool isOn = config_.autoRun == "0";
  if (isOn != wasOn) setAutoRun(isOn);
  return true;
}

void SysConfigModule_Impl::setAutoRun(bool on) {
  const std::string companion = util::getExeDir() + "quorvelAuth";
  if (!core::processStarter().start(companion, {on ? "-a" : "-d"}))
    QLOG_ERROR("start %_ fail", companion);
}

bool SysConfigModule_Impl::onLoginSucceed(const LoginInput& login) {
  // Comes first because the host list and the current host used below are read from these records.
  config_.setLoginInfo(login);
  publishSnapshots();  // the page may have changed the entries in the records directly
  accounts_.retainHosts(config_.getAllOaHosts());
  accounts_.add(config_.getOaHost(), Account{login.userName, {}}, login.getRememberedPassword());
  return true;
}

bool SysConfigModule_Impl::forgetPassword(const Account& account) {
  config_.passWord.clear();
  config_.save();
  // The account stays in the list with an empty password; removeAccount() is the call that takes
  // it out.
  accounts_.add(config_.getOaHost(), account, "");
  return true;
}

bool SysConfigModule_Impl::removeAccount(const std::string& domain, const Account& account) {
  accounts_.remove(domain, account);
  accounts_.save();
  return true;
}

TJson SysConfigModule_Impl::getLoginJson() {
  TJson j = config_.toLoginJson();
  j.value["autoLoginHide"] = autoLoginDisabled_;
  j.value["accountList"] = accounts_.toJson().value;
  return j;
}

std::u16string SysConfigModule_Impl::getDownloadDir() {
  const std::u16string path = text::utf8ToUtf16(config_.getDownloadPath());
  // A download folder that is unset or no longer exists is not created here; the receive folder
  // stands in for it.
  if (!path.empty() && util::isFileExistW(path)) return withSlash(path);
  return getReceiveDir();
}

std::u16string SysConfigModule_Impl::getReceiveDir() {
  config_.ensureReceiveFolder();
  const std::string folder = config_.receiveFileUrl;
  // The default receive folder is used only when the configured one is absent and cannot be
  // created; the setting itself is left as it is.
  if (!util::isPathExist(folder) && !util::createDirectories(folder))
    return withSlash(text::utf8ToUtf16(UserDataPaths::getFileReceiveDir()));
  return withSlash(text::utf8ToUtf16(folder));
}

// With the per-sender option on, sender "42" known as "Ann" gets a subfolder built from "Ann_42",
// so two senders sharing a display name stay apart. Without the option, a sender, a directory
// service or a known name, the plain receive folder is returned.
std::u16string SysConfigModule_Impl::getReceivePath(const std::string& sender) {
  const std::u16string folder = getReceiveDir();
  core::IUserDirectory* directory = core::userDirectory();
  if (!config_.receiveWithSender || sender.empty() || !directory) return folder;
  const std::string name = directory->displayName(sender);
  if (name.empty()) return folder;
  // Names from the server meet the folder only as one safe component.
  const std::string path = util::joinSafe(text::utf16ToUtf8(folder), name + "_" + sender) + "/";
  if (!util::createDirectories(path)) QLOG_ERROR("create receive folder for %_ fail", sender);
  return text::utf8ToUtf16(path);
}

void SysConfigModule_Impl::notifyObservers() {
  const std::set<ISysConfigCallback*> observers = observers_;  // an observer may remove itself
  for (ISysConfigCallback* o : observers) o->onConfigChanged();
}

void SysConfigModule_Impl::playSound(bool message) {
  if (config_.closeVoice) return;
  if (core::ISoundPlayer* player = core::soundPlayer())
    player->play(util::getExeDir() + (message ? "msg.wav" : "notice.wav"));
}

void SysConfigModule_Impl::setChatConfigJson(const TJson& json) {
  // Kept from before the records change, so the settings window hears of ctrlEnter only when it
  // differs.
  const bool ctrlEnter = config_.ctrlEnter;
  config_.fromChatJson(json);
  publishSnapshots();  // "urlId" selects another entry
  core::IWindows* windows = core::windows();
  if (config_.ctrlEnter != ctrlEnter && windows) {
    TJson update{Json::Value(Json::objectValue)};
    update.value["ctrlEnter"] = config_.ctrlEnter;
    windows->updateConfigWindow(update);
  }
  if (json.value.isObject() && json.value.isMember("locale")) {
    // Set before the windows close, because closing them ends the message loop and the restart
    // after it depends on this reason.
    module::getMainContext()->setRestartReason(MainContextImpl::kRestartChangeUser);
    if (windows) windows->closeAll();
  }
}

void SysConfigModule_Impl::setDownloadedCloseDownWnd(bool value) {
  // An unchanged value stops here, sparing a save and a window update.
  if (value == config_.downloadedCloseDownWnd) return;
  config_.downloadedCloseDownWnd = value;
  config_.save();
  if (core::IWindows* windows = core::windows()) {
    TJson update{Json::Value(Json::objectValue)};
    update.value["downloadedCloseDownWnd"] = value;
    windows->updateConfigWindow(update);
  }
}
