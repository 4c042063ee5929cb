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

#include "ui/task_mailbox.h"

class QWebChannel;
class QWebEnginePage;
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
    virtual void OnLoadEnd() {}
    // A message of the page: a page call (its full call name and one argument)
    // or "OA_SMS000000" with three.
    virtual void OnMessageReceived(const std::string& name, const std::vector<std::string>& args) = 0;
    // A main-frame navigation the page starts; true keeps the page where it is.
    virtual bool OnBeforeBrowse(const QUrl& /*url*/) { return false; }
    // A page asks for a new window; the address is the owner's to open.
    virtual void OnBeforePopup(const QUrl& /*url*/) {}
    // Whether the bridge may serve a page at this address.
    [[nodiscard]] virtual bool IsTrustedPage(const QUrl& url) const = 0;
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
  // Asks the page to close (its unload handlers run); OnBrowserWindowDestroyed follows.
  void CloseBrowser();
  void LoadURL(const QUrl& url);
  void SetFocus(bool focus);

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
  void startLoad();
  void onCloseRequested();

  QWebEngineView* view_ = nullptr;
  PageChannel* channel_ = nullptr;
  QWebChannel* webChannel_ = nullptr;
  QUrl pendingUrl_;
  std::vector<std::string> awaitedCookies_;
  bool closing_ = false;
  ui::Mailbox mailbox_;
};
