#pragma once
// The web module decides where an OA web address opens and opens it there:
// the default browser (foreign addresses, or OA pages through the
// single-sign-on link), the web-page companion (addresses on the IE URL
// list; the in-process IE window when it cannot start) or a page web window
// of the client. It keeps the page web windows it opened by address.
//
// Thread: the UI thread; the IE URL list downloads on a worker of its own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ui/window_registry.h"
#include "util/json.h"
#include "webmod/companion_mgr.h"

class QWebEngineNewWindowRequest;

namespace module {

class IWebModule {
 public:
  virtual void openUrl(const std::string& url) = 0;
  // True only when the companion was started.
  virtual bool openIEWeb(const std::string& url) = 0;
  virtual void removeWindow(const std::string& key) = 0;
  // A page asked for a new window: without an address it is refused (false);
  // an IE-list address goes to the companion (false: the page's own window is
  // refused); any other page becomes the page of a new page web window, the
  // same page object the opener made (true).
  virtual bool openPopup(QWebEngineNewWindowRequest& request) = 0;
  virtual void setConfig(const TJson& loginData) = 0;
  virtual void setBrowserUseId(const std::string& id) = 0;
  virtual void openTaskCenter() = 0;
  virtual void refreshCookies() = 0;
  virtual void init(ISubWebCallback* callback) = 0;
  virtual void closeAll() = 0;
  virtual ~IWebModule() = default;
};

// The process-wide module, built on first use: once the server address is known.
IWebModule* getWebModule();

}  // namespace module

// The IE URL list: fragments of addresses that must open in the system
// web-browser control, downloaded once from the OA server.
class CIeUrl {
 public:
  CIeUrl() = default;
  ~CIeUrl();
  // Starts the download of server address + "/inc/url_config.ini".
  void getURLConfig(const std::string& serverAddress);
  // Whether any fragment occurs in the address; false until the list is there.
  [[nodiscard]] bool matches(const std::string& url) const;
  // Waits for the download (tests and the module's first use of the list).
  void wait();

 private:
  mutable std::mutex lock_;
  std::set<std::string> patterns_;
  std::thread download_;
};

class WebModule_Impl final : public module::IWebModule {
 public:
  WebModule_Impl();
  void openUrl(const std::string& url) override;
  bool openIEWeb(const std::string& url) override;
  void removeWindow(const std::string& key) override;
  bool openPopup(QWebEngineNewWindowRequest& request) override;
  void setConfig(const TJson& loginData) override;
  // Any thread: the keep-online reply brings it on a worker.
  void setBrowserUseId(const std::string& id) override;
  void openTaskCenter() override;
  void refreshCookies() override;
  void init(ISubWebCallback* callback) override;
  void closeAll() override;

  [[nodiscard]] const CIeUrl& ieUrl() const { return ieUrl_; }

 private:
  void openWebWnd(const std::string& url);
  bool openInDefaultBrowser(const std::string& text);
  bool openWithSingleSignOn(const std::string& url);

  WindowRegistry windows_;
  CIeUrl ieUrl_;
  std::mutex browserUseIdLock_;  // guards browserUseId_
  std::string browserUseId_;
  bool useOsBrowser_ = false;
  bool loginOpenTaskCenter_ = false;
  uint32_t uid_ = 0;
  ISubWebCallback* subWebCallback_ = nullptr;
};
