/*
 * Carries the progress and results of transfers to the window that started them and to the other
 * registered windows. of keeps one delegate per window key and renews its invoker; a finished
 * transfer goes on from onTransferResult to notifyTransferSyn and then to the transferDone hook.
 * Each delegate guards its own invoker, and a separate mutex guards the list of registered
 * windows.
 */
#include "pagefunc/page_transfers.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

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
    if (!slot) {
      slot = std::make_unique<PageTransfers>();
      slot->key_ = window->GetWindowKey();
    }
    delegate = slot.get();
  }
  std::lock_guard lock(delegate->mutex_);
  // Renewed on each call, so when a new window has the key of an earlier one, transfers still
  // running under that key report to the new window.
  delegate->invoke_ = window->invoker();
  return delegate;
}

// Hands out a copy, so sending happens without the lock held.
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
    // An upload sends one message, whether it succeeds or fails. A finished download first answers
    // its callback, if it has one, and then updates the message; a failed one reports only to its
    // callback.
    if (record.isUpload) {
      send(record.done ? "updateMsgContent" : "onHandling", record.done ? record.resultJson() : record.failText());
    } else if (record.done) {
      if (!record.callback.empty()) send(record.callback, "{\"status\":1}");
      send("updateMsgContent", record.resultJson());
    } else if (!record.callback.empty()) {
      send(record.callback, record.failText());
    }
  }
  // Outside the invoker test, so both steps happen even when the window cannot be told. The hook
  // also receives failed transfers.
  if (record.done) notifyTransferSyn(key_, record);
  if (auto& done = pagefunc::neighbours().transferDone) done(record);
}

namespace {

struct SynWnd {
  CCefDuiWnd* window;
  std::string key;
  JsInvoker invoke;
};

std::mutex synMutex;
std::vector<SynWnd>& synWnds() {
  static std::vector<SynWnd> windows;
  return windows;
}

}  // namespace

void addTransferSynWnd(CCefDuiWnd* window) {
  std::lock_guard lock(synMutex);
  // Key and invoker are copied now, so a notifying thread need not touch the window; the pointer
  // serves only to find the entry on removal.
  synWnds().push_back({window, window->GetWindowKey(), window->invoker()});
}

void removeTransferSynWnd(CCefDuiWnd* window) {
  std::lock_guard lock(synMutex);
  std::erase_if(synWnds(), [window](const SynWnd& w) { return w.window == window; });
}

void notifyTransferSyn(const std::string& senderKey, const TransferRecord& record) {
  if (!record.done) return;
  std::vector<JsInvoker> others;
  {
    std::lock_guard lock(synMutex);
    for (const SynWnd& w : synWnds())
      if (w.key != senderKey) others.push_back(w.invoke);
  }
  // Outside the lock: an invoker only posts to its window's thread.
  const std::string json = record.resultJson();
  for (const JsInvoker& send : others) send("updateMsgContent", json);
}
