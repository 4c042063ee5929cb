#pragma once
// Inside the IM module: the module, its two connect clients, the connection
// watchdog. Only the module's own sources and its tests include this.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "im/im.h"
#include "im/network_service.h"
#include "im/tasks.h"
#include "net/kit/ordered_worker.h"
#include "util/call_guard.h"

namespace platform {
class AddressWatcher;
}

class IMsgClientCallback {
 public:
  virtual ~IMsgClientCallback() = default;
  virtual void OnLoginSucceed() = 0;
  virtual void OnConnectFail() = 0;
  virtual void OnLoginFail() = 0;
  virtual void OnLoginStatus(bool loggedIn) = 0;
  virtual void OnRecentSessions(const std::string& json) = 0;
};

class ILoginClientCallback {
 public:
  virtual ~ILoginClientCallback() = default;
  virtual void OnLoginConnectSuccess(const std::string& ip, uint32_t port) = 0;
  virtual void OnLoginConnectFail() = 0;
};

// What both clients share of the module.
struct ImContext {
  NetworkService& service;
  ImServices& services;
  // Runs blocking work (HTTP) off the kit's threads, one job at a time;
  // dropped once the module is being destroyed.
  std::function<void(std::function<void()>)> runBlocking;
};

// Key exchange, login, group list and push synchronisation on every new
// connection to the message server.
class MsgClient final : public ConnectedObserver,
                        public SecretCGICallback,
                        public LoginCGICallback,
                        public GroupListCGICallback,
                        public SynPushCGICallback {
 public:
  MsgClient(ImContext& context, IMsgClientCallback& callback) : ctx_(context), callback_(callback) {}

  // connectNow false: the kit's next reconnect goes there.
  void connect(const std::string& host, uint16_t port, bool connectNow = true);
  void ConnectSucceed() override;
  void ConnectFail() override;

  void sendSecretCGITask();
  void sendLoginCGITask();
  void sendGroupListCGITask();
  void sendSynPushCGITask();

  void OnResponse(CGITask* task, const login::SecretRsp& answer) override;
  void OnResponse(CGITask* task, const login::LoginRsp& answer) override;
  void OnFailure(CGITask* task) override;
  void OnResponse(CGITask* task, const group::ListRsp& answer) override;
  void OnResponse(CGITask* task, const syn::PushRsp& answer) override;

  [[nodiscard]] bool firstSyncDone() const { return firstSyncDone_.load(); }

 private:
  ImContext& ctx_;
  IMsgClientCallback& callback_;
  std::atomic<bool> firstSyncDone_{false};
};

// Cluster mode: asks the login server which message server to use.
class LoginClient final : public ConnectedObserver, public LoginAddrCGICallback {
 public:
  LoginClient(ImContext& context, ILoginClientCallback& callback) : ctx_(context), callback_(callback) {}

  // connectNow false: the kit's next reconnect goes there.
  void connect(const std::string& host, uint16_t port, bool connectNow = true);
  void ConnectSucceed() override;
  void ConnectFail() override;
  void OnResponse(CGITask* task, const login::LoginAddrRsp& answer) override;
  void OnFailure(CGITask* task) override;

 private:
  ImContext& ctx_;
  ILoginClientCallback& callback_;
  std::mutex mutex_;
  std::string host_;
};

// The 30/10 rule on its own ticking thread: a window of 30 ticks without a
// heartbeat or acknowledgement schedules a reconnect, which the next 10-tick
// check carries out.
class ConnectionWatchdog {
 public:
  ConnectionWatchdog(std::chrono::milliseconds tick, std::function<void()> check30, std::function<void()> check10);
  ~ConnectionWatchdog();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

class ImModule_Impl final : public module::IImModule,
                            public MsgCGICallback,
                            public SynCGICallback,
                            public IMsgClientCallback,
                            public ILoginClientCallback {
 public:
  ImModule_Impl(ImServices& services, const ImOptions& options);
  ~ImModule_Impl() override;

  void init(const TJson& config) override;
  void start() override;
  void setCallback(IMarsCallback* callback) override;
  void setForeground(bool foreground) override;
  void stop() override;
  void login() override;
  uint32_t sendMsg(uint64_t clientId, const MessageEntity& message) override;
  uint32_t sendAutoReply(const std::string& sessionKey) override;
  uint32_t sendMsgRead(const std::string& sessionKey, uint64_t maxMsgId) override;
  uint32_t sendShake(uint32_t toId) override;
  uint32_t sendRecall(const std::string& sessionKey, uint64_t msgId, bool isFile) override;
  uint32_t sendFileRecv(const MessageEntity& message) override;
  uint32_t sendTransMsg(const std::vector<std::string>& sessionKeys, const std::string& text, uint8_t type) override;
  uint32_t synMsg(const std::string& sessionKey, uint64_t msgId, uint32_t count) override;
  void onHeartbeat() override { heartbeatSeen_.store(true); }
  bool isOnline() override { return online_.load(); }

  void OnResponse(CGITask* task, const msg::MsgAck& answer) override;
  void OnResponse(CGITask* task, const syn::SynRsp& answer) override;

  void OnLoginSucceed() override;
  void OnConnectFail() override;
  void OnLoginFail() override;
  void OnLoginStatus(bool loggedIn) override;
  void OnRecentSessions(const std::string& json) override;
  void OnLoginConnectSuccess(const std::string& ip, uint32_t port) override;
  void OnLoginConnectFail() override;
  void OnAddrChange();

  // The watchdog's two checks.
  void check30();
  void check10();

  NetworkService& service() { return ctx_.service; }
  MsgClient& msgClient() { return *msgClient_; }
  ImContext& context() { return ctx_; }
  [[nodiscard]] bool clusterMode() const { return cluster_.load(); }

 private:
  template <class T>
  uint32_t start(std::unique_ptr<T> task) {
    return service_->StartTask(std::move(task));
  }

  ImServices& services_;
  const ImOptions options_;
  std::atomic<bool> heartbeatSeen_{false};
  std::atomic<bool> reconnectPending_{false};
  std::atomic<bool> online_{false};
  std::atomic<bool> cluster_{false};
  // A window clearing the observer as it closes must not return while a
  // network thread is still inside one of its calls.
  util::CallGuard<IMarsCallback> observer_;
  std::mutex startMutex_;  // guards the login server's address and the started parts
  std::string loginHost_;
  uint16_t loginPort_ = 0;
  bool ignoreNextFail_ = false;  // the link to the login server is closed on purpose
  std::mutex blockingMutex_;  // guards the worker's pointer
  std::unique_ptr<kit::OrderedWorker> blocking_;
  // Destroyed in reverse: the watcher and watchdog stop, then the service (the
  // kit's threads), and only then the clients they call.
  std::unique_ptr<MsgClient> msgClient_;
  std::unique_ptr<LoginClient> loginClient_;
  std::unique_ptr<NetworkService> service_;
  ImContext ctx_;
  std::unique_ptr<ConnectionWatchdog> watchdog_;
  std::unique_ptr<platform::AddressWatcher> watcher_;
};
