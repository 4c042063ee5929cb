#pragma once
// The jobs that move files: one message's file (upload or download, with
// progress for file messages) and a list of avatars.
#include <atomic>
#include <functional>

#include "http/http_client.h"
#include "tasks/task_pool.h"
#include "tasks/transfer_record.h"

namespace module {
class IFileTransferModule;
}

// Uploads or downloads the file of one message through its body, on this
// task's own client. Its key is the record's client id.
class CFileTransferTask final : public CTask, public Http::IProgressDelegate {
 public:
  // `module` receives removeTransfer when the task ends; it outlives the pool's tasks.
  CFileTransferTask(const TransferRecord& record, IFileTransferDelegate* delegate, module::IFileTransferModule* module);

  // Worker thread.
  void run() override;
  // Worker thread, inside the transfer: reports only growing percentages.
  void progress(int percent) override;
  // Any thread: stops the transfer; the delegate hears nothing more.
  bool cancel(uint64_t key) override;

 private:
  Http::HttpClient client_;
  TransferRecord record_;
  IFileTransferDelegate* delegate_;
  module::IFileTransferModule* module_;
  std::atomic<bool> cancelled_{false};
  int lastPercent_ = 0;
};

// Downloads each avatar of the list into the user's avatar folder and tells its owner.
class CAvatarTask final : public CTask {
 public:
  CAvatarTask(AvatarList list, std::function<void()> callback, IAvatarOwners* owners)
      : list_(std::move(list)), callback_(std::move(callback)), owners_(owners) {}

  // Worker thread.
  void run() override;
  // True when the avatar was handled (fetched, or removed for time 0).
  bool exec(AvatarInfo& info);

 private:
  AvatarList list_;
  std::function<void()> callback_;
  IAvatarOwners* owners_;
};
