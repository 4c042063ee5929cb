#pragma once
// A page window's side of the file transfers it starts: progress and results
// become page events of the window, and every ended transfer goes on to the
// session (`Neighbours::transferDone`), which sends an uploaded message and
// stores a downloaded one even when the window has closed meanwhile.
//
// The transfer module keeps a plain pointer to its delegate while a worker
// runs, and picture and voice uploads cannot be stopped, so a delegate must
// outlive its window: there is one per window key for the whole process, and
// it speaks to whichever window holds that key now (through the window's
// invoker, which does nothing once the window is gone).
//
// A transfer that ends well is also shown by every other window that shows
// messages (`addTransferSynWnd`): a file downloaded in a chat window is here
// in the main window's conversation too.
//
// Thread: `of` and the observer list's changes on the window's thread; the
// callbacks on pool workers.
#include <mutex>
#include <string>

#include "browser/page_window.h"
#include "tasks/transfer_record.h"

class PageTransfers final : public IFileTransferDelegate {
 public:
  // The delegate of the window's key, now speaking to this window.
  [[nodiscard]] static PageTransfers* of(CCefDuiWnd* window);

  void onTransferProgress(const std::string& clientId, int percent) override;
  void onTransferResult(const TransferRecord& record) override;

 private:
  [[nodiscard]] JsInvoker invoker();

  std::string key_;  // of the window that started the transfer
  std::mutex mutex_;
  JsInvoker invoke_;
};

// The windows showing messages, told of transfers other windows finished.
// A window adds itself when it is made and removes itself when destroyed.
void addTransferSynWnd(CCefDuiWnd* window);
void removeTransferSynWnd(CCefDuiWnd* window);
// "updateMsgContent" of a successful transfer to every such window but the
// one of the key that started it.
void notifyTransferSyn(const std::string& senderKey, const TransferRecord& record);
