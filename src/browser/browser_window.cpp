#include "browser/browser_window.h"

#include <QAuthenticator>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>

#include "bridge/js_function.h"
#include "browser/bridge_script.h"
#include "browser/engine.h"
#include "log/log.h"
#include "proxy/proxy_settings.h"

namespace {
const QString kChannelObject = QStringLiteral("quorvelBridge");
constexpr int kLastCallNumber = 999999;
// A cookie the engine never confirms must not keep the page from loading.
constexpr int kCookieWaitMs = 3000;
}  // namespace

// The object the page script talks to. Calls are taken only from a trusted
// page; the page script runs only in the main frame, and frames of other
// origins get no transport.
class PageChannel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int nextCallNumber READ nextCallNumber CONSTANT)

 public:
  PageChannel(client::BrowserWindow::Delegate* owner, QWebEnginePage* page) : owner_(owner), page_(page) {}

  [[nodiscard]] int nextCallNumber() const { return next_; }

  Q_INVOKABLE void call(const QString& callName, const QString& arg) {
    if (!trusted(callName)) return;
    noteNumber(callName);
    owner_->OnMessageReceived(callName.toStdString(), {arg.toStdString()});
  }

  Q_INVOKABLE void oaSms(const QString& a, const QString& b, const QString& c) {
    if (!trusted(QStringLiteral("OA_SMS"))) return;
    owner_->OnMessageReceived("OA_SMS000000", {a.toStdString(), b.toStdString(), c.toStdString()});
  }

 signals:
  void message(const QString& name, const QString& json);

 private:
  bool trusted(const QString& what) const {
    const QUrl url = page_->url();
    if (owner_->IsTrustedPage(url)) return true;
    QLOG_ERROR("bridge call %_ refused from %_.", qlog::redact(what.left(64).toStdString()),
               url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString().toStdString());
    return false;
  }
  // The page numbers its calls from the number it read when it connected; a
  // reloaded page goes on after the last number seen, so late replies to the
  // old page match no call of the new one.
  void noteNumber(const QString& callName) {
    bool ok = false;
    const int n = callName.right(6).toInt(&ok);
    if (ok && callName.size() > 6) next_ = n >= kLastCallNumber ? 1 : n + 1;
  }

  client::BrowserWindow::Delegate* owner_;
  QWebEnginePage* page_;
  int next_ = 1;
};

namespace {

// Keeps the main frame where its owner wants it and hands new windows to it.
class BridgePage : public QWebEnginePage {
 public:
  BridgePage(QWebEngineProfile* profile, client::BrowserWindow::Delegate* owner, QObject* parent)
      : QWebEnginePage(profile, parent), owner_(owner) {
    // Only proxies ask: the user and password of the proxy settings answer.
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this, [](const QUrl&, QAuthenticator* auth, const QString&) {
      const ProxySettings& proxy = ProxySettings::instance();
      auth->setUser(QString::fromStdString(proxy.user));
      auth->setPassword(QString::fromStdString(proxy.password));
    });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    return !(isMainFrame && owner_->OnBeforeBrowse(url));
  }
  QWebEnginePage* createWindow(WebWindowType) override {
    // The new window's address is only known once it starts loading; a
    // throw-away page catches it and goes.
    auto* catcher = new QWebEnginePage(profile(), this);
    connect(catcher, &QWebEnginePage::urlChanged, this, [this, catcher](const QUrl& url) {
      if (url.isEmpty()) return;
      owner_->OnBeforePopup(url);
      catcher->deleteLater();
    });
    return catcher;
  }

 private:
  client::BrowserWindow::Delegate* owner_;
};

QWebEngineScript makeScript(const QString& name, const QString& source, bool subFrames) {
  QWebEngineScript s;
  s.setName(name);
  s.setSourceCode(source);
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setWorldId(QWebEngineScript::MainWorld);
  s.setRunsOnSubFrames(subFrames);
  return s;
}

}  // namespace

void client::BrowserWindow::SendProcessMessage(const std::string& name, const std::string& json) {
  if (OnUiThread()) {
    SendProcessMessageOnUiThread(name, json);
    return;
  }
  (void)uiMailbox()->post([this, name, json] { SendProcessMessageOnUiThread(name, json); });
}

CCefBrowserUI::CCefBrowserUI(client::BrowserWindow::Delegate* owner, QWidget* parent)
    : QWidget(parent), client::BrowserWindow(owner), mailbox_(std::make_shared<ui::TaskMailbox>(this)) {}

CCefBrowserUI::~CCefBrowserUI() {
  mailbox_->close();
  // The page goes before the view and the channel it uses.
  if (view_) delete view_->page();
}

QWebEnginePage* CCefBrowserUI::page() const { return view_ ? view_->page() : nullptr; }

void CCefBrowserUI::CreateBrowser(const QUrl& url, const std::vector<QNetworkCookie>& cookies,
                                  const QUrl& cookieOrigin) {
  if (view_) return;
  QWebEngineProfile* profile = browser::profile();
  if (!profile) {
    QLOG_ERROR("no browser profile; the page %_ is not shown.", url.toString().toStdString());
    return;
  }
  view_ = new QWebEngineView(this);
  view_->setGeometry(rect());
  auto* page = new BridgePage(profile, owner_, view_);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  page->scripts().insert(makeScript(QStringLiteral("quorvel-marker"), browser::markerScript(), true));
  page->scripts().insert(makeScript(QStringLiteral("quorvel-bridge"), browser::bridgeScript(kChannelObject), false));
  channel_ = new PageChannel(owner_, page);
  channel_->setParent(view_);
  webChannel_ = new QWebChannel(view_);
  webChannel_->registerObject(kChannelObject, channel_);
  page->setWebChannel(webChannel_, QWebEngineScript::MainWorld);
  view_->setPage(page);
  connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& t) { owner_->OnSetTitle(t.toStdString()); });
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool) { owner_->OnLoadEnd(); });
  connect(page, &QWebEnginePage::windowCloseRequested, this, [this] { onCloseRequested(); });
  view_->show();
  owner_->OnBrowserCreated();

  pendingUrl_ = url;
  QWebEngineCookieStore* store = profile->cookieStore();
  for (const auto& c : cookies) {
    awaitedCookies_.push_back(c.name().toStdString());
    store->setCookie(c, cookieOrigin);
  }
  if (awaitedCookies_.empty()) {
    startLoad();
    return;
  }
  connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& c) {
    std::erase(awaitedCookies_, c.name().toStdString());
    if (awaitedCookies_.empty()) startLoad();
  });
  QTimer::singleShot(kCookieWaitMs, this, [this] { startLoad(); });
}

void CCefBrowserUI::startLoad() {
  if (!view_ || pendingUrl_.isEmpty()) return;
  const QUrl url = pendingUrl_;
  pendingUrl_.clear();
  awaitedCookies_.clear();
  view_->load(url);
}

void CCefBrowserUI::LoadURL(const QUrl& url) {
  if (view_) view_->load(url);
}

void CCefBrowserUI::SetFocus(bool focus) {
  if (!view_) return;
  if (focus) {
    view_->setFocus();
  } else {
    view_->clearFocus();
  }
}

void CCefBrowserUI::CloseBrowser() {
  if (!view_ || closing_) return;
  closing_ = true;
  view_->page()->triggerAction(QWebEnginePage::RequestClose);
}

void CCefBrowserUI::onCloseRequested() {
  if (!view_) return;
  QWebEngineView* view = view_;
  view_ = nullptr;
  channel_ = nullptr;
  webChannel_ = nullptr;
  view->hide();
  // The page is deleted later: this runs inside one of its signals.
  view->page()->deleteLater();
  view->deleteLater();
  owner_->OnBrowserWindowDestroyed();
}

void CCefBrowserUI::SendProcessMessageOnUiThread(const std::string& name, const std::string& json) {
  if (!channel_) return;
  emit channel_->message(QString::fromStdString(name), QString::fromStdString(json));
}

bool CCefBrowserUI::OnUiThread() const { return QThread::currentThread() == thread(); }

void CCefBrowserUI::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (view_) view_->setGeometry(rect());
}

#include "browser_window.moc"
