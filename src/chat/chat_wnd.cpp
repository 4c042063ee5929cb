/*
 * Keeps the detached chat windows by session key and ties each one to its page. openChat enters a
 * new window in the map before creating it; OnClosed takes it out and then hands the key to
 * returnChat_. The map does not own the windows, which delete themselves on close. Its lock is
 * held for map access alone, and calls into windows are made on a copy.
 */
#include "chat/chat_wnd.h"

#include <QApplication>
#include <QCloseEvent>

#include "chat/chat_functions.h"
#include "pagefunc/neighbours.h"
#include "pagefunc/page_input.h"
#include "pagefunc/page_transfers.h"
#include "session_types/session_types.h"
#include "util/json.h"

void ChatWindows::openChat(const std::string& key) {
  if (TSessionType(key).toKey().empty()) return;
  if (CChatWnd* open = find(key)) {
    open->showChat();
    return;
  }
  // shared_from_this() needs a registry that a shared_ptr already owns; otherwise it throws
  // std::bad_weak_ptr.
  auto* window = new CChatWnd(key, shared_from_this(), returnChat_);
  window->setAttribute(Qt::WA_DeleteOnClose);
  {
    std::lock_guard guard(lock_);
    windows_[key] = window;
  }
  window->Create();
  window->show();
}

CChatWnd* ChatWindows::find(const std::string& key) {
  std::lock_guard guard(lock_);
  const auto it = windows_.find(key);
  return it == windows_.end() ? nullptr : it->second;
}

CChatWnd* ChatWindows::find(const QWidget* window) {
  std::lock_guard guard(lock_);
  for (const auto& [key, open] : windows_)
    if (open == window) return open;
  return nullptr;
}

void ChatWindows::remove(const std::string& key) {
  std::lock_guard guard(lock_);
  windows_.erase(key);
}

void ChatWindows::closeAll() {
  // Closing a window can lead to OnClosed and so to remove(), which takes the same lock and erases
  // from the map. Walking a copy without the lock avoids both a deadlock and a broken iterator.
  std::map<std::string, CChatWnd*> open;
  {
    std::lock_guard guard(lock_);
    open = windows_;
  }
  for (auto& [key, window] : open) window->Close();
}

void ChatWindows::notifyAll(const std::string& name, const std::string& json) {
  std::map<std::string, CChatWnd*> open;
  {
    std::lock_guard guard(lock_);
    open = windows_;
  }
  for (auto& [key, window] : open) window->notifyPage(name, json);
}

CChatWnd::CChatWnd(std::string key, std::shared_ptr<ChatWindows> owner, std::function<void(const std::string&)> returnChat)
    : CCefCaptionWnd("ChatWnd", 0), key_(std::move(key)), owner_(std::move(owner)), returnChat_(std::move(returnChat)) {
  setWindowKey(key_);
  setFunctions(std::make_unique<JsFunctionChatImpl>(this));
  setNativePaste(true);
  module::getSysConfigModule()->addObserver(this);
  setAcceptDrops(true);
  addTransferSynWnd(this);
}

// Undoes the constructor's two registrations, which hold this window by plain pointer.
CChatWnd::~CChatWnd() {
  removeTransferSynWnd(this);
  module::getSysConfigModule()->removeObserver(this);
}

// The key is appended with "&", so the page query must already begin with "?": "?a=1" and key K
// give chat.html?a=1&key=K.
std::string CChatWnd::GetPagePath() const { return "chat.html" + getPageQuery() + "&key=" + key_; }

std::string chatTitle(const std::string& key) {
  const Json::Value target = TSessionType(key).getTargetJson();
  // The first non-empty name wins: an empty userName with name "Ann" gives "Ann".
  for (const char* member : {"userName", "name", "groupName"}) {
    if (target.isObject() && target[member].isString() && !target[member].asString().empty())
      return target[member].asString();
  }
  return key;
}

void CChatWnd::InitWindow() {
  CCefCaptionWnd::InitWindow();
  OnSetTitle({});
}

void CChatWnd::OnSetTitle(const std::string&) { CCefCaptionWnd::OnSetTitle(chatTitle(key_)); }

bool CChatWnd::ConfirmClose(IFileTransferDelegate* delegate) {
  return noConfirmClose_ || CCefCaptionWnd::ConfirmClose(delegate);
}

void CChatWnd::closeEvent(QCloseEvent* event) {
  // The question is asked only when closeStartsNow() says so; an ignored event leaves the window
  // open.
  if (closeStartsNow() && !ConfirmClose(PageTransfers::of(this))) {
    event->ignore();
    return;
  }
  CCefCaptionWnd::closeEvent(event);
}

void CChatWnd::OnLoadEnd() {
  OnSetTitle({});
  std::string list = "{}";
  if (auto& get = pagefunc::neighbours().sessionListJson) list = get();
  JsInvoke("updateChatList", list);
}

void CChatWnd::onConfigChanged() {
  JsInvoke("updateLoginInfo", module::getSysConfigModule()->getConfig().toChatJson().toString());
}

void CChatWnd::showChat() { bringToTop(); }

void CChatWnd::shake() {
  bringToTop();
  shakeWnd();
}

void CChatWnd::flashWindow() { QApplication::alert(this); }

void CChatWnd::startCapture(const std::string& callName) {
  // The cast holds because the constructor installed a JsFunctionChatImpl.
  static_cast<JsFunctionChatImpl*>(functions())->captureScreen(callName, "{}");
}

void CChatWnd::OnClosed() {
  // Removed first, so a find() made by returnChat_ no longer yields the closing window.
  owner_->remove(key_);
  if (returnChat_) returnChat_(key_);
  CCefCaptionWnd::OnClosed();
}

void CChatWnd::onDropFiles(const std::vector<std::string>& paths) {
  JsInvoke("onDropFile", static_cast<JsFunctionGeneralImpl*>(functions())->filesArrived(paths));
}

void CChatWnd::OnDropFiles(const QMimeData& data) { onDropFiles(pagefunc::droppedPaths(data)); }

void CChatWnd::OnPaste() { pagefunc::pasteInto(*this, *static_cast<JsFunctionGeneralImpl*>(functions())); }
