#include "pagefunc/page_transfers.h"

#include <map>
#include <memory>

#include "pagefunc/neighbours.h"
#include "util/json.h"

PageTransfers* PageTransfers::of(CCefDuiWnd* window) {
  static std::mutex mapMutex;
  // Never freed: a worker may still hold a delegate while the process ends.
  static auto* delegates = new std::map<std::string, std::unique_ptr<PageTransfers>>();
  PageTransfers* delegate = nullptr;
  {
    std::lock_guard lock(mapMutex);
    auto& slot = (*delegates)[window->GetWindowKey()];
    if (!slot) slot = std::make_unique<PageTransfers>();
    delegate = slot.get();
  }
  std::lock_guard lock(delegate->mutex_);
  delegate->invoke_ = window->invoker();
  return delegate;
}

JsInvoker PageTransfers::invoker() {
  std::lock_guard lock(mutex_);
  return invoke_;
}

void PageTransfers::onTransferProgress(const std::string& clientId, int percent) {
  Json::Value v(Json::objectValue);
  v["clientId"] = clientId;
  v["status"] = "handling";
  v["progress"] = percent;
  if (const JsInvoker send = invoker()) send("onHandling", util::jsonToString(v));
}

void PageTransfers::onTransferResult(const TransferRecord& record) {
  if (const JsInvoker send = invoker()) {
    if (record.isUpload) {
      send(record.done ? "updateMsgContent" : "onHandling", record.done ? record.resultJson() : record.failText());
    } else if (record.done) {
      if (!record.callback.empty()) send(record.callback, "{\"status\":1}");
      send("updateMsgContent", record.resultJson());
    } else if (!record.callback.empty()) {
      send(record.callback, record.failText());
    }
  }
  if (auto& done = pagefunc::neighbours().transferDone) done(record);
}
