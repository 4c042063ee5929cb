#pragma once
// The one object between the request tasks and the network kit: it owns the
// kit and the tasks it started, routes the kit's encode, decode and end calls
// to the task, pushes to the observer of their command id and connection
// reports to the connected observer.
//
// Threads: StartTask, clearTasks and the setters from any thread; the kit's
// calls arrive on its callback thread (isAuthed and encodeRequest under its
// lock, from its I/O thread or a thread starting a task; decodeResponse on its
// I/O thread). The task
// map and the push-observer map have a lock each; the authed flag and the
// connected observer are atomic.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/kit/kit.h"
#include "net/longlink_packer.h"

namespace module {
class ICryptMoudle;
}
class CGITask;

class ConnectedObserver {
 public:
  virtual void ConnectSucceed() = 0;
  virtual void ConnectFail() = 0;
  virtual ~ConnectedObserver() = default;
};

class PushObserver {
 public:
  virtual void OnPush(uint64_t channelId, uint32_t cmdid, uint32_t taskid, const kit::AutoBuffer& body,
                      const kit::AutoBuffer& extend) = 0;
  virtual ~PushObserver() = default;
};

class NetworkService final : public kit::TransportCallback, public kit::AppCallback {
 public:
  // `onHeartbeat` runs on the kit's I/O thread each time a heartbeat goes out.
  NetworkService(module::ICryptMoudle& crypto, std::function<void()> onHeartbeat, const kit::Timings& timings);
  ~NetworkService() override;

  void SetLongLinkAddress(const std::string& host, uint16_t port, const std::string& debugIp = {});
  // Takes the task and answers its id (process-wide counter from 1).
  uint32_t StartTask(std::unique_ptr<CGITask> task);
  // Drops every task: the kit forgets them without end reports, so they end here.
  void clearTasks();
  void setConnectedObserver(ConnectedObserver* observer) { connected_.store(observer); }
  void setPushObserver(uint32_t cmdid, PushObserver* observer);
  void setAuthed(bool authed) { authed_.store(authed); }
  [[nodiscard]] bool authed() const { return authed_.load(); }
  [[nodiscard]] size_t taskCount();
  kit::NetworkKit& kit() { return kit_; }
  module::ICryptMoudle& crypto() { return crypto_; }

  // kit::TransportCallback
  bool isAuthed() override { return authed_.load(); }
  void trafficData(int64_t send, int64_t recv) override;
  std::vector<std::string> resolveHost(const std::string&) override { return {}; }
  void onPush(uint64_t channelId, uint32_t cmdid, uint32_t taskid, const kit::AutoBuffer& body,
              const kit::AutoBuffer& extend) override;
  bool encodeRequest(uint32_t taskid, void* userContext, kit::AutoBuffer& body, kit::AutoBuffer& extend,
                     int& errcode, int channel) override;
  int decodeResponse(uint32_t taskid, void* userContext, const kit::AutoBuffer& body, const kit::AutoBuffer& extend,
                     int& errcode, int channel) override;
  int onTaskFinished(uint32_t taskid, void* userContext, int errtype, int errcode) override;
  void reportConnectStatus(int longlinkStatus) override;

  // kit::AppCallback
  bool getProxyInfo(const std::string&, kit::ProxyInfo&) override { return false; }
  std::string getAppFilePath() override;
  kit::AccountInfo getAccountInfo() override { return {}; }
  uint32_t getClientVersion() override { return 200; }
  kit::DeviceInfo getDeviceDescription() override { return {"", std::string(1, '\x01')}; }

 private:
  std::shared_ptr<CGITask> find(uint32_t taskid);

  module::ICryptMoudle& crypto_;
  net::LongLinkPacker packer_;
  std::atomic<bool> authed_{false};
  // Counts the links the client has heard of; a task remembers the one it was started on.
  std::atomic<uint64_t> link_{0};
  std::atomic<ConnectedObserver*> connected_{nullptr};
  std::mutex tasksMutex_;
  std::map<uint32_t, std::shared_ptr<CGITask>> tasks_;
  // Held while a push is handed on, so an observer that unregisters is not
  // called afterwards.
  std::mutex pushMutex_;
  std::map<uint32_t, PushObserver*> pushObservers_;
  // Set when the service goes: reports the kit still delivers while it stops
  // reach nobody.
  std::atomic<bool> closing_{false};
  // Last: destroyed first, so its threads end while everything above lives.
  kit::NetworkKit kit_;
};
