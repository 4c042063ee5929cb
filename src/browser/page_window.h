#pragma once
// The base of every window whose content is one of the client's pages. It
// loads the page from the page base with the session cookies, hands the page's
// calls to its page-function set, calls page functions from any thread
// (JsInvoke), routes the client's own link schemes, and closes window and
// browser together.
//
// Thread: the UI thread, except JsInvoke and invoker(), which any thread may use.
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/js_function.h"
#include "browser/browser_window.h"
#include "ui/dui_window.h"

class CCefDuiWnd;
class IFileTransferDelegate;

namespace browser {

// What page windows read of the client's settings and session. The program
// installs one at start-up; until then every value is empty.
class PageConfig {
 public:
  virtual ~PageConfig() = default;
  // The program folder, ending with "/".
  [[nodiscard]] virtual std::string programFolder() const = 0;
  [[nodiscard]] virtual std::string sessionId() const = 0;
  // The OA server address, e.g. "https://oa.example.org".
  [[nodiscard]] virtual std::string oaAddress() const = 0;
  [[nodiscard]] virtual std::string locale() const = 0;
  // Folders whose files pages may open ("file://" links): the user's data and
  // download folders, each ending with "/".
  [[nodiscard]] virtual std::vector<std::string> openableFolders() const = 0;
};

// Where the client's own links lead: the windows and the web module of the
// main-window subsystem.
class LinkTargets {
 public:
  virtual ~LinkTargets() = default;
  virtual void openSettings(CCefDuiWnd* parent) = 0;
  virtual void openAbout(CCefDuiWnd* parent) = 0;
  virtual void openChatLog(const std::string& sessionKey) = 0;
  virtual void openSearch(const std::string& text, CCefDuiWnd* owner) = 0;
  virtual void openMsgManager(CCefDuiWnd* parent) = 0;
  virtual void openAttach(CCefDuiWnd* parent) = 0;
  // Any address that is not the client's own: the web module decides.
  virtual void openWebUrl(const std::string& url) = 0;
  // A local file a page links to, already checked: opened with the desktop's handler.
  virtual void openFile(const std::string& path) = 0;
};

// UI thread, at start-up; the objects outlive every page window.
void setPageConfig(const PageConfig* config);
void setLinkTargets(LinkTargets* targets);
[[nodiscard]] const PageConfig* pageConfig();

// The base address of the pages for a "Page" setting: the setting as it
// stands, else the program folder's "vantle/" as a file address.
[[nodiscard]] std::string pageBaseFrom(const std::string& pageSetting, const std::string& programFolder);
// Whether `url` lies under `base`: the same origin for web bases, the same
// folder (or below) for file bases.
[[nodiscard]] bool isInsidePageBase(const QUrl& url, const std::string& base);
// The path of the file a "file://" link names when a page may open it: an
// existing regular file inside one of `folders`, neither executable nor a
// desktop entry.
[[nodiscard]] std::optional<std::string> openableLocalFile(const std::string& url,
                                                           const std::vector<std::string>& folders);

}  // namespace browser

// A function that calls page functions of one window from any thread, and does
// nothing once the window is gone.
using JsInvoker = std::function<void(const std::string& name, const std::string& json)>;

class CCefDuiWnd : public CDuiWnd, public client::BrowserWindow::Delegate, public bridge::PageHost {
 public:
  explicit CCefDuiWnd(const char* windowClassName, int noMaximize = 0);
  ~CCefDuiWnd() override;

  // The page address: page base followed by GetPagePath.
  [[nodiscard]] virtual std::string GetPageUrl() const;
  [[nodiscard]] virtual std::string GetPagePath() const { return {}; }
  [[nodiscard]] virtual std::string GetWindowKey() const = 0;

  // Any thread.
  void JsInvoke(const std::string& name, const std::string& json) override;
  void postJsInvoke(const std::string& name, const std::string& json);
  [[nodiscard]] JsInvoker invoker() const;

  // Sets the session and language cookies of the OA server in the engine.
  void setCefCookie();
  // The client's link router.
  void openUrl(const std::string& url);

  // Process-wide: the base address of the pages, read once.
  [[nodiscard]] static std::string getPageBase();

  // A modal yes/no question owned by this window: closing ends the running
  // file transfers. True when the user answers yes.
  [[nodiscard]] bool askBeforeClose();
  // Whether the window may close while transfers of `delegate` run (of every
  // delegate when null): at once without transfers; otherwise the user is
  // asked, and a yes cancels those transfers.
  [[nodiscard]] virtual bool ConfirmClose(IFileTransferDelegate* delegate);

  // Set by the web module before Create for a window that will host a popup.
  void setPopup(bool popup) { popup_ = popup; }
  [[nodiscard]] CCefBrowserUI* browserControl() const { return browser_; }

  // client::BrowserWindow::Delegate
  void OnBrowserWindowDestroyed() override;
  void OnSetTitle(const std::string& title) override;
  void OnMessageReceived(const std::string& name, const std::vector<std::string>& args) override;
  bool OnBeforeBrowse(const QUrl& url) override;
  // A client page's new window is a link like any other: it goes to the link router.
  void OnBeforePopup(QWebEngineNewWindowRequest& request) override;
  [[nodiscard]] bool IsTrustedPage(const QUrl& url) const override;
  [[nodiscard]] bool IsNativePasteEnabled() const override { return nativePaste_; }
  [[nodiscard]] bool ClipboardHasFileOrImage() const override;
  // Files or a picture on the clipboard go to the page as "onPaste".
  void OnPaste() override;
  // Files dropped on the window go to the page once, as "onDropFile".
  void OnDropFiles(const QMimeData& data) override;

 protected:
  // The main and chat windows take pastes of files and pictures and file
  // drops themselves; other windows leave both to the page.
  void setNativePaste(bool on) { nativePaste_ = on; }
  void InitWindow() override;
  QWidget* CreateControl(const QString& className, QWidget* parent) override;
  void closeEvent(QCloseEvent* event) override;
  // A window made active calls OnSetFocus.
  void changeEvent(QEvent* event) override;
  // The window got the focus: the keyboard goes to the page, whatever native
  // control of the skin (a caption button) had it before.
  void OnSetFocus();
  // Whether a close now starts closing the page (the first of the two close
  // steps; the second comes once the page has gone).
  [[nodiscard]] bool closeStartsNow() const;
  // Once, when window and browser are both gone: unregisters the window and
  // ends the main loop when it was the last one.
  virtual void OnClosed();

  void setFunctions(std::unique_ptr<bridge::JsFunction> functions) { functions_ = std::move(functions); }
  [[nodiscard]] bridge::JsFunction* functions() const { return functions_.get(); }

 private:
  [[nodiscard]] std::vector<QNetworkCookie> sessionCookies() const;

  CCefBrowserUI* browser_ = nullptr;
  std::unique_ptr<bridge::JsFunction> functions_;
  bool popup_ = false;
  bool closed_ = false;
  bool nativePaste_ = false;
};

// "?device=windows&locale=" and the configured locale.
[[nodiscard]] std::string getPageQuery();
