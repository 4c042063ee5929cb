#pragma once
// The settings module: the process-wide owner of the settings records, the
// page JSON it builds and applies, the remembered accounts, the observers of
// settings changes, the download and receive folders, the sounds and the
// autostart switch through the elevated companion.
//
// Threads: the main thread calls everything except getOaAddress() and
// getServers(), which any thread may call: they read a snapshot of the server
// entries that the main thread replaces after each change, never the records
// the main thread is rewriting.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "settings/records.h"
#include "util/json.h"

class ISysConfigCallback {
 public:
  virtual void onConfigChanged() = 0;

 protected:
  ~ISysConfigCallback() = default;
};

// The server lookups of the settings at one moment; never changed once made.
struct ServerEntries {
  std::string oaAddress;
  std::string oaHost;
  std::string imIp;
  int32_t imPort = 0;
};

// The automatic reply's settings at one moment; never changed once made.
struct AutoReplySettings {
  bool whenBusy = false;
  bool whenOffline = false;
  std::string text;
};

namespace module {

class ISysConfigModule {
 public:
  // Main thread only: other threads read getServers().
  virtual OaConfig& getConfig() = 0;
  virtual TJson getConfigJson() = 0;
  virtual bool setConfigJson(const std::string& json) = 0;
  virtual bool onLoginSucceed(const LoginInput& login) = 0;
  virtual bool forgetPassword(const Account& account) = 0;
  virtual bool removeAccount(const std::string& domain, const Account& account) = 0;
  virtual TJson getLoginJson() = 0;
  virtual std::string getOaAddress() = 0;
  virtual std::u16string getDownloadDir() = 0;
  virtual std::u16string getReceiveDir() = 0;
  virtual std::u16string getReceivePath(const std::string& sender) = 0;
  virtual void disableAutoLogin() = 0;
  virtual void addObserver(ISysConfigCallback* observer) = 0;
  virtual void removeObserver(ISysConfigCallback* observer) = 0;
  virtual void notifyObservers() = 0;
  virtual void playSound(bool message) = 0;
  virtual void setChatConfigJson(const TJson& json) = 0;
  virtual void setDownloadedCloseDownWnd(bool value) = 0;
  virtual void setAutoRun(bool on) = 0;
  // Any thread.
  virtual std::shared_ptr<const ServerEntries> getServers() = 0;
  virtual std::shared_ptr<const AutoReplySettings> getAutoReply() = 0;
  virtual ~ISysConfigModule() = default;
};

// The process-wide module, built (and its files read) on first use.
ISysConfigModule* getSysConfigModule();

}  // namespace module

class SysConfigModule_Impl final : public module::ISysConfigModule {
 public:
  // Reads both files and the autostart state.
  SysConfigModule_Impl();

  OaConfig& getConfig() override { return config_; }
  TJson getConfigJson() override;
  // Applies the page's {"data": ...}; text that is not JSON or has no "data" changes nothing.
  bool setConfigJson(const std::string& json) override;
  bool onLoginSucceed(const LoginInput& login) override;
  bool forgetPassword(const Account& account) override;
  // Removes and saves, so a deleted password does not stay on disk.
  bool removeAccount(const std::string& domain, const Account& account) override;
  TJson getLoginJson() override;
  // Any thread.
  std::string getOaAddress() override { return getServers()->oaAddress; }
  std::shared_ptr<const ServerEntries> getServers() override;
  std::shared_ptr<const AutoReplySettings> getAutoReply() override;
  // Folders end with "/".
  std::u16string getDownloadDir() override;
  std::u16string getReceiveDir() override;
  std::u16string getReceivePath(const std::string& sender) override;
  void disableAutoLogin() override { autoLoginDisabled_ = true; }
  void addObserver(ISysConfigCallback* observer) override { observers_.insert(observer); }
  void removeObserver(ISysConfigCallback* observer) override { observers_.erase(observer); }
  void notifyObservers() override;
  void playSound(bool message) override;
  void setChatConfigJson(const TJson& json) override;
  void setDownloadedCloseDownWnd(bool value) override;
  // Starts the companion "quorvelAuth" of the program folder with "-a" (on) or "-d".
  void setAutoRun(bool on) override;

  [[nodiscard]] const AccountMap& accounts() const { return accounts_; }

 private:
  // Main thread, after every change of the records that may move a server
  // entry or the automatic reply.
  void publishSnapshots();

  bool autoLoginDisabled_ = false;
  std::set<ISysConfigCallback*> observers_;
  OaConfig config_;
  AccountMap accounts_;
  std::mutex snapshotMutex_;  // guards the pointers only: what they point at never changes
  std::shared_ptr<const ServerEntries> servers_;
  std::shared_ptr<const AutoReplySettings> autoReply_;
};
