#pragma once
// The persisted settings records: OaConfig (every setting of the
// installation, "global.kx") and AccountMap (the remembered logins,
// "account.kx"), with their parts UrlInfo, RectInfo and Account.
//
// Threads: the records have no lock, so only the main thread reads and
// changes them; other threads read the settings module's snapshot of the
// server entries instead.
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/json.h"

namespace settings {
class ArchiveWriter;
class ArchiveReader;
}  // namespace settings

// What the login page entered; held by the main context.
struct LoginInput {
  std::string userName;
  std::string passWord;
  std::string ukey;
  std::map<std::string, std::string> verifyCodes;
  bool isRemember = false;
  bool isAutoLogin = false;

  // The password when it is to be remembered, else "".
  [[nodiscard]] std::string getRememberedPassword() const { return isRemember ? passWord : std::string(); }
};

struct UrlInfo {
  static constexpr uint32_t kClassVersion = 1;
  int32_t id = 0;
  std::string name;
  std::string oaAddr;
  std::string imIp;
  int32_t imPort = 0;

  [[nodiscard]] TJson toJson() const;
  [[nodiscard]] TJson toLoginJson() const;
  void fromJson(const TJson& json);
};

struct RectInfo {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool maximized = false;
};

struct Account {
  std::string name;
  std::string pass;
};

class AccountMap {
 public:
  static constexpr uint32_t kClassVersion = 2;
  static constexpr size_t kMaxAccounts = 5;
  using Accounts = std::list<Account>;

  // Puts the account first in the domain's list with the given password (a
  // name occurs once, at most five), then saves.
  void add(const std::string& domain, const Account& account, const std::string& password);
  // Drops the domain's accounts of that name; the domain stays. Not saved.
  void remove(const std::string& domain, const Account& account);
  // Drops every domain not in the set. Not saved.
  void retainHosts(const std::set<std::string>& domains);

  void save() const;
  void load();
  [[nodiscard]] TJson toJson() const;

  void write(settings::ArchiveWriter& w) const;
  // Reads what the archive holds; an archive cut short keeps what was read.
  void read(settings::ArchiveReader& r);

  [[nodiscard]] const std::map<std::string, Accounts>& domains() const { return domains_; }

 private:
  std::map<std::string, Accounts> domains_;
};

class OaConfig {
 public:
  static constexpr uint32_t kClassVersion = 10;
  static constexpr int32_t kDefaultImPort = 1188;

  OaConfig();

  // Fields in archive order.
  double dataVersion = 0.0;
  std::string userName;
  std::string passWord;
  std::vector<UrlInfo> urls;
  bool isDemoUrlVisible = true;
  std::string demoUrlText;
  std::string demoUrlValue;
  bool isAutoLogin = false;
  std::string receiveFileUrl;
  bool closeVoice = false;
  bool autoReceive = false;
  std::map<std::string, std::string> quickReplays;
  bool autoOffline = true;
  std::string autoOfflineTime = "10";
  bool autoReplayWhenBusy = true;
  bool autoReplayWhenOffline = true;
  std::string autoReplayContent;
  std::string sendMsgKey = "0";
  std::string captureScreenCustom = "A";
  std::string autoRun = "0";
  std::string closeEvent = "0";
  bool isRemember = false;
  int32_t urlId = 0;
  bool captureIgnoreWindow = false;
  std::string theme = "light";
  bool downloadedCloseDownWnd = false;
  std::string reservedText;
  RectInfo mainWndRect;                    // from class version 2
  bool ctrlEnter = false;                  // 3
  std::string downloadPath;                // 4
  std::string menuUse = "recent";          // 5
  int32_t remindMode = 0;                  // 6
  std::string defaultShow = "chat";        // 7
  bool receiveWithSender = false;          // 8
  int32_t chatFontSize = 14;               // 9
  std::string locale;                      // 10

  [[nodiscard]] static std::string randomUserName();

  [[nodiscard]] std::string getOaAddress() const;
  [[nodiscard]] std::string getOaHost() const;
  [[nodiscard]] std::set<std::string> getAllOaHosts() const;
  [[nodiscard]] std::string getImIp() const;
  [[nodiscard]] int32_t getImPort() const;
  [[nodiscard]] std::string getLocale() const;
  [[nodiscard]] std::string getDownloadPath() const;
  void setDownloadPath(const std::string& path);
  void setLoginInfo(const LoginInput& login);
  void setMainWndRect(const RectInfo& rect);  // then saves
  [[nodiscard]] std::string getReceiveFileUrl() const { return receiveFileUrl; }
  [[nodiscard]] std::string getAutoReplayContent() const { return autoReplayContent; }
  [[nodiscard]] std::string getDefaultShow() const { return defaultShow; }
  // Makes receiveFileUrl name an existing folder (the data root's receive folder otherwise). Not saved.
  void ensureReceiveFolder();

  [[nodiscard]] static std::string getFilePath();
  void save() const;
  void load();

  // Page forms.
  [[nodiscard]] TJson toJson() const;
  [[nodiscard]] TJson toLoginJson() const;
  [[nodiscard]] TJson toChatJson() const;
  [[nodiscard]] TJson quickRepliesToJson() const;
  void fromJson(const TJson& data);      // then saves
  void fromChatJson(const TJson& json);  // then saves

  // The client writes every field (class version kClassVersion). The launcher
  // writes the older, shorter form: class version 0, the first 27 fields with
  // server entries of id, name and address only, and nothing but the version
  // number when that is below kLauncherFieldsSince.
  enum class Form { Client, Launcher };
  static constexpr double kLauncherFieldsSince = 20190121.0;
  void write(settings::ArchiveWriter& w, Form form = Form::Client) const;
  // Reads what the archive holds; an archive cut short keeps what was read.
  void read(settings::ArchiveReader& r);

 private:
  const UrlInfo* selectedEntry() const;
};

namespace settings {

// The locale of the environment as a UI locale name: LC_ALL, LC_MESSAGES or
// LANG, "zh_CN.UTF-8" giving "zh-CN"; "C", "POSIX" or nothing gives "zh-CN".
[[nodiscard]] std::string systemLocale();

}  // namespace settings
