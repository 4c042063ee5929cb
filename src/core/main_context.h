#pragma once
// The signed-in session's global record: who is logged in, the OA session id
// and address, the options of the login reply, what the login page entered,
// the per-user login lock, the online status, the restart reason and the
// server's clock.
//
// Threads: the login page (main thread) takes the lock and fills LoginInput;
// the login reply is parsed on a pool worker; the network threads, the pool
// and the windows read the login data; a re-login on a pool worker may replace
// the session id while others read it. The login data and the session id are
// therefore guarded by one lock, and readers get copies.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "settings/records.h"
#include "util/json.h"

namespace platform {
class NamedLock;
}

// What the login reply gave.
struct LoginRecord {
  std::string byname;
  std::string loginUserName;
  uint32_t uid = 0;
  std::string sessionId;
  uint32_t uploadLimitMb = 0;
  int32_t serverTimeOffset = 0;
  std::string uniqid;
  uint32_t imPort = 1188;
  std::string deptId;
  bool hideWeather = false;
  bool hideOrg = false;
  bool limitFileTransfer = false;
  int32_t utf8Server = 0;
  uint32_t oaType = 0;
  int32_t imDisabled = 0;
  int32_t noticeDisabled = 0;
  uint32_t lastSyncMinTime = 0;  // set after each push synchronisation
  uint32_t keepOnlineSeconds = 0;
  std::string navs;
  Json::Value replaceNavsIcons;
  uint32_t imLimit = 0;
  int32_t oaVersion[3] = {0, 0, 0};
  bool managerRevoke = false;
};

namespace module {

class MainContext {
 public:
  virtual ~MainContext() = default;
  virtual LoginRecord getLoginRecord() = 0;
  virtual void setLastSyncMinTime(uint32_t seconds) = 0;
  virtual void setUid(uint32_t uid) = 0;
  virtual uint32_t getUid() = 0;
  uint32_t getUserId() { return getUid(); }
  virtual bool setSessionId(const std::string& id) = 0;
  virtual std::string getSessionId() = 0;
  virtual std::string getSelfSessionKey() = 0;
  virtual void setByname(const std::string& name) = 0;
  virtual std::string getByname() = 0;
  virtual std::u16string getLoginUserNameW() = 0;
  virtual LoginInput* getLoginInput() = 0;
  virtual uint32_t getKeepOnlineInterval() = 0;
  virtual void setOnline() = 0;
  virtual void setStatus(int32_t status) = 0;
  virtual int32_t getStatus() = 0;
  virtual void parseLoginData(const TJson& data) = 0;
  virtual bool initUserFolder() = 0;
  virtual void getPageLoginInfo(TJson& out) = 0;
  virtual bool isFileTooBig(uint64_t bytes) = 0;
  virtual std::u16string getUploadLimitText() = 0;
  virtual uint32_t getImPort() = 0;
  virtual int64_t getServerTime() = 0;
  virtual void setRestartReason(int32_t reason) = 0;
  virtual int32_t getRestartReason() = 0;
  virtual void restart() = 0;
  virtual void setServerAddress(const std::string& url) = 0;
  virtual std::string getServerAddress(bool useConfigured) = 0;
  virtual bool createUserSemaphore(const std::string& name) = 0;
  virtual void closeUserSemaphore() = 0;
  virtual bool isUtf8Charset() = 0;
  virtual std::u16string getRecallText(uint32_t uid) = 0;
  virtual void setLoggedIn() = 0;
  virtual bool isLoggedIn() = 0;
};

// The process-wide context, built on first use.
MainContext* getMainContext();

}  // namespace module

class MainContextImpl final : public module::MainContext {
 public:
  enum RestartReason : int32_t {
    kRestartNone = 0,
    kRestartLogin = 1,
    kRestartChangeUser = 3,
    kRestartClearCache = 4,
    kRestartForcedOffline = 5,
  };

  MainContextImpl();
  ~MainContextImpl() override;

  // --- any thread ---
  LoginRecord getLoginRecord() override;
  void setLastSyncMinTime(uint32_t seconds) override;
  void setUid(uint32_t uid) override;
  uint32_t getUid() override;
  bool setSessionId(const std::string& id) override;
  std::string getSessionId() override;
  std::string getSelfSessionKey() override;
  void setByname(const std::string& name) override;
  std::string getByname() override;
  std::u16string getLoginUserNameW() override;
  uint32_t getKeepOnlineInterval() override;
  void setOnline() override { status_ = 1; }
  void setStatus(int32_t status) override { status_ = status; }
  int32_t getStatus() override { return status_; }
  // Pool worker, on the login reply's "data".
  void parseLoginData(const TJson& data) override;
  bool initUserFolder() override;
  void getPageLoginInfo(TJson& out) override;
  bool isFileTooBig(uint64_t bytes) override;
  std::u16string getUploadLimitText() override;
  uint32_t getImPort() override;
  int64_t getServerTime() override;
  void setRestartReason(int32_t reason) override { restartReason_ = reason; }
  int32_t getRestartReason() override { return restartReason_; }
  void setServerAddress(const std::string& url) override;
  std::string getServerAddress(bool useConfigured) override;
  bool isUtf8Charset() override;
  std::u16string getRecallText(uint32_t uid) override;

  // --- main thread ---
  LoginInput* getLoginInput() override { return &loginInput_; }
  // Takes the per-user login lock; false when another process holds it or it cannot be taken.
  bool createUserSemaphore(const std::string& name) override;
  void closeUserSemaphore() override;
  // After the message loop, with the lock closed: starts this program again for the reason.
  void restart() override;
  void setLoggedIn() override { loggedIn_ = true; }
  bool isLoggedIn() override { return loggedIn_; }

 private:
  std::mutex mutex_;  // guards record_ and serverAddress_
  LoginRecord record_;
  std::string serverAddress_;
  LoginInput loginInput_;
  std::atomic<bool> loggedIn_{false};
  std::atomic<int32_t> status_{0};
  std::atomic<int32_t> restartReason_{0};
  std::unique_ptr<platform::NamedLock> lock_;
};
