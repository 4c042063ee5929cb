#pragma once
// The client's secondary windows: the settings window, the chat log of a
// session, and the about, attachment, message-manager and search windows
// (one of each at a time: opening one again raises it), and the alert and
// confirm dialogs.
//
// Thread: the UI thread.
#include <functional>
#include <string>

#include "browser/page_windows.h"
#include "ui/dui_window.h"
#include "util/json.h"

class CSysConfigWnd final : public CCefNoCaptionWnd {
 public:
  CSysConfigWnd();
  [[nodiscard]] std::string GetPagePath() const override;
  [[nodiscard]] std::string GetWindowKey() const override { return "setting"; }
  // The page hears "updateConfig" with the changed members, later, on this window's thread.
  void updateConfig(const TJson& changes);
};

class CChatLogWnd final : public CCefCaptionWnd {
 public:
  explicit CChatLogWnd(std::string sessionKey);
  ~CChatLogWnd() override;
  [[nodiscard]] std::string GetPagePath() const override;
  [[nodiscard]] const std::string& sessionKey() const { return sessionKey_; }

 protected:
  // Running transfers of this window are ended only when the user agrees.
  void closeEvent(QCloseEvent* event) override;
  void OnClosed() override;

 private:
  std::string sessionKey_;
};

class CAboutWnd final : public CCefNoCaptionWnd {
 public:
  CAboutWnd();
  [[nodiscard]] std::string GetPagePath() const override;
  [[nodiscard]] std::string GetWindowKey() const override { return "about"; }
};

class CAttachWnd final : public CCefCaptionWnd {
 public:
  CAttachWnd();
  [[nodiscard]] std::string GetPagePath() const override;
};

class CMsgManagerWnd final : public CCefCaptionWnd {
 public:
  CMsgManagerWnd();
  [[nodiscard]] std::string GetPagePath() const override;

 protected:
  void InitWindow() override;
};

class CSearchWnd final : public CCefCaptionWnd {
 public:
  // `showChat` shows the chat of a key: its chat window, else the main window's.
  explicit CSearchWnd(std::function<void(const std::string& key)> showChat);
  [[nodiscard]] std::string GetPagePath() const override;
  // A new search text reloads the page.
  void setQuery(std::string text);
  void openChat(const std::string& key);

 protected:
  void InitWindow() override;

 private:
  std::string query_;
  std::function<void(const std::string& key)> showChat_;
};

// The notice dialogs: a text with OK (1), and with Cancel (2) in the
// confirm dialog; the caption's close button answers 0.
class CAlertWnd : public CDuiWnd {
 public:
  explicit CAlertWnd(std::string text, const char* windowClass = "AlertWnd");
  // Shows the dialog modally, above `owner` when given, and answers how it
  // was closed.
  int runModal(QWidget* owner = nullptr);

 protected:
  void InitWindow() override;
  void closeEvent(QCloseEvent* event) override;
  void finish(int result);

 private:
  std::string text_;
  int result_ = 0;
  bool done_ = false;
};

class CConfirmWnd final : public CAlertWnd {
 public:
  explicit CConfirmWnd(std::string text) : CAlertWnd(std::move(text), "ConfirmWnd") {}

 protected:
  void InitWindow() override;
};

namespace smallwnd {

// The search page's address part for a search text: "keyword=" and the
// percent-encoded text.
[[nodiscard]] std::string searchQuery(const std::string& text);

void openSettings();
void openAbout();
void openAttach();
void openMsgManager();
void openSearch(const std::string& text, std::function<void(const std::string& key)> showChat);
void openChatLog(const std::string& sessionKey);
// Forgets the chat-log windows (they close with every other registered window).
void clearChatLogs();
// The open settings window hears the change; nothing when none is open.
void updateConfigWindow(const TJson& changes);

// The modal notice dialogs above `owner` (may be null): showAlert returns
// once the user has closed it; showConfirm is true when the user confirmed.
void showAlert(QWidget* owner, const std::string& text);
[[nodiscard]] bool showConfirm(QWidget* owner, const std::string& text);

}  // namespace smallwnd
