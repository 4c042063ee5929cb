#pragma once
// One browser (a web view with its page) inside the skin control "CefBrowser",
// and the page's end of the bridge: page calls arrive through the owner's
// OnMessageReceived, replies and events leave through SendProcessMessage.
//
// Thread: the UI thread, except SendProcessMessage, which any thread may call.
#include <QNetworkCookie>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <string>
#include <vector>

#include "browser/drag_region.h"
#include "ui/task_mailbox.h"

class QMimeData;
class QWebChannel;
class QWebEngineNewWindowRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace client {

class BrowserWindow {
 public:
  // The owner of a browser: the page window.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnBrowserCreated() {}
    // The browser is gone (after a close request the page accepted).
    virtual void OnBrowserWindowDestroyed() {}
    virtual void OnSetTitle(const std::string& /*title*/) {}
    // The page is ready: it asked for its login information. Never the
    // engine's own load end, which comes before the page's scripts ran.
    virtual void OnLoadEnd() {}
    // A message of the page: a page call (its full call name and one argument)
    // or "OA_SMS000000" with three.
    virtual void OnMessageReceived(const std::string& name, const std::vector<std::string>& args) = 0;
    // A main-frame navigation the page starts; true keeps the page where it is.
    virtual bool OnBeforeBrowse(const QUrl& /*url*/) { return false; }
    // A page asks for a new window (window.open, a link or form for another
    // window). The owner may host the new page in a browser control of its
    // choosing (CCefBrowserUI::HostPopup) while this runs; otherwise the new
    // window is refused.
    virtual void OnBeforePopup(QWebEngineNewWindowRequest& /*request*/) {}
    // Whether the bridge may serve a page at this address.
    [[nodiscard]] virtual bool IsTrustedPage(const QUrl& url) const = 0;

    // Native paste and file drops: with native paste enabled, Ctrl+V (or the
    // menu's paste) of files or a picture goes to OnPaste instead of the
    // page, and files dragged onto the page are dropped on the window.
    [[nodiscard]] virtual bool IsNativePasteEnabled() const { return false; }
    [[nodiscard]] virtual bool ClipboardHasFileOrImage() const { return false; }
    virtual void OnPaste() {}
    virtual void OnDropFiles(const QMimeData& /*data*/) {}

    // The page's draggable areas changed (page coordinates).
    virtual void OnSetDraggableRegions(const std::vector<browser::DraggableRegion>& /*regions*/) {}
    // Whether a point of the page (view coordinates) moves the window; a press
    // there and the first motion start a system move.
    [[nodiscard]] virtual bool IsInDragRegion(const QPoint& /*point*/) const { return false; }
    virtual void OnDragRegionDoubleClick() {}
  };

  explicit BrowserWindow(Delegate* owner) : owner_(owner) {}
  virtual ~BrowserWindow() = default;

  // Any thread. Sends one message (a reply or an event) to the page; off the UI
  // thread it hops there first. Dropped while there is no browser.
  void SendProcessMessage(const std::string& name, const std::string& json);

 protected:
  virtual void SendProcessMessageOnUiThread(const std::string& name, const std::string& json) = 0;
  [[nodiscard]] virtual bool OnUiThread() const = 0;
  [[nodiscard]] virtual const ui::Mailbox& uiMailbox() const = 0;
  Delegate* owner_;
};

}  // namespace client

class PageChannel;

// The skin control that holds the browser; the browser fills it and is hidden
// with it.
class CCefBrowserUI : public QWidget, public client::BrowserWindow {
 public:
  CCefBrowserUI(client::BrowserWindow::Delegate* owner, QWidget* parent);
  ~CCefBrowserUI() override;

  // Makes the browser and loads `url` once the cookies are in the engine's
  // store, so that the first request carries them.
  void CreateBrowser(const QUrl& url, const std::vector<QNetworkCookie>& cookies, const QUrl& cookieOrigin);
  // Makes the browser on the page a popup request brings, which keeps its
  // opener and its first load; false when this control has a browser already.
  bool HostPopup(QWebEngineNewWindowRequest& request);
  // Asks the page to close (its unload handlers run); OnBrowserWindowDestroyed follows.
  void CloseBrowser();
  void LoadURL(const QUrl& url);
  void SetFocus(bool focus);
  // Opens the developer tools of the page in a window of their own; a second
  // call closes the first window and opens a new one.
  void ShowDevTools();

  [[nodiscard]] bool HasBrowser() const { return view_ != nullptr; }
  [[nodiscard]] bool IsClosing() const { return closing_; }
  [[nodiscard]] QWebEnginePage* page() const;
  [[nodiscard]] QWebEngineView* view() const { return view_; }

 protected:
  void SendProcessMessageOnUiThread(const std::string& name, const std::string& json) override;
  [[nodiscard]] const ui::Mailbox& uiMailbox() const override { return mailbox_; }
  [[nodiscard]] bool OnUiThread() const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The view and its bridge page, not yet loading anything.
  [[nodiscard]] QWebEnginePage* makeView(QWebEngineProfile* profile);
  void startLoad();
  void onCloseRequested();
  void showContextMenu(const QPoint& pos);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void watchInput(QObject* object);

  QWebEngineView* view_ = nullptr;
  PageChannel* channel_ = nullptr;
  QWebChannel* webChannel_ = nullptr;
  QUrl pendingUrl_;
  std::vector<std::string> awaitedCookies_;
  QMetaObject::Connection cookieWatch_;
  bool closing_ = false;
  bool dragArmed_ = false;
  QPointer<QWidget> devTools_;
  ui::Mailbox mailbox_;
};
