#include "browser/browser_window.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineContextMenuRequest>
#include <QWindow>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <memory>

#include "bridge/js_function.h"
#include "browser/bridge_script.h"
#include "browser/engine.h"
#include "browser/error_page.h"
#include "log/log.h"
#include "proxy/proxy_settings.h"
#include "ui/drag_drop.h"
#include "ui/qt_text.h"
#include "util/html.h"
#include "util/time_text.h"

namespace {
const QString kChannelObject = QStringLiteral("quorvelBridge");
constexpr int kLastCallNumber = 999999;
// A cookie the engine never confirms must not keep the page from loading.
constexpr int kCookieWaitMs = 3000;
}  // namespace

// The object the page script talks to. Calls are taken only from a trusted
// page; the page script runs only in the main frame, and frames of other
// origins get no transport.
//
// Messages for the page (replies and events): while a page call runs they
// wait, and go back as the call's answer, in the same transport message.
// Otherwise the first of a turn of the UI thread leaves at once and those
// after it wait for the turn's end and leave as one signal. Either way the
// page gets them in the order they were sent, and a burst costs the engine
// one message instead of one each.
class PageChannel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int nextCallNumber READ nextCallNumber CONSTANT)

 public:
  PageChannel(client::BrowserWindow::Delegate* owner, QWebEnginePage* page) : owner_(owner), page_(page) {}

  [[nodiscard]] int nextCallNumber() const { return next_; }

  // The answer: the messages waiting for the page, as name and text pairs.
  Q_INVOKABLE QStringList call(const QString& callName, const QString& arg) {
    if (trusted(callName)) {
      noteNumber(callName);
      const int outerLevel = callLoopLevel_;
      callLoopLevel_ = QThread::currentThread()->loopLevel();
      owner_->OnMessageReceived(callName.toStdString(), {arg.toStdString()});
      callLoopLevel_ = outerLevel;
    }
    return take();
  }

  Q_INVOKABLE void dragRegions(const QString& json) {
    if (!trusted(QStringLiteral("dragRegions"))) return;
    owner_->OnSetDraggableRegions(browser::parseDraggableRegions(json.toStdString()));
  }

  Q_INVOKABLE void oaSms(const QString& a, const QString& b, const QString& c) {
    if (!trusted(QStringLiteral("OA_SMS"))) return;
    owner_->OnMessageReceived("OA_SMS000000", {a.toStdString(), b.toStdString(), c.toStdString()});
  }

  void send(const QString& name, const QString& json) {
    // Inside a call (and not in an event loop the call runs, such as a
    // modal dialog's) the call's answer takes it.
    const bool inCall = callLoopLevel_ >= 0 && QThread::currentThread()->loopLevel() == callLoopLevel_;
    if (!flushPosted_ && !inCall) {
      emit messages({name, json});
    } else {
      pending_.append(name);
      pending_.append(json);
    }
    if (flushPosted_ || inCall) return;
    flushPosted_ = true;
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
  }

 signals:
  void messages(const QStringList& list);

 private:
  QStringList take() {
    QStringList out;
    out.swap(pending_);
    return out;
  }
  void flush() {
    flushPosted_ = false;
    if (!pending_.isEmpty()) emit messages(take());
  }
  // The address of a page changes only by navigation: the answer for the
  // last one is kept.
  bool trusted(const QString& what) {
    const QUrl url = page_->url();
    if (url != checkedUrl_ || checkedUrl_.isEmpty()) {
      checkedUrl_ = url;
      checkedTrusted_ = owner_->IsTrustedPage(url);
    }
    if (checkedTrusted_) return true;
    QLOG_ERROR("bridge call %_ refused from %_.", qlog::redact(what.left(64).toStdString()),
               url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString().toStdString());
    return false;
  }
  // The page numbers its calls from the number it read when it connected; a
  // reloaded page goes on after the last number seen, so late replies to the
  // old page match no call of the new one.
  void noteNumber(const QString& callName) {
    bool ok = false;
    const int n = QStringView(callName).right(6).toInt(&ok);
    if (ok && callName.size() > 6) next_ = n >= kLastCallNumber ? 1 : n + 1;
  }

  client::BrowserWindow::Delegate* owner_;
  QWebEnginePage* page_;
  int next_ = 1;
  QStringList pending_;
  bool flushPosted_ = false;
  // The event-loop level of the page call running, -1 when none runs.
  int callLoopLevel_ = -1;
  QUrl checkedUrl_;
  bool checkedTrusted_ = false;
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
    // A refused certificate never loads the page: the certificate page
    // takes its place. The failed load that follows is not shown twice.
    connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
      error.rejectCertificate();
      const int code = error.type();
      const std::string table =
          client::GetCertificateInformation(client::certificateInfo(error.certificateChain()), client::certStatusFromError(code));
      showErrorPage(client::LoadErrorPageUri(error.url().toString().toStdString(), code, table));
    });
    // A client certificate is offered only when the command line names one:
    // "--ssl-client-certificate=<subject>"; an empty name offers none.
    connect(this, &QWebEnginePage::selectClientCertificate, this, [](QWebEngineClientCertificateSelection selection) {
      const QString prefix = QStringLiteral("--ssl-client-certificate=");
      for (const QString& arg : QCoreApplication::arguments()) {
        if (!arg.startsWith(prefix) && arg != QStringLiteral("--ssl-client-certificate")) continue;
        const QString subject = arg.mid(prefix.size());
        if (subject.isEmpty()) {
          selection.selectNone();
          return;
        }
        for (const QSslCertificate& c : selection.certificates()) {
          if (c.subjectDisplayName() == subject) {
            selection.select(c);
            return;
          }
        }
        return;
      }
    });
    // A new window's page is the owner's to host; unhosted, it is refused.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { owner_->OnBeforePopup(request); });
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
      if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
      // An aborted load (a download, a newer navigation) is no error; an HTTP
      // status shows the server's own page; a certificate error has its page.
      constexpr int kAborted = -3;
      const auto domain = info.errorDomain();
      if (info.errorCode() == kAborted || domain == QWebEngineLoadingInfo::HttpStatusCodeDomain ||
          domain == QWebEngineLoadingInfo::CertificateErrorDomain || info.url() == errorPage_)
        return;
      showErrorPage(client::LoadErrorPageUri(info.url().toString().toStdString(), info.errorCode(),
                                             util::escapeHtml(info.errorString().toStdString())));
    });
  }

  // Page console output stays out of the client's logs and the terminal.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

  // Loads the client's own error page in place of the failed one, once the
  // engine has finished reporting the failure (a load started inside that
  // report is dropped).
  void showErrorPage(const std::string& uri) {
    errorPage_ = QUrl(QString::fromStdString(uri));
    QTimer::singleShot(0, this, [this, url = errorPage_] {
      if (url == errorPage_) load(url);
    });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (isMainFrame && !errorPage_.isEmpty() && url == errorPage_) return true;
    return !(isMainFrame && owner_->OnBeforeBrowse(url));
  }
 private:
  client::BrowserWindow::Delegate* owner_;
  QUrl errorPage_;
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
  (void)makeView(profile);
  pendingUrl_ = url;
  QWebEngineCookieStore* store = profile->cookieStore();
  for (const auto& c : cookies) {
    awaitedCookies_.push_back(c.name().toStdString());
    store->setCookie(c, cookieOrigin);
  }
  QLOG_INFO("pageCookies set time,%_.", util::nowMs());
  if (awaitedCookies_.empty()) {
    startLoad();
    return;
  }
  cookieWatch_ = connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& c) {
    std::erase(awaitedCookies_, c.name().toStdString());
    if (awaitedCookies_.empty()) startLoad();
  });
  QTimer::singleShot(kCookieWaitMs, this, [this] { startLoad(); });
}

bool CCefBrowserUI::HostPopup(QWebEngineNewWindowRequest& request) {
  QWebEngineProfile* profile = browser::profile();
  if (view_ || !profile) return false;
  request.openIn(makeView(profile));
  return true;
}

QWebEnginePage* CCefBrowserUI::makeView(QWebEngineProfile* profile) {
  view_ = new QWebEngineView(this);
  view_->setGeometry(rect());
  auto* page = new BridgePage(profile, owner_, view_);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  page->scripts().insert(makeScript(QStringLiteral("quorvel-marker"), browser::markerScript(), true));
  page->scripts().insert(makeScript(QStringLiteral("quorvel-bridge"), browser::bridgeScript(kChannelObject), false));
  channel_ = new PageChannel(owner_, page);
  channel_->setParent(view_);
  webChannel_ = new QWebChannel(view_);
  webChannel_->registerObject(kChannelObject, channel_);
  page->setWebChannel(webChannel_, QWebEngineScript::MainWorld);
  view_->setPage(page);
  connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& t) { owner_->OnSetTitle(t.toStdString()); });
  connect(page, &QWebEnginePage::windowCloseRequested, this, [this] { onCloseRequested(); });
  connect(page->action(QWebEnginePage::Paste), &QAction::triggered, this, [this] {
    if (owner_->IsNativePasteEnabled() && owner_->ClipboardHasFileOrImage()) owner_->OnPaste();
  });
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { showContextMenu(pos); });
  watchInput(view_);
  view_->show();
  owner_->OnBrowserCreated();
  return page;
}

void CCefBrowserUI::startLoad() {
  if (!view_ || pendingUrl_.isEmpty()) return;
  const QUrl url = pendingUrl_;
  pendingUrl_.clear();
  QLOG_INFO("pageLoad %_ time,%_.", awaitedCookies_.empty() ? "after cookies" : "after cookie wait", util::nowMs());
  awaitedCookies_.clear();
  disconnect(cookieWatch_);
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

void CCefBrowserUI::ShowDevTools() {
  if (!view_) return;
  delete devTools_.data();
  auto* tools = new QWebEngineView;
  tools->setAttribute(Qt::WA_DeleteOnClose);
  tools->setWindowTitle(uiText("devTools", "审查元素"));
  auto* toolsPage = new QWebEnginePage(view_->page()->profile(), tools);
  tools->setPage(toolsPage);
  view_->page()->setDevToolsPage(toolsPage);
  tools->resize(1000, 700);
  tools->show();
  devTools_ = tools;
}

void CCefBrowserUI::showContextMenu(const QPoint& pos) {
  if (!view_) return;
  QMenu* menu = view_->createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // On the page itself (no link, picture, editor or selection) the menu
  // offers reload and the developer tools.
  const QWebEngineContextMenuRequest* request = view_->lastContextMenuRequest();
  const bool onPage = request && request->linkUrl().isEmpty() && !request->isContentEditable() &&
                      request->selectedText().isEmpty() &&
                      request->mediaType() == QWebEngineContextMenuRequest::MediaTypeNone;
  if (onPage) {
    if (!menu->actions().isEmpty()) menu->addSeparator();
    auto* reload = new QAction(QStringLiteral("&") + uiText("refresh", "刷新") +
                                   QStringLiteral("(R)"),
                               menu);
    connect(reload, &QAction::triggered, this, [this] {
      if (view_) view_->reload();
    });
    const QList<QAction*> actions = menu->actions();
    menu->insertAction(actions.size() > 2 ? actions[2] : nullptr, reload);
    QAction* tools = menu->addAction(QStringLiteral("&") + uiText("devTools", "审查元素"));
    connect(tools, &QAction::triggered, this, [this] { ShowDevTools(); });
  }
  menu->popup(view_->mapToGlobal(pos));
}

void CCefBrowserUI::watchInput(QObject* object) {
  // The page's input goes to a child of the view made by the engine; every
  // child is watched as it comes.
  object->installEventFilter(this);
  for (QObject* child : object->children()) {
    if (child->isWidgetType()) child->installEventFilter(this);
  }
}

bool CCefBrowserUI::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::ChildAdded) {
    if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType()) child->installEventFilter(this);
    return false;
  }
  if (!view_ || watched == view_) return false;
  switch (event->type()) {
    case QEvent::KeyPress: {
      // Ctrl+V alone (no Shift, Alt or keypad) with files or a picture on the
      // clipboard is the window's paste; any other key is the page's.
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_V && key->modifiers() == Qt::ControlModifier && owner_->IsNativePasteEnabled() &&
          owner_->ClipboardHasFileOrImage()) {
        owner_->OnPaste();
        return true;
      }
      return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QMimeData* data = drop->mimeData();
      if (!owner_->IsNativePasteEnabled() || !data || !data->hasUrls()) return false;
      // Files land on the window once; links dragged in are refused.
      if (!TDrag::hasFiles(*data)) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      if (event->type() == QEvent::Drop) owner_->OnDropFiles(*data);
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      dragArmed_ = mouse->button() == Qt::LeftButton && owner_->IsInDragRegion(mouse->position().toPoint());
      return dragArmed_;
    }
    case QEvent::MouseMove: {
      // The move starts on the first motion, not on the press, so a double
      // click on the bar still maximises.
      if (!dragArmed_) return false;
      dragArmed_ = false;
      if (QWindow* w = window()->windowHandle()) w->startSystemMove();
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!dragArmed_) return false;
      dragArmed_ = false;
      return true;
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || !owner_->IsInDragRegion(mouse->position().toPoint())) return false;
      owner_->OnDragRegionDoubleClick();
      return true;
    }
    default:
      return false;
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
  if (channel_) channel_->send(QString::fromStdString(name), QString::fromStdString(json));
}

bool CCefBrowserUI::OnUiThread() const { return QThread::currentThread() == thread(); }

void CCefBrowserUI::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (view_) view_->setGeometry(rect());
}

#include "browser_window.moc"
