#pragma once
// A chat detached from the main window: chat.html for one session key, in a
// window of its own, and the registry of the session's open chat windows.
//
// Thread: the UI thread; the registry may be asked from any thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/page_windows.h"
#include "core/sys_config.h"

class CChatWnd;

// The open chat windows by session key.
class ChatWindows : public std::enable_shared_from_this<ChatWindows> {
 public:
  // `returnChat` hands a closed chat back to the main page; any thread.
  explicit ChatWindows(std::function<void(const std::string& key)> returnChat) : returnChat_(std::move(returnChat)) {}
  // UI thread: raises the chat of the key, else makes it.
  void openChat(const std::string& key);
  // Any thread; null when no chat of the key is open.
  [[nodiscard]] CChatWnd* find(const std::string& key);
  // The chat window that is `window`, or null when it is none of them.
  [[nodiscard]] CChatWnd* find(const QWidget* window);
  void remove(const std::string& key);
  // UI thread: asks every chat window to close.
  void closeAll();
  // UI thread: a page event for every open chat window.
  void notifyAll(const std::string& name, const std::string& json);

 private:
  std::mutex lock_;
  std::map<std::string, CChatWnd*> windows_;
  std::function<void(const std::string& key)> returnChat_;
};

class CChatWnd final : public CCefCaptionWnd, public ISysConfigCallback {
 public:
  // The window keeps its registry alive: it may close after the main window.
  CChatWnd(std::string key, std::shared_ptr<ChatWindows> owner, std::function<void(const std::string&)> returnChat);
  ~CChatWnd() override;

  [[nodiscard]] std::string GetPagePath() const override;
  void OnLoadEnd() override;
  // The window is named after its chat, whatever title the page has.
  void OnSetTitle(const std::string& title) override;
  // No question for a chat whose group is gone.
  [[nodiscard]] bool ConfirmClose(IFileTransferDelegate* delegate) override;
  // Files dropped on the window, every one at once and in order.
  void onDropFiles(const std::vector<std::string>& paths);
  void OnDropFiles(const QMimeData& data) override;
  void OnPaste() override;
  void onConfigChanged() override;

  void showChat();
  // A nudge from the peer: the window comes up and shakes.
  void shake();
  void flashWindow();
  // A capture whose picture goes to this window's page function of that name.
  void startCapture(const std::string& callName);
  void notifyPage(const std::string& name, const std::string& json) { JsInvoke(name, json); }
  // Set before the window is closed for a group that is gone: no question.
  void setNoConfirmClose() { noConfirmClose_ = true; }

 protected:
  void InitWindow() override;
  // Running transfers of this window are ended only when the user agrees.
  void closeEvent(QCloseEvent* event) override;
  void OnClosed() override;

 private:
  std::string key_;
  std::shared_ptr<ChatWindows> owner_;
  std::function<void(const std::string&)> returnChat_;
  bool noConfirmClose_ = false;
};

// The name of a chat for its window title: the peer's or the group's name,
// else the session key.
[[nodiscard]] std::string chatTitle(const std::string& key);
