#pragma once
// The one way into the task pool: pages, windows and the main window turn
// their HTTP work into tasks here. Queueing never waits; results come back
// through the task's callback or delegate on a pool worker thread, so whoever
// touches a window from there moves that work to the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>

#include "http/http_client.h"
#include "tasks/http_task_param.h"
#include "tasks/http_tasks.h"
#include "tasks/task_pool.h"
#include "tasks/transfer_record.h"

namespace module {

class IFileTransferModule {
 public:
  // Any thread.
  virtual void transfer(const TransferRecord& record, IFileTransferDelegate* delegate) = 0;
  virtual void uploadDmp() = 0;
  virtual void downloadAvatar(const AvatarList& list, std::function<void()> callback) = 0;
  virtual void callPhp(const HttpTaskParam& param, std::function<void(const HttpTaskCallbackParam&)> callback) = 0;
  // `client` is borrowed: the caller keeps it alive, and unused, until the callback has run.
  virtual void callLogin(const HttpTaskParam& param, Http::HttpClient* client,
                         std::function<void(const LoginCallbackParam&)> callback) = 0;
  virtual void cancelTransfer(uint64_t clientId) = 0;
  // Every transfer of the delegate; of every delegate when null.
  virtual void cancelTransfers(IFileTransferDelegate* delegate) = 0;
  virtual void removeTransfer(uint64_t clientId) = 0;
  [[nodiscard]] virtual bool isTransferring(uint64_t messageId) = 0;
  [[nodiscard]] virtual bool hasTransfers(IFileTransferDelegate* delegate) = 0;
  virtual ~IFileTransferModule() = default;
};

// The process-wide module, built (and its pool started) on first call.
IFileTransferModule* getFileTransferModule();

}  // namespace module

// Where crash reports go: the statistics server's https base URL and the
// shared report key. Both empty (the default): reports are off.
struct DmpReportServer {
  std::string baseUrl;
  std::string key;
};

class FileTransferModule_Impl final : public module::IFileTransferModule {
 public:
  // `pickWorker` chooses the worker of each task (a random one by default).
  explicit FileTransferModule_Impl(std::function<int()> pickWorker = {});
  // Stops the pool first, so no worker can call into a module that is gone.
  ~FileTransferModule_Impl() override;

  void transfer(const TransferRecord& record, IFileTransferDelegate* delegate) override;
  void uploadDmp() override;
  void downloadAvatar(const AvatarList& list, std::function<void()> callback) override;
  void callPhp(const HttpTaskParam& param, std::function<void(const HttpTaskCallbackParam&)> callback) override;
  void callLogin(const HttpTaskParam& param, Http::HttpClient* client,
                 std::function<void(const LoginCallbackParam&)> callback) override;
  void cancelTransfer(uint64_t clientId) override;
  void cancelTransfers(IFileTransferDelegate* delegate) override;
  void removeTransfer(uint64_t clientId) override;
  bool isTransferring(uint64_t messageId) override;
  bool hasTransfers(IFileTransferDelegate* delegate) override;

  // Start-up thread, before the first avatar download: who learns of avatars.
  void setAvatarOwners(IAvatarOwners* owners) { avatarOwners_ = owners; }
  // Start-up thread: where crash reports go (off until both are set).
  void setDmpReportServer(DmpReportServer server);
  // Whether the program has said where crash reports go (perhaps nowhere).
  [[nodiscard]] bool dmpReportServerSet() const { return dmpServerSet_; }

  // Any thread: queues a task on the worker pickWorker chooses.
  void queue(std::unique_ptr<CTask> task);
  // Main thread, at exit (after Http::closeAll): drops the queued tasks and
  // waits for the running ones, so no worker is inside libcurl afterwards.
  void stopWorkers();

 private:
  struct Entry {
    IFileTransferDelegate* delegate;
    uint64_t messageId;
  };

  std::function<int()> pickWorker_;
  std::mutex mapLock_;
  std::map<uint64_t, Entry> transfers_;
  IAvatarOwners* avatarOwners_ = nullptr;
  DmpReportServer dmpServer_;
  bool dmpServerSet_ = false;
  CThreadPool pool_;  // last: stopped (joined) before the members above go
};
