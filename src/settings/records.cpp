/*
 * Holds the behaviour of the settings records: choosing the server in use, changing values, and
 * converting to and from the archive. urlId drives the server lookups, where 0 stands for the demo
 * or first entry and another value selects an entry by id, with the first entry as fallback. Some
 * setters save at once, while other changes wait for the caller to save. Each write method and its
 * read method form a pair that must visit the same fields in the same order, with class versions
 * deciding which later fields are present.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "fs/paths.h"
#include "lang/language_table.h"
#include "settings/archive.h"
#include "settings/records.h"
#include "settings/url.h"

namespace {

using settings::ArchiveClass;

// Lives as long as the program, so the lookups can bind a reference to it when there are no
// entries.
const UrlInfo kNoEntry{};

}  // namespace

// ---- OaConfig: values ----

OaConfig::OaConfig()
    : userName(randomUserName()),
      demoUrlText(uiTextUtf8("demoUrlText", "BelmorOA演示地址")),
      demoUrlValue("https://demo.belmor-oa.com"),
      quickReplays{{"0", uiTextUtf8("quickReplay1", "嗯，好的")}, {"1", uiTextUtf8("quickReplay2", "好的")}},
      autoReplayContent(uiTextUtf8("autoReplayContent", "您好，我现在有事不在，一会再和您联系。")) {}

std::string OaConfig::randomUserName() {
  // The seed counts whole seconds, so two calls within one second give the same name.
  std::mt19937 generator(static_cast<unsigned>(std::time(nullptr)));
  char buf[8];
  // Zero padding gives four digits: 42 becomes "0042". They fit the buffer with room for the
  // terminator.
  std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(generator() % 1000));
  return buf;
}

const UrlInfo* OaConfig::selectedEntry() const {
  // With duplicate ids the first entry wins. The pointer returned points into urls and is valid
  // only until that vector changes.
  const auto it = std::find_if(urls.begin(), urls.end(), [this](const UrlInfo& u) { return u.id == urlId; });
  return it == urls.end() ? nullptr : &*it;
}

// With no entry at all the lookups answer empty texts and port 0.
std::string OaConfig::getOaAddress() const {
  const UrlInfo& first = urls.empty() ? kNoEntry : urls.front();
  std::string address;
  if (urlId != 0) {
    const UrlInfo* entry = selectedEntry();
    // An unknown id and an entry without an address both fall back to the first entry. With urlId
    // 2 and a blank address on entry 2, the answer is entry 1's address if that stands first.
    address = entry && !entry->oaAddr.empty() ? entry->oaAddr : first.oaAddr;
  } else {
    address = isDemoUrlVisible ? demoUrlValue : first.oaAddr;
  }
  if (address.compare(0, 4, "http") != 0) address = "http://" + address;
  return address;
}

std::string OaConfig::getOaHost() const { return util::getUrlHostPort(getOaAddress()); }

std::set<std::string> OaConfig::getAllOaHosts() const {
  std::set<std::string> hosts;
  // Takes in all entries, whichever is selected; entries that yield no host are left out, and the
  // set merges duplicates.
  for (const UrlInfo& u : urls)
    if (std::string h = util::getUrlHostPort(u.oaAddr); !h.empty()) hosts.insert(std::move(h));
  if (isDemoUrlVisible)
    if (std::string h = util::getUrlHostPort(demoUrlValue); !h.empty()) hosts.insert(std::move(h));
  return hosts;
}

std::string OaConfig::getImIp() const {
  const UrlInfo& first = urls.empty() ? kNoEntry : urls.front();
  if (urlId == 0) return isDemoUrlVisible ? demoUrlValue : first.imIp;
  const UrlInfo* entry = selectedEntry();
  return entry && !entry->imIp.empty() ? entry->imIp : first.imIp;
}

int32_t OaConfig::getImPort() const {
  // With urlId 0 the port is 1188, whatever the first entry holds and even when there are no
  // entries.
  if (urlId == 0) return kDefaultImPort;
  const UrlInfo* entry = selectedEntry();
  // The port falls back separately from the IP, so a selected entry with a port but no IP combines
  // its own port with the first entry's IP.
  if (entry && entry->imPort != 0) return entry->imPort;
  return urls.empty() ? 0 : urls.front().imPort;
}

std::string OaConfig::getLocale() const { return locale.empty() ? settings::systemLocale() : locale; }

std::string OaConfig::getDownloadPath() const {
  // rfind limited to position 0 tests for a prefix. "./down" is answered as empty, while
  // "/home/down" and "../down" are returned unchanged.
  if (downloadPath.empty() || downloadPath.rfind(".\\", 0) == 0 || downloadPath.rfind("./", 0) == 0) return {};
  return downloadPath;
}

void OaConfig::setDownloadPath(const std::string& path) {
  // An unchanged path avoids rewriting the settings file.
  if (path == downloadPath) return;
  downloadPath = path;
  save();
}

void OaConfig::setLoginInfo(const LoginInput& login) {
  isRemember = login.isRemember;
  userName = login.userName;
  // When the login is not to be remembered this stores an empty text, which also wipes a password
  // kept from an earlier login.
  passWord = login.getRememberedPassword();
  isAutoLogin = login.isAutoLogin;
  save();
}

void OaConfig::setMainWndRect(const RectInfo& rect) {
  mainWndRect = rect;
  save();
}

void OaConfig::ensureReceiveFolder() {
  if (receiveFileUrl.empty() || !util::isPathExist(receiveFileUrl))
    receiveFileUrl = UserDataPaths::getFileReceiveDir();
}

std::string OaConfig::getFilePath() { return UserDataPaths::getGlobalConfigPath(); }

namespace settings {

std::string systemLocale() {
  std::string name;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable that is set but empty is passed over; the first one with text decides, even if
    // that text is "C".
    if (v && *v) {
      name = v;
      break;
    }
  }
  // Cutting the suffix before the test below makes "C.UTF-8" count as "C". When neither character
  // occurs, find_first_of gives npos and the whole name stays.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return "zh-CN";
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

}  // namespace settings

// ---- AccountMap ----

void AccountMap::remove(const std::string& domain, const Account& account) {
  const auto it = domains_.find(domain);
  if (it == domains_.end()) return;
  it->second.remove_if([&](const Account& a) { return a.name == account.name; });
}

void AccountMap::add(const std::string& domain, const Account& account, const std::string& password) {
  // Copied before the removal, because the arguments may refer to an element of the very list that
  // remove() erases from.
  Account fresh{account.name, password};
  remove(domain, account);
  // Creates the list for a domain not seen before. Removing first and then adding at the front
  // moves a known name to the front, and the trimming then drops the oldest: a sixth name pushes
  // out the last of five.
  Accounts& list = domains_[domain];
  list.push_front(std::move(fresh));
  while (list.size() > kMaxAccounts) list.pop_back();
  save();
}

void AccountMap::retainHosts(const std::set<std::string>& domains) {
  // An empty set drops every domain.
  std::erase_if(domains_, [&](const auto& entry) { return !domains.count(entry.first); });
}

// ---- archive form ----

namespace {

void writeUrl(settings::ArchiveWriter& w, const UrlInfo& u, uint32_t version) {
  // The version reaches the archive only with the first entry, so all entries of one archive must
  // be written with the same version.
  w.prefix(ArchiveClass::UrlInfo, version);
  w.i32(u.id);
  w.text(u.name);
  w.text(u.oaAddr);
  if (version == 0) return;
  w.text(u.imIp);
  w.i32(u.imPort);
}

bool readUrl(settings::ArchiveReader& r, UrlInfo& u) {
  uint32_t version = 0;
  if (!r.prefix(ArchiveClass::UrlInfo, version) || !r.i32(u.id) || !r.text(u.name) || !r.text(u.oaAddr)) return false;
  if (version >= 1) return r.text(u.imIp) && r.i32(u.imPort);
  // Version 0 entries carry no messaging server, so it is derived from the web address's host and
  // the default port 1188. Later entries get the same version back from prefix() and take the same
  // branch.
  u.imIp = util::getUrlHost(u.oaAddr);
  u.imPort = OaConfig::kDefaultImPort;
  return true;
}

void writeAccount(settings::ArchiveWriter& w, const Account& a) {
  w.prefix(ArchiveClass::Account, 0);
  w.text(a.name);
  w.text(a.pass);
}

bool readAccount(settings::ArchiveReader& r, Account& a) {
  uint32_t version = 0;
  return r.prefix(ArchiveClass::Account, version) && r.text(a.name) && r.text(a.pass);
}

}  // namespace

void AccountMap::write(settings::ArchiveWriter& w) const {
  w.prefix(ArchiveClass::AccountMap, kClassVersion);
  w.prefix(ArchiveClass::DomainMap, 0);
  w.u32(static_cast<uint32_t>(domains_.size()));
  // The element version, which collection() reads and discards.
  w.u32(0);
  for (const auto& [domain, accounts] : domains_) {
    // Only the first pair gets this prefix; the second domain starts directly with its text. An
    // empty map writes none.
    w.prefix(ArchiveClass::DomainPair, 0);
    w.text(domain);
    w.prefix(ArchiveClass::AccountList, 0);
    w.u32(static_cast<uint32_t>(accounts.size()));
    w.u32(0);
    for (const Account& a : accounts) writeAccount(w, a);
  }
}

void AccountMap::read(settings::ArchiveReader& r) {
  uint32_t version = 0, ignored = 0, count = 0;
  // If the prefix cannot be read, oldForm is false, but the reader has failed and the next prefix
  // call ends the method.
  const bool oldForm = r.prefix(ArchiveClass::AccountMap, version) && version < 2;
  const ArchiveClass map = oldForm ? ArchiveClass::DomainAccountMap : ArchiveClass::DomainMap;
  const ArchiveClass pair = oldForm ? ArchiveClass::DomainAccountPair : ArchiveClass::DomainPair;
  if (!r.prefix(map, ignored) || !r.collection(count)) return;
  // Cleared only once the count is known, so an archive cut before this point leaves the current
  // map intact.
  domains_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    std::string domain;
    if (!r.prefix(pair, ignored) || !r.text(domain)) return;
    if (oldForm) {
      Account a;
      if (!readAccount(r, a)) return;
      // The old form holds one account per domain, which becomes a list of one.
      domains_[domain] = Accounts{std::move(a)};
      continue;
    }
    uint32_t n = 0;
    if (!r.prefix(ArchiveClass::AccountList, ignored) || !r.collection(n)) return;
    Accounts& list = domains_[domain];
    // Should a domain occur twice, the later list replaces the earlier one. Accounts go straight
    // into the map, so a cut inside the list keeps those already read. kMaxAccounts is not applied
    // here.
    list.clear();
    for (uint32_t k = 0; k < n; ++k) {
      Account a;
      if (!readAccount(r, a)) return;
      list.push_back(std::move(a));
    }
  }
}

void OaConfig::write(settings::ArchiveWriter& w, Form form) const {
  const bool launcher = form == Form::Launcher;
  w.prefix(ArchiveClass::OaConfig, launcher ? 0 : kClassVersion);
  w.f64(dataVersion);
  // The number itself is already written. A dataVersion of exactly 20190121 continues with the
  // fields.
  if (launcher && dataVersion < kLauncherFieldsSince) return;
  w.text(userName);
  w.text(passWord);
  const uint32_t urlVersion = launcher ? 0 : UrlInfo::kClassVersion;
  w.prefix(ArchiveClass::UrlList, 0);
  w.u32(static_cast<uint32_t>(urls.size()));
  // The same version goes here and into the entries' class prefix; read() takes it from the
  // prefix.
  w.u32(urlVersion);
  for (const UrlInfo& u : urls) writeUrl(w, u, urlVersion);
  w.boolean(isDemoUrlVisible);
  w.text(demoUrlText);
  w.text(demoUrlValue);
  w.boolean(isAutoLogin);
  w.text(receiveFileUrl);
  w.boolean(closeVoice);
  w.boolean(autoReceive);
  w.prefix(ArchiveClass::QuickReplyMap, 0);
  w.u32(static_cast<uint32_t>(quickReplays.size()));
  w.u32(0);
  for (const auto& [id, reply] : quickReplays) {
    w.prefix(ArchiveClass::QuickReplyPair, 0);
    w.text(id);
    w.text(reply);
  }
  w.boolean(autoOffline);
  w.text(autoOfflineTime);
  w.boolean(autoReplayWhenBusy);
  w.boolean(autoReplayWhenOffline);
  w.text(autoReplayContent);
  w.text(sendMsgKey);
  w.text(captureScreenCustom);
  w.text(autoRun);
  w.text(closeEvent);
  w.boolean(isRemember);
  w.i32(urlId);
  w.boolean(captureIgnoreWindow);
  w.text(theme);
  w.boolean(downloadedCloseDownWnd);
  w.text(reservedText);
  // The class version 0 written above tells read() to expect none of the fields below.
  if (launcher) return;
  w.prefix(ArchiveClass::RectInfo, 0);
  w.i32(mainWndRect.left);
  w.i32(mainWndRect.top);
  w.i32(mainWndRect.width);
  w.i32(mainWndRect.height);
  w.boolean(mainWndRect.maximized);
  w.boolean(ctrlEnter);
  w.text(downloadPath);
  w.text(menuUse);
  w.i32(remindMode);
  w.text(defaultShow);
  w.boolean(receiveWithSender);
  w.i32(chatFontSize);
  w.text(locale);
}

// Each field takes its value as soon as it is read, so an archive cut short
// keeps everything before the cut.
void OaConfig::read(settings::ArchiveReader& r) {
  uint32_t version = 0, ignored = 0, count = 0;
  // An archive holding just the version number ends here: dataVersion is updated and the other
  // fields keep their values.
  if (!r.prefix(ArchiveClass::OaConfig, version) || !r.f64(dataVersion) || !r.text(userName) ||
      !r.text(passWord) || !r.prefix(ArchiveClass::UrlList, ignored) || !r.collection(count))
    return;
  urls.clear();
  for (uint32_t i = 0; i < count; ++i) {
    UrlInfo u;
    // A half-read entry is dropped, while the complete ones before it stay.
    if (!readUrl(r, u)) return;
    urls.push_back(std::move(u));
  }
  if (!r.boolean(isDemoUrlVisible) || !r.text(demoUrlText) || !r.text(demoUrlValue) || !r.boolean(isAutoLogin) ||
      !r.text(receiveFileUrl) || !r.boolean(closeVoice) || !r.boolean(autoReceive) ||
      !r.prefix(ArchiveClass::QuickReplyMap, ignored) || !r.collection(count))
    return;
  quickReplays.clear();
  for (uint32_t i = 0; i < count; ++i) {
    std::string id, reply;
    if (!r.prefix(ArchiveClass::QuickReplyPair, ignored) || !r.text(id) || !r.text(reply)) return;
    quickReplays.emplace(std::move(id), std::move(reply));
  }
  if (!r.boolean(autoOffline) || !r.text(autoOfflineTime) || !r.boolean(autoReplayWhenBusy) ||
      !r.boolean(autoReplayWhenOffline) || !r.text(autoReplayContent) || !r.text(sendMsgKey) ||
      !r.text(captureScreenCustom) || !r.text(autoRun) || !r.text(closeEvent) || !r.boolean(isRemember) ||
      !r.i32(urlId) || !r.boolean(captureIgnoreWindow) || !r.text(theme) || !r.boolean(downloadedCloseDownWnd) ||
      !r.text(reservedText))
    return;
  // From here each group is read only if the archive's class version includes it. A version 4
  // archive supplies the window rectangle, ctrlEnter and downloadPath, and leaves menuUse and
  // later fields at the values they had.
  if (version >= 2 && (!r.prefix(ArchiveClass::RectInfo, ignored) || !r.i32(mainWndRect.left) ||
                       !r.i32(mainWndRect.top) || !r.i32(mainWndRect.width) || !r.i32(mainWndRect.height) ||
                       !r.boolean(mainWndRect.maximized)))
    return;
  if (version >= 3 && !r.boolean(ctrlEnter)) return;
  if (version >= 4 && !r.text(downloadPath)) return;
  // Text longer than one byte is replaced, so "Ctrl+A" becomes "A". This applies to old versions
  // too, but not when the read has already stopped above.
  if (captureScreenCustom.size() > 1) captureScreenCustom = "A";
  if (version >= 5 && !r.text(menuUse)) return;
  if (version >= 6 && !r.i32(remindMode)) return;
  if (version >= 7 && !r.text(defaultShow)) return;
  if (version >= 8 && !r.boolean(receiveWithSender)) return;
  if (version >= 9 && !r.i32(chatFontSize)) return;
  // A new field belongs after this one, behind a test for the next version, with kClassVersion
  // raised and write() extended at its end. Bytes left over from a higher version are ignored.
  if (version >= 10 && !r.text(locale)) return;
}
