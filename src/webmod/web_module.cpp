/*
 * Chooses where an address opens and opens it there. openUrl tries the default browser for foreign
 * addresses, then the single-sign-on link when asked for, then the IE URL list, and ends with a
 * page window; a browser step that fails falls through to the next. openIEWeb hands the address to
 * SubProcessMgr and brings up an in-process window if that fails. The list arrives on a worker
 * thread behind its own lock, so addresses opened before it is there match nothing. init has to
 * run before windows are opened, because each takes the callback pointer held at that moment.
 */
#include "webmod/web_module.h"

#include <QSize>
#include <QWebEngineNewWindowRequest>
#include <vector>

#include "browser/cookie_store.h"
#include "browser/page_window.h"
#include "fs/paths.h"
#include "core/main_context.h"
#include "crypto/keys.h"
#include "http/http_client.h"
#include "ieweb/ie_web.h"
#include "log/log.h"
#include "platform/system/system_queries.h"
#include "util/strings.h"
#include "webmod/web_rules.h"
#include "webmod/web_wnd.h"

namespace module {

IWebModule* getWebModule() {
  static WebModule_Impl module;
  return &module;
}

}  // namespace module

namespace {

std::string serverAddress() { return module::getMainContext()->getServerAddress(false); }

// A window of the client that brings the companion's page in when the
// companion cannot start.
void openInProcessIeWindow(const std::string& url, ISubWebCallback* callback) {
  IEWebWndOptions options;
  options.serverAddress = serverAddress();
  options.sessionId = module::getMainContext()->getSessionId();
  if (callback) options.onExit = [callback] { callback->onSubWebExit(); };
  auto* window = new CIEWebWnd(url, std::move(options));
  (void)window->Create();
  window->show();
  window->activateWindow();
}

}  // namespace

// The worker writes to this object, and destroying a joinable std::thread ends the process, so it
// is joined first.
CIeUrl::~CIeUrl() { wait(); }

void CIeUrl::getURLConfig(const std::string& serverAddress) {
  // A thread stays joinable after its work is done, so a second call starts nothing until wait()
  // has joined the first.
  if (download_.joinable()) return;
  download_ = std::thread([this, address = serverAddress + "/inc/url_config.ini"] {
    qlog::runGuarded("IE URL list download", [&] {
      Http::HttpClient client;
      Http::HttpRequest request("GET", address);
      request.timeout = 60;
      Http::HttpResponse response;
      if (!client.execute(&request, &response)) {
        QLOG_ERROR("%_", client.getError());
        return;
      }
      // Parsed before the lock is taken, so matches() on the UI thread waits only for the move.
      std::set<std::string> patterns = webmod::parseUrlConfig(response.body);
      std::lock_guard guard(lock_);
      patterns_ = std::move(patterns);
    });
  });
}

void CIeUrl::wait() {
  if (download_.joinable()) download_.join();
}

bool CIeUrl::matches(const std::string& url) const {
  std::lock_guard guard(lock_);
  return !patterns_.empty() && util::containsAny(patterns_, url);
}

WebModule_Impl::WebModule_Impl() { ieUrl_.getURLConfig(serverAddress()); }

void WebModule_Impl::setBrowserUseId(const std::string& id) {
  std::lock_guard guard(browserUseIdLock_);
  browserUseId_ = id;
}

void WebModule_Impl::setConfig(const TJson& data) {
  useOsBrowser_ = data.getBool("is_use_os_browser");
  setBrowserUseId(data.getString("browser_use_id"));
  uid_ = data.getInt("uid");
  loginOpenTaskCenter_ = data.getBool("is_login_open_taskcenter");
}

void WebModule_Impl::init(ISubWebCallback* callback) {
  subWebCallback_ = callback;
  (void)SubProcessMgr::instance().Init(callback);
}

void WebModule_Impl::openUrl(const std::string& url) {
  if (url.empty()) return;
  const std::string server = serverAddress();
  if (webmod::isForeignUrl(url, server) && openInDefaultBrowser(url)) return;
  // Without a deployment key ssoLink is empty and openWithSingleSignOn returns false, so the
  // address goes on to the list check.
  if ((useOsBrowser_ || url.find("use_default_browser=1") != std::string::npos) && openWithSingleSignOn(url)) return;
  if (ieUrl_.matches(url)) {
    (void)openIEWeb(url);
    return;
  }
  openWebWnd(url);
}

void WebModule_Impl::openWebWnd(const std::string& url) {
  if (auto* open = windows_.find(url)) {
    open->showNormal();
    open->raise();
    open->activateWindow();
    return;
  }
  auto* window = new CWebWnd(url, subWebCallback_);
  windows_.add(url, window);
  window->setWindowKey(url);
  (void)window->Create();
  window->show();
}

bool WebModule_Impl::openIEWeb(const std::string& url) {
  if (url.empty()) return false;
  CompanionSession session;
  session.programFolder = util::getExeDir();
  session.serverAddress = serverAddress();
  session.sessionId = module::getMainContext()->getSessionId();
  // showIEWebWnd calls this only for a page that is not on the OA server, so other starts leave
  // the cookie store alone.
  session.cookiesOfHost = [](const std::string& host) {
    CookieStore::Cookies cookies;
    (void)CookieStore::instance().get(host, cookies);
    return cookies;
  };
  if (SubProcessMgr::instance().showIEWebWnd(url, session)) return true;
  openInProcessIeWindow(url, subWebCallback_);
  // False here means the in-process window was used instead; the empty address above returned
  // false with no window.
  return false;
}

bool WebModule_Impl::openPopup(QWebEngineNewWindowRequest& request) {
  const std::string url = request.requestedUrl().toString().toStdString();
  if (url.empty()) return false;
  if (ieUrl_.matches(url)) {
    (void)openIEWeb(url);
    return false;
  }
  auto* window = new CWebWnd(url, subWebCallback_);
  window->setWindowKey(url);
  // Set before Create so the window gets no page of its own; hostPopup then gives it the opener's
  // page object.
  window->setPopup(true);
  (void)window->Create();
  if (!window->hostPopup(request)) {
    window->Close();
    return false;
  }
  window->show();
  window->raise();
  return true;
}

void WebModule_Impl::removeWindow(const std::string& key) {
  if (CDuiWnd* window = windows_.find(key)) windows_.remove(window);
}

void WebModule_Impl::openTaskCenter() {
  if (loginOpenTaskCenter_) openUrl("/general/task_center/index.php");
}

void WebModule_Impl::refreshCookies() {
  // The cast holds because openWebWnd, the one place that adds to windows_, adds only CWebWnd
  // objects.
  windows_.forEach([](CDuiWnd* window) { static_cast<CWebWnd*>(window)->setCefCookie(); });
}

void WebModule_Impl::closeAll() {
  // Collected first, because remove changes the registry that forEach is walking.
  std::vector<CDuiWnd*> open;
  windows_.forEach([&open](CDuiWnd* window) { open.push_back(window); });
  for (CDuiWnd* window : open) windows_.remove(window);
}

bool WebModule_Impl::openInDefaultBrowser(const std::string& text) {
  // The desktop's opener starts the default browser with the link as its one argument.
  return util::openLinkInDefaultBrowser(text);
}

bool WebModule_Impl::openWithSingleSignOn(const std::string& url) {
  std::string browserUseId;
  {
    // Copied under the lock, which is then free while the link is built and the browser starts.
    std::lock_guard guard(browserUseIdLock_);
    browserUseId = browserUseId_;
  }
  const std::string link =
      webmod::ssoLink(serverAddress(), crypto::deploymentKeys().ssoLinkKey, uid_, browserUseId, url);
  return !link.empty() && openInDefaultBrowser(link);
}
