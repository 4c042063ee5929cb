#include "im/network_service.h"

#include "fs/paths.h"
#include "im/tasks.h"
#include "log/log.h"

namespace {
// Task ids are unique in the process, whichever service starts them.
std::atomic<uint32_t> nextTaskId{1};
}  // namespace

NetworkService::NetworkService(module::ICryptMoudle& crypto, std::function<void()> onHeartbeat,
                               const kit::Timings& timings)
    : crypto_(crypto), packer_(std::move(onHeartbeat)), kit_(packer_, timings) {
  kit_.setCallbacks(this, this);
  kit_.onCreate();
}

NetworkService::~NetworkService() {
  closing_.store(true);
  connected_.store(nullptr);
  kit_.onDestroy();
  std::map<uint32_t, std::shared_ptr<CGITask>> left;
  {
    std::lock_guard lock(tasksMutex_);
    left.swap(tasks_);
  }
  // Outside the lock: ending a task may take other locks (a page's pending
  // history request) that are held while tasks start.
  for (auto& [id, task] : left) task->onEnded();
}

void NetworkService::SetLongLinkAddress(const std::string& host, uint16_t port, const std::string& debugIp) {
  kit_.setLongLinkAddress(host, {port}, debugIp);
}

uint32_t NetworkService::StartTask(std::unique_ptr<CGITask> task) {
  const uint32_t id = nextTaskId.fetch_add(1);
  task->taskid = id;
  if (closing_.load()) {
    task->onEnded();
    return id;
  }
  task->crypto = &crypto_;
  task->link = link_.load();
  kit::Task k;
  k.taskid = id;
  k.cmdid = task->cmdid;
  k.channel_select = task->channel;
  k.cgi = task->uri;
  k.send_only = task->sendOnly;
  k.need_authed = task->needAuth;
  k.user_context = task.get();
  k.shortlink_host_list = {task->host};
  {
    std::lock_guard lock(tasksMutex_);
    tasks_.emplace(id, std::move(task));
  }
  // Outside the lock: the kit may encode the task on this thread, and the
  // encoding looks the task up. A clear between the two leaves the kit a task
  // this service no longer holds; its encoding fails and its end reaches nobody.
  kit_.startTask(k);
  return id;
}

void NetworkService::clearTasks() {
  std::map<uint32_t, std::shared_ptr<CGITask>> dropped;
  {
    std::lock_guard lock(tasksMutex_);
    kit_.clearTasks();
    dropped.swap(tasks_);
  }
  for (auto& [id, task] : dropped) task->onEnded();
}

void NetworkService::setPushObserver(uint32_t cmdid, PushObserver* observer) {
  std::lock_guard lock(pushMutex_);
  pushObservers_[cmdid] = observer;
}

size_t NetworkService::taskCount() {
  std::lock_guard lock(tasksMutex_);
  return tasks_.size();
}

std::shared_ptr<CGITask> NetworkService::find(uint32_t taskid) {
  std::lock_guard lock(tasksMutex_);
  const auto it = tasks_.find(taskid);
  return it == tasks_.end() ? nullptr : it->second;
}

void NetworkService::trafficData(int64_t send, int64_t recv) { QLOG_DEBUG("send:%_, recv:%_", send, recv); }

void NetworkService::onPush(uint64_t channelId, uint32_t cmdid, uint32_t taskid, const kit::AutoBuffer& body,
                            const kit::AutoBuffer& extend) {
  if (closing_.load()) return;
  std::lock_guard lock(pushMutex_);
  const auto it = pushObservers_.find(cmdid);
  if (it != pushObservers_.end() && it->second) it->second->OnPush(channelId, cmdid, taskid, body, extend);
}

bool NetworkService::encodeRequest(uint32_t taskid, void*, kit::AutoBuffer& body, kit::AutoBuffer&, int&, int) {
  const auto task = closing_.load() ? nullptr : find(taskid);
  if (!task) return false;
  // A sign-in made for an earlier link would go out under that link's key;
  // the current link makes its own after its key exchange.
  if (!task->plain && !task->needAuth && task->link != link_.load()) {
    QLOG_INFO("task %_ (%_) was made for an earlier link; not sent", taskid, task->uri);
    return false;
  }
  return task->EncodeRequest(body);
}

int NetworkService::decodeResponse(uint32_t taskid, void*, const kit::AutoBuffer& body, const kit::AutoBuffer&,
                                   int&, int) {
  const auto task = closing_.load() ? nullptr : find(taskid);
  return task ? task->DecodeResponse(body) : -1;
}

int NetworkService::onTaskFinished(uint32_t taskid, void*, int errtype, int) {
  std::shared_ptr<CGITask> task;
  {
    std::lock_guard lock(tasksMutex_);
    const auto it = tasks_.find(taskid);
    if (it == tasks_.end()) return 0;
    task = std::move(it->second);
    tasks_.erase(it);
  }
  if (errtype == kit::kTaskOk && !closing_.load()) task->deliver();
  task->onEnded();
  return 0;
}

void NetworkService::reportConnectStatus(int status) {
  if (closing_.load()) return;
  ConnectedObserver* observer = connected_.load();
  switch (status) {
    case kit::kLinkNetworkFailed:
    case kit::kLinkConnectFailed:
    case kit::kLinkLost:
      QLOG_INFO("network failed:%_.", status);
      if (observer) observer->ConnectFail();
      break;
    case kit::kLinkConnecting:
      QLOG_INFO("network connecting.");
      authed_.store(false);
      break;
    case kit::kLinkConnected:
      QLOG_INFO("network connected.");
      authed_.store(false);
      link_.fetch_add(1);
      if (observer) observer->ConnectSucceed();
      break;
    case kit::kLinkUnknown:
      QLOG_INFO("network unkown.");
      break;
    default:
      break;
  }
}

std::string NetworkService::getAppFilePath() { return UserDataPaths::getRootDir(); }
