#pragma once
// The stand-in for the system web-browser control and its window. The
// control ("WebBrowserEx" in a skin) is an engine view whose pages get the
// object `external` with its one function OA_SMS(first, second, command):
// what the control answered at once ("GET_IE_VERSION", "IS_WEBKIT",
// "NAV_TITLE") the page's own script answers; the window's commands
// ("SET_SIZE", "SET_MAX", "CLOSE_WINDOW") and the U-key page's answer
// ("UKEY") reach the control's owner. The window ("IEWebWnd") is the
// client's fallback for IE-list pages and the whole interface of the
// companion program; the login window hides a control for the U-key page.
//
// Thread: the UI thread.
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/dui_window.h"

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class CIEWebWnd;

namespace ieweb {

// The page script of `external` for a browser version (the reply of "GET_IE_VERSION").
[[nodiscard]] QString externalScript(int ieVersion);

// The engine profile every control of the process uses; set once at start.
void setProfile(QWebEngineProfile* profile);

}  // namespace ieweb

class CWebBrowserExUI : public QWidget {
  Q_OBJECT

 public:
  explicit CWebBrowserExUI(QWidget* parent = nullptr);
  ~CWebBrowserExUI() override;

  void Navigate(const QUrl& url);
  [[nodiscard]] QWebEnginePage* page() const;
  [[nodiscard]] bool HasBrowser() const { return page() != nullptr; }
  // A page's new window: its page is to load in another control. Without a
  // host the request is refused.
  std::function<CWebBrowserExUI*()> newWindowHost;

  // The command a page sent through OA_SMS; used by the channel.
  void deliverCommand(const QString& command, const QString& first, const QString& second);

 signals:
  void pageCommand(const QString& command, const QString& first, const QString& second);
  void titleChanged(const QString& title);
  void closeRequested();
  void scriptError(const QString& text);
  // The page could not be loaded (network failure or an HTTP error status).
  void navigateError();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class IePage;
  void adoptPage(QWebEnginePage* page);
  QWebEngineView* view_ = nullptr;
  QWebChannel* channel_ = nullptr;
};

// How one IEWebWnd behaves: the client's window and the companion's differ.
struct IEWebWndOptions {
  // The client's: an address without "http" or "file://" goes after the OA
  // server address, the window's cookie is the OA session, and "SET_SIZE"
  // sizes the window; the companion's loads the address as given and
  // ignores "SET_SIZE".
  bool inClient = true;
  std::string serverAddress;
  std::string sessionId;
  // The companion asks the page before closing (its unload handler may refuse).
  bool askBeforeClose = false;
  // Called once the window has ended (the client's ISubWebCallback).
  std::function<void()> onExit;
  // Every script error of the page (the companion logs them).
  std::function<void(const std::string&)> onScriptError;
};

class CIEWebWnd : public CDuiWnd {
 public:
  // An empty page address makes a window that hosts a page's new window.
  CIEWebWnd(std::string pageUrl, IEWebWndOptions options);
  ~CIEWebWnd() override;

  [[nodiscard]] CWebBrowserExUI* browser() const { return browser_; }
  // The OA_SMS handler: the reply of the command ("" for every unknown one).
  std::string dispatchPageCommand(const std::string& command, const std::string& first, const std::string& second);
  // The address the window loads for its page address.
  [[nodiscard]] static std::string addressToLoad(const std::string& pageUrl, const std::string& serverAddress);

 protected:
  void InitWindow() override;
  QWidget* CreateControl(const QString& className, QWidget* parent) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string pageUrl_;
  IEWebWndOptions options_;
  CWebBrowserExUI* browser_ = nullptr;
  bool leaving_ = false;
};
