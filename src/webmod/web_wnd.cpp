/*
 * Shows one page in a client window and carries out what the page asks of that window. The window
 * key doubles as the address: GetPageUrl derives the full URL from it, and OnClosed uses it to
 * take the window out of the web module's list. OnBeforeBrowse keeps OA pages and the window's own
 * address here and hands others to the web module; requests for new windows go there too.
 * onPageCommand sizes, maximises or closes the window, or passes an address on.
 */
#include "webmod/web_wnd.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWebEngineNewWindowRequest>

#include "bridge/js_function.h"
#include "core/main_context.h"
#include "ui/qt_text.h"
#include "webmod/companion_mgr.h"
#include "webmod/web_module.h"
#include "webmod/web_rules.h"

namespace {

// The page web window's functions: "close" alone.
class JsFunctionWebImpl final : public bridge::JsFunction {
 public:
  explicit JsFunctionWebImpl(CCefDuiWnd* owner) : JsFunction(owner) {
    context().addSync("close", [owner](const std::string&) {
      owner->Close();
      return std::string("{\"status\":1}");
    });
  }
};

std::string serverAddress() { return module::getMainContext()->getServerAddress(false); }

}  // namespace

CWebWnd::CWebWnd(std::string url, ISubWebCallback* callback) : CCefCaptionWnd("WebWnd"), callback_(callback) {
  setWindowKey(std::move(url));
  setFunctions(std::make_unique<JsFunctionWebImpl>(this));
}

CWebWnd::~CWebWnd() {
  // Told on destruction, not in OnClosed, so the callback must outlive the window.
  if (callback_) callback_->onSubWebExit();
}

std::string CWebWnd::pageUrlFor(const std::string& url, const std::string& server) {
  // No slash is put in between, so a relative address has to begin with one.
  return url.compare(0, 4, "http") == 0 ? url : server + url;
}

std::string CWebWnd::GetPageUrl() const { return pageUrlFor(GetWindowKey(), serverAddress()); }

void CWebWnd::InitWindow() {
  CCefCaptionWnd::InitWindow();
  if (auto* label = FindControl<QLabel>("titlelab"))
    label->setText(uiText("webTitle", "OAQuorvel"));
}

void CWebWnd::Reload() {
  setCefCookie();
  if (auto* browser = browserControl()) browser->LoadURL(QUrl(QString::fromStdString(GetPageUrl())));
}

// OA pages of the server may size and close their window; the client's own
// pages never load here.
bool CWebWnd::IsTrustedPage(const QUrl& url) const {
  // A user name in the address would be part of the origin and keep it from matching the server's.
  const std::string origin = webmod::getUrlOrigin(url.toString(QUrl::RemoveUserInfo).toStdString());
  // isOaOrigin accepts an empty origin as a relative path, so it is refused here first.
  return !origin.empty() && webmod::isOaOrigin(origin, serverAddress());
}

bool CWebWnd::OnBeforeBrowse(const QUrl& url) {
  // The window's own address and the OA server's pages stay here; other
  // addresses go where the web module sends them.
  if (IsTrustedPage(url) || url == QUrl(QString::fromStdString(GetPageUrl()))) return false;
  module::getWebModule()->openUrl(url.toString().toStdString());
  return true;
}

void CWebWnd::OnBeforePopup(QWebEngineNewWindowRequest& request) { (void)module::getWebModule()->openPopup(request); }

bool CWebWnd::hostPopup(QWebEngineNewWindowRequest& request) {
  CCefBrowserUI* browser = browserControl();
  if (!browser) return false;
  sizeForPopup(request.requestedGeometry().size());
  return browser->HostPopup(request);
}

void CWebWnd::sizeForPopup(const QSize& requested) {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // On a screen 1920 wide, a request of 400 by 300 gives a 400 by 400 window, and one 960 or more
  // wide changes nothing.
  if (!screen || requested.width() <= 0 || requested.width() >= screen->geometry().width() / 2) return;
  resize(requested.width(), requested.height() + 100);
  // rect() has to hold the new size for the centring, so the move follows the resize.
  move(screen->availableGeometry().center() - rect().center());
}

void CWebWnd::OnMessageReceived(const std::string& name, const std::vector<std::string>& args) {
  if (name.size() > 6 && name.compare(0, name.size() - 6, "OA_SMS") == 0 && args.size() == 3)
    onPageCommand(args[2], args[0], args[1]);
  CCefCaptionWnd::OnMessageReceived(name, args);
}

// SET_SIZE reads first as the width and second as the height; IS_WEBKIT takes its address from
// second, OPEN_URL from first. Unknown commands do nothing.
void CWebWnd::onPageCommand(const std::string& command, const std::string& first, const std::string& second) {
  if (command == "SET_SIZE") {
    if (isMaximized()) return;
    const auto size = webmod::pageCommandSize(first, second);
    if (!size) return;
    resize(size->first, size->second);
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
  } else if (command == "SET_MAX") {
    showMaximized();
  } else if (command == "CLOSE_WINDOW") {
    Close();
  } else if (command == "IS_WEBKIT") {
    hide();
    Close();
    (void)module::getWebModule()->openIEWeb(second);
  } else if (command == "OPEN_URL") {
    // Blanks are encoded, not dropped: the address stays the one the page named.
    module::getWebModule()->openUrl(webmod::encodeUrlBlanks(first));
  }
}

void CWebWnd::OnClosed() {
  module::getWebModule()->removeWindow(GetWindowKey());
  CCefCaptionWnd::OnClosed();
}
