/*
 * Wraps requests for HTTP work in tasks and pushes them to the worker that pickWorker_ names, so
 * the caller returns without waiting for the network. File messages are also entered in transfers_
 * under their client id; the entry goes when the task ends and calls removeTransfer, or earlier on
 * a cancel. Callers and workers both reach that map, so mapLock_ guards it. After stopWorkers,
 * queued work no longer runs.
 */
#include "tasks/file_transfer_module.h"

#include "log/log.h"
#include "tasks/dmp_task.h"
#include "tasks/transfer_tasks.h"

namespace module {

IFileTransferModule* getFileTransferModule() {
  static FileTransferModule_Impl module;
  return &module;
}

}  // namespace module

namespace {

// std::function needs a copyable target, so generator and mutex sit behind shared pointers and
// copies continue one sequence. The mutex is needed because queue() may be called from several
// threads at once. The remainder keeps the result in 0 to 3, the range push() expects.
std::function<int()> randomWorker() {
  return [rng = std::make_shared<std::mt19937>(std::random_device{}()), lock = std::make_shared<std::mutex>()] {
    std::lock_guard<std::mutex> guard(*lock);
    return static_cast<int>((*rng)() % CThreadPool::kWorkers);
  };
}

}  // namespace

FileTransferModule_Impl::FileTransferModule_Impl(std::function<int()> pickWorker)
    : pickWorker_(pickWorker ? std::move(pickWorker) : randomWorker()) {
  pool_.start();
}

FileTransferModule_Impl::~FileTransferModule_Impl() = default;

void FileTransferModule_Impl::stopWorkers() {
  // stop() has to come first: a worker with an empty queue waits for a signal, and join() alone
  // would wait for it forever.
  pool_.stop();
  pool_.join();
}

void FileTransferModule_Impl::queue(std::unique_ptr<CTask> task) { pool_.push(pickWorker_(), std::move(task)); }

void FileTransferModule_Impl::transfer(const TransferRecord& record, IFileTransferDelegate* delegate) {
  if (record.messageType() == kMsgTypeFile) {
    // Registered before queueing: a fast task could otherwise call removeTransfer before the entry
    // exists, and the entry would then stay behind.
    std::lock_guard<std::mutex> lock(mapLock_);
    transfers_.emplace(record.clientId, Entry{delegate, record.messageId()});
  }
  queue(std::make_unique<CFileTransferTask>(record, delegate, this));
}

void FileTransferModule_Impl::setDmpReportServer(DmpReportServer server) {
  dmpServer_ = std::move(server);
  dmpServerSet_ = true;
}

void FileTransferModule_Impl::uploadDmp() {
  if (dmpServer_.baseUrl.empty() || dmpServer_.key.empty()) return;  // reports are off unless configured
  if (dmpServer_.baseUrl.rfind("https://", 0) != 0) {
    QLOG_ERROR("dmp report server must use https, reports stay off.");
    return;
  }
  queue(std::make_unique<CDmpTask>(dmpServer_));
}

void FileTransferModule_Impl::downloadAvatar(const AvatarList& list, std::function<void()> callback) {
  queue(std::make_unique<CAvatarTask>(list, std::move(callback), avatarOwners_));
}

void FileTransferModule_Impl::callPhp(const HttpTaskParam& param,
                                      std::function<void(const HttpTaskCallbackParam&)> callback) {
  queue(std::make_unique<CHttpTask>(param, std::move(callback)));
}

void FileTransferModule_Impl::callLogin(const HttpTaskParam& param, Http::HttpClient* client,
                                        std::function<void(const LoginCallbackParam&)> callback) {
  queue(std::make_unique<CLoginTask>(param, client, std::move(callback)));
}

void FileTransferModule_Impl::cancelTransfer(uint64_t clientId) {
  removeTransfer(clientId);
  pool_.cancel(clientId);
}

void FileTransferModule_Impl::cancelTransfers(IFileTransferDelegate* delegate) {
  std::lock_guard<std::mutex> lock(mapLock_);
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    if (delegate && it->second.delegate != delegate) {
      ++it;
      continue;
    }
    // The worker's lock is taken here while mapLock_ is held, so a task's cancel() must not call
    // back into the functions that lock the map.
    pool_.cancel(it->first);
    it = transfers_.erase(it);
  }
}

void FileTransferModule_Impl::removeTransfer(uint64_t clientId) {
  std::lock_guard<std::mutex> lock(mapLock_);
  transfers_.erase(clientId);
}

bool FileTransferModule_Impl::isTransferring(uint64_t messageId) {
  // 0 is the id a record without a message reports, so it identifies nothing.
  if (messageId == 0) return false;
  std::lock_guard<std::mutex> lock(mapLock_);
  for (const auto& [id, entry] : transfers_)
    if (entry.messageId == messageId) return true;
  return false;
}

bool FileTransferModule_Impl::hasTransfers(IFileTransferDelegate* delegate) {
  std::lock_guard<std::mutex> lock(mapLock_);
  if (!delegate) return !transfers_.empty();
  for (const auto& [id, entry] : transfers_)
    if (entry.delegate == delegate) return true;
  return false;
}
