/*
 * Runs windows whose content is a web page: it works out the page address, creates the browser
 * with its session cookies, carries calls between page and program, and decides where links go.
 * Navigation outside the page base and requests for new windows both end in openUrl, which sorts
 * addresses by prefix. Calls into the page pass through JsInvoke, which moves to the window's
 * thread when needed. Closing takes two rounds, first the browser and then the window, and the
 * last registered window to close ends the message loop. The configuration and link targets are
 * plain pointers shared by all these windows, set from outside.
 */
#include "browser/page_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QScreen>
#include <QThread>
#include <QWebEngineCookieStore>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <mutex>

#include "fs/file_url.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "platform/ini/ini.h"
#include "session_types/session_types.h"
#include "tasks/file_transfer_module.h"
#include "ui/qt_text.h"
#include "util/json.h"
#include "ui/clipboard.h"
#include "ui/drag_drop.h"
#include "ui/main_message_loop.h"
#include "ui/window_registry.h"

namespace browser {

namespace {

const PageConfig* g_config = nullptr;
LinkTargets* g_links = nullptr;

// Reads one setting through a member pointer, so callers need no null test: without a
// configuration every setting is an empty string.
std::string configValue(std::string (PageConfig::*get)() const) { return g_config ? (g_config->*get)() : std::string(); }

// A string shorter than the prefix compares as different, so no length test is needed.
bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// The pointer is kept, not the object: the configuration must outlive its use by the windows. The
// same holds for setLinkTargets.
void setPageConfig(const PageConfig* config) { g_config = config; }
void setLinkTargets(LinkTargets* targets) { g_links = targets; }
const PageConfig* pageConfig() { return g_config; }

std::string pageBaseFrom(const std::string& pageSetting, const std::string& programFolder) {
  if (!pageSetting.empty()) return pageSetting;
  // The folder name is appended directly, so `programFolder` must end with a slash.
  return util::fileUrlFromPath(programFolder + "vantle/");
}

bool isInsidePageBase(const QUrl& url, const std::string& base) {
  const QUrl b(QString::fromStdString(base));
  if (!b.isValid() || !url.isValid()) return false;
  if (b.isLocalFile()) {
    if (!url.isLocalFile()) return false;
    // RemoveFilename keeps the last slash, so a base folder ".../vantle/" does not match a sibling
    // ".../vantle2/". The path of the page is normalised before the comparison, so
    // ".../vantle/../x.html" counts as ".../x.html" and is outside.
    QString folder = QUrl(b).adjusted(QUrl::RemoveFilename).path();
    const QString path = url.adjusted(QUrl::NormalizePathSegments).path();
    return path.startsWith(folder);
  }
  return url.scheme() == b.scheme() && url.host() == b.host() &&
         url.port(url.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

// Returns the resolved path, not the one in the link, so the caller opens the very file that was
// checked.
std::optional<std::string> openableLocalFile(const std::string& url, const std::vector<std::string>& folders) {
  const std::string path = util::pathFromFileUrl(url);
  if (path.empty()) return std::nullopt;
  const QFileInfo file(QString::fromStdString(path));
  const QString real = file.canonicalFilePath();  // empty when missing; links resolved
  if (real.isEmpty()) return std::nullopt;
  const QFileInfo target(real);
  if (!target.isFile() || target.isExecutable() || real.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive))
    return std::nullopt;
  for (const auto& f : folders) {
    // Both sides are canonical, so a link inside an allowed folder that points elsewhere is
    // refused. The added slash keeps "/a/files2" from matching the folder "/a/files". A folder
    // that does not exist resolves to empty and is passed over.
    const QString folder = QFileInfo(QString::fromStdString(f)).canonicalFilePath();
    if (!folder.isEmpty() && real.startsWith(folder + QLatin1Char('/'))) return real.toStdString();
  }
  return std::nullopt;
}

}  // namespace browser

std::string getPageQuery() { return "?device=windows&locale=" + browser::configValue(&browser::PageConfig::locale); }

CCefDuiWnd::CCefDuiWnd(const char* windowClassName, int noMaximize) : CDuiWnd(windowClassName, noMaximize) {}

// Only unregisters the window; quitting the message loop is left to OnClosed.
CCefDuiWnd::~CCefDuiWnd() {
  // A window deleted without being closed must not stay registered.
  if (!closed_) WindowRegistry::instance().remove(this);
}

// The first call fixes the base for the whole process, so setPageConfig must come before it; a
// later change of the setting has no effect until restart.
std::string CCefDuiWnd::getPageBase() {
  static std::once_flag once;
  static std::string base;
  std::call_once(once, [] {
    const std::string program = browser::configValue(&browser::PageConfig::programFolder);
    base = browser::pageBaseFrom(ini::readString(program + "setting.ini", "Setting", "Page"), program);
  });
  return base;
}

std::string CCefDuiWnd::GetPageUrl() const { return getPageBase() + GetPagePath(); }

QWidget* CCefDuiWnd::CreateControl(const QString& className, QWidget* parent) {
  if (className == QStringLiteral("CefBrowser")) return new CCefBrowserUI(this, parent);
  return CDuiWnd::CreateControl(className, parent);
}

void CCefDuiWnd::InitWindow() {
  WindowRegistry::instance().add(GetWindowKey(), this);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Centres the window in the area left free by panels: with 1920x1080 at the origin and an
    // 800x600 window, 959-399 and 539-299 put it at 560, 240.
    move(area.center() - rect().center());
  }
  browser_ = FindControl<CCefBrowserUI>("cefweb");
  // A popup window is registered and centred like the others, but loads no page of its own here.
  if (!browser_ || popup_) return;
  browser_->CreateBrowser(QUrl(QString::fromStdString(GetPageUrl())), sessionCookies(),
                          QUrl(QString::fromStdString(browser::configValue(&browser::PageConfig::oaAddress))));
}

// Gives no cookies unless the configured address has a host, since they belong to that host.
std::vector<QNetworkCookie> CCefDuiWnd::sessionCookies() const {
  const std::string address = browser::configValue(&browser::PageConfig::oaAddress);
  const QUrl oa(QString::fromStdString(address));
  if (address.empty() || !oa.isValid() || oa.host().isEmpty()) return {};
  const std::string locale = browser::configValue(&browser::PageConfig::locale);
  QNetworkCookie session("PHPSESSID", QByteArray::fromStdString(browser::configValue(&browser::PageConfig::sessionId)));
  session.setHttpOnly(true);
  // Secure only for https: a secure cookie would not be sent to a plain http address.
  session.setSecure(oa.scheme() == QStringLiteral("https"));
  QNetworkCookie language("LANG_COOKIE", QByteArray::fromStdString(locale));
  std::vector<QNetworkCookie> cookies{session, language};
  for (auto& c : cookies) c.setPath(QStringLiteral("/"));
  // Only the locale is logged; the session id stays out of the log.
  QLOG_INFO("setCefCookie:%_", locale);
  return cookies;
}

void CCefDuiWnd::setCefCookie() {
  if (!browser_ || !browser_->page()) return;
  const QUrl oa(QString::fromStdString(browser::configValue(&browser::PageConfig::oaAddress)));
  auto* store = browser_->page()->profile()->cookieStore();
  for (const auto& c : sessionCookies()) {
    // The old cookie is removed first, then the current value is set for the same origin.
    store->deleteCookie(c, oa);
    store->setCookie(c, oa);
  }
}

void CCefDuiWnd::JsInvoke(const std::string& name, const std::string& json) {
  // The thread test precedes the logging, so a call from another thread is logged once, when it
  // runs again from the mailbox.
  if (QThread::currentThread() != thread()) {
    postJsInvoke(name, json);
    return;
  }
  QLOG_INFO("jsInvoke %_.", bridge::loggableCall(name, json));
  if (name.empty()) return;
  if (browser_) browser_->SendProcessMessage(name, json);
}

void CCefDuiWnd::postJsInvoke(const std::string& name, const std::string& json) {
  (void)mailbox()->post([this, name, json] { JsInvoke(name, json); });
}

// The returned function holds its own copy of the mailbox handle, so calling it does not read the
// window; the raw window pointer is used only when the posted task runs.
JsInvoker CCefDuiWnd::invoker() const {
  return [box = mailbox(), self = const_cast<CCefDuiWnd*>(this)](const std::string& name, const std::string& json) {
    (void)box->post([self, name, json] { self->JsInvoke(name, json); });
  };
}

// Only the first argument is passed on; a call without a name or arguments is dropped.
void CCefDuiWnd::OnMessageReceived(const std::string& name, const std::vector<std::string>& args) {
  if (name.empty() || args.empty()) return;
  bridge::dispatchPageCall(functions_.get(), *this, name, args[0],
                           LanguageTable::instance().getTextUtf8("dataExcept", "数据异常"));
}

bool CCefDuiWnd::ClipboardHasFileOrImage() const { return ClipboardReader().hasFileOrImage(const_cast<CCefDuiWnd*>(this)); }

void CCefDuiWnd::OnPaste() {
  if (const auto data = ClipboardReader().read(this)) JsInvoke("onPaste", util::jsonToString(data->toJson().value));
}

void CCefDuiWnd::OnDropFiles(const QMimeData& data) {
  JsInvoke("onDropFile", util::jsonToString(TDrag::getDropFiles(data).value));
}

void CCefDuiWnd::OnSetTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

bool CCefDuiWnd::IsTrustedPage(const QUrl& url) const { return browser::isInsidePageBase(url, getPageBase()); }

// False leaves the navigation to the browser; true means the address was handed to openUrl
// instead.
bool CCefDuiWnd::OnBeforeBrowse(const QUrl& url) {
  if (IsTrustedPage(url)) return false;
  openUrl(url.toString().toStdString());
  return true;
}

// The request is never given a page, so the engine opens no window for it.
void CCefDuiWnd::OnBeforePopup(QWebEngineNewWindowRequest& request) {
  openUrl(request.requestedUrl().toString().toStdString());
}

void CCefDuiWnd::openUrl(const std::string& url) {
  using browser::startsWith;
  if (url.empty()) return;
  browser::LinkTargets* links = browser::g_links;
  constexpr std::string_view kLocal = "local://", kChat = "chat://", kFile = "file://";
  if (startsWith(url, kLocal)) {
    const std::string rest = url.substr(kLocal.size());
    if (!links) return;
    // Words are matched by their beginning, and an unknown one does nothing. "chatLog/abc" passes
    // on "abc"; the length test there is needed because substr(8) would throw on the bare seven
    // letters. For "searchMore" everything after the word is passed, including any separator.
    if (startsWith(rest, "setting")) {
      links->openSettings(this);
    } else if (startsWith(rest, "about")) {
      links->openAbout(this);
    } else if (startsWith(rest, "chatLog")) {
      // "chatLog", one separator character, the session key.
      links->openChatLog(rest.size() > 8 ? rest.substr(8) : std::string());
    } else if (startsWith(rest, "searchMore")) {
      links->openSearch(rest.substr(10), this);
    } else if (startsWith(rest, "msgManager")) {
      links->openMsgManager(this);
    } else if (startsWith(rest, "attach")) {
      links->openAttach(this);
    }
  } else if (startsWith(url, kChat)) {
    JsInvoke("clickNotification", util::jsonToString(TSessionType(url.substr(kChat.size())).toJson()));
  } else if (startsWith(url, kFile)) {
    // Without a configuration the folder list is empty, so every file link is refused.
    const auto path = browser::openableLocalFile(url, browser::g_config ? browser::g_config->openableFolders()
                                                                         : std::vector<std::string>{});
    if (!path) {
      QLOG_ERROR("a page may not open the file link %_.", qlog::redact(url));
      return;
    }
    if (links) links->openFile(*path);
  } else if (links) {
    links->openWebUrl(url);
  }
}

bool CCefDuiWnd::askBeforeClose() {
  QMessageBox box(QMessageBox::Question,
                  uiText("remindTitle", "温馨提醒"),
                  uiText("askBeforeCloseWnd", "如果关闭窗口，将会终止文件传送，是否关闭窗口？"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName(QStringLiteral("askBeforeClose"));
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

// True lets the close go on. The question appears only while `delegate` has transfers, and these
// are cancelled only after a yes, so a refusal leaves them running.
bool CCefDuiWnd::ConfirmClose(IFileTransferDelegate* delegate) {
  module::IFileTransferModule* transfers = module::getFileTransferModule();
  if (!transfers->hasTransfers(delegate)) return true;
  if (!askBeforeClose()) return false;
  transfers->cancelTransfers(delegate);
  return true;
}

// True only for the first close request of a live browser, not while it is already closing.
bool CCefDuiWnd::closeStartsNow() const { return browser_ && browser_->HasBrowser() && !browser_->IsClosing(); }

void CCefDuiWnd::changeEvent(QEvent* event) {
  CDuiWnd::changeEvent(event);
  // The event arrives on losing activation too, hence the second test.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) OnSetFocus();
}

void CCefDuiWnd::OnSetFocus() {
  if (browser_) browser_->SetFocus(true);
}

// With a live browser the first close only starts the browser's own shutdown, and the event is
// ignored to keep the window alive meanwhile. OnBrowserWindowDestroyed then calls close() again;
// HasBrowser must be false by that time for the window itself to close.
void CCefDuiWnd::closeEvent(QCloseEvent* event) {
  if (browser_ && browser_->HasBrowser()) {
    browser_->CloseBrowser();
    event->ignore();
    return;
  }
  CDuiWnd::closeEvent(event);
  OnClosed();
}

void CCefDuiWnd::OnBrowserWindowDestroyed() {
  if (!closed_) close();
}

// `closed_` makes repeated calls harmless. The window is removed before the registry is tested, or
// the last one would still count itself and the loop would not quit.
void CCefDuiWnd::OnClosed() {
  if (closed_) return;
  closed_ = true;
  WindowRegistry& registry = WindowRegistry::instance();
  registry.remove(this);
  if (registry.empty()) {
    if (auto* loop = client::MainMessageLoop::Get()) loop->Quit();
  }
}
