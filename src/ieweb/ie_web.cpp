/*
 * Shows web pages in a window and lets them drive that window through `external.OA_SMS`. A script
 * injected into the top document checks each call and sends it over a web channel to IeHost; from
 * there it passes through the control's deliverCommand and pageCommand signal to the window's
 * dispatchPageCommand. New windows requested by a page take the opposite path, from IePage through
 * the newWindowHost callback to another CIEWebWnd. The controls share one browser profile, and
 * with it the cookies, so setProfile has to run before the first control is built.
 */
#include "ieweb/ie_web.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QNetworkCookie>
#include <QResizeEvent>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "browser/bridge_script.h"
#include "log/log.h"
#include "platform/system/system_queries.h"
#include "ui/custom_controls.h"
#include "webmod/web_rules.h"

namespace {

QWebEngineProfile* g_profile = nullptr;
// The script reads this name as a property of `channel.objects` and adoptPage registers the object
// under it, so it must be a plain JavaScript identifier.
const QString kHostObject = QStringLiteral("ieHost");

// `external` as the web-browser control's host gave it: three text
// arguments, or the call fails as a script error.
const char* const kExternal = R"JS(
(function () {
  'use strict';
  if (window !== window.top || !window.external) return;
  var host = null, queue = [];
  var transport = window.qt && window.qt.webChannelTransport;
  if (transport) {
    var QWebChannel = %QWEBCHANNEL%;
    new QWebChannel(transport, function (channel) {
      host = channel.objects.%HOST%;
      queue.forEach(function (q) { host.command(q[0], q[1], q[2]); });
      queue = [];
    });
  }
  function OA_SMS(first, second, command) {
    if (arguments.length !== 3) throw new TypeError('OA_SMS takes three arguments');
    for (var i = 0; i < 3; ++i) if (typeof arguments[i] !== 'string') throw new TypeError('OA_SMS takes texts');
    switch (command) {
      case 'GET_IE_VERSION': return '%VERSION%';
      case 'IS_WEBKIT': return '0';
      case 'SET_SIZE': case 'SET_MAX': case 'CLOSE_WINDOW': case 'UKEY':
        if (host) host.command(command, first, second); else queue.push([command, first, second]);
        return '';
      default: return '';
    }
  }
  Object.defineProperty(window.external, 'OA_SMS', {value: OA_SMS, writable: false, configurable: false, enumerable: true});
})();
)JS";

}  // namespace

// The page side's way in: one method, the command and its two texts.
class IeHost : public QObject {
  Q_OBJECT
 public:
  explicit IeHost(CWebBrowserExUI* control) : QObject(control), control_(control) {}
  // Q_INVOKABLE is what makes the method callable through the channel. The script has moved the
  // command to the front by now: OA_SMS('800', '600', 'SET_SIZE') arrives as ("SET_SIZE", "800",
  // "600").
  Q_INVOKABLE void command(const QString& command, const QString& first, const QString& second) {
    control_->deliverCommand(command, first, second);
  }

 private:
  CWebBrowserExUI* control_;
};

// Hands new windows to the control's host and script errors to the control.
class IePage : public QWebEnginePage {
 public:
  IePage(QWebEngineProfile* profile, CWebBrowserExUI* control) : QWebEnginePage(profile, control), control_(control) {}

 protected:
  // The engine loads the new address into the page returned here; null means no window opens, as
  // when the control has no host callback.
  QWebEnginePage* createWindow(WebWindowType) override {
    if (!control_->newWindowHost) return nullptr;
    CWebBrowserExUI* host = control_->newWindowHost();
    return host ? host->page() : nullptr;
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    if (level != ErrorMessageLevel) return;
    emit control_->scriptError(message + QStringLiteral(" (") + source + QStringLiteral(":") + QString::number(line) +
                               QStringLiteral(")"));
  }

 private:
  CWebBrowserExUI* control_;
};

namespace ieweb {

// The version is written into the script because OA_SMS must return it at once, while a call over
// the channel is asynchronous. The library text lands on the right of an assignment, so it has to
// be an expression that yields the QWebChannel constructor.
QString externalScript(int ieVersion) {
  static const QString channel = browser::channelLibrary();
  QString s = QString::fromUtf8(kExternal);
  s.replace(QStringLiteral("%QWEBCHANNEL%"), channel);
  s.replace(QStringLiteral("%HOST%"), kHostObject);
  s.replace(QStringLiteral("%VERSION%"), QString::number(ieVersion));
  return s;
}

// Borrowed, and read only in the control's constructor: controls that already exist keep their
// profile. Null brings back Qt's default profile.
void setProfile(QWebEngineProfile* profile) { g_profile = profile; }

}  // namespace ieweb

CWebBrowserExUI::CWebBrowserExUI(QWidget* parent) : QWidget(parent) {
  QWebEngineProfile* profile = g_profile ? g_profile : QWebEngineProfile::defaultProfile();
  view_ = new QWebEngineView(this);
  auto* page = new IePage(profile, this);
  adoptPage(page);
}

// The page is a child of the control, so without this delete it would go only in the base
// destructor, when the members that IePage reaches through its pointer are already gone.
CWebBrowserExUI::~CWebBrowserExUI() {
  // The page goes before the view and the channel it uses.
  if (view_) delete view_->page();
}

// Needs view_ to be set. The script and the channel are in place before the view takes the page,
// so the first document loaded already has them. Both use the main world: in another one the
// page's own code would not see OA_SMS, nor the script its transport.
void CWebBrowserExUI::adoptPage(QWebEnginePage* page) {
  QWebEngineScript script;
  script.setName(QStringLiteral("ie-external"));
  script.setSourceCode(ieweb::externalScript(util::getIEVersion()));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
  channel_ = new QWebChannel(this);
  channel_->registerObject(kHostObject, new IeHost(this));
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);
  view_->setPage(page);
  connect(page, &QWebEnginePage::titleChanged, this, &CWebBrowserExUI::titleChanged);
  connect(page, &QWebEnginePage::windowCloseRequested, this, &CWebBrowserExUI::closeRequested);
  // A page replaced by another navigation stops; only one that failed to load
  // is an error, and never the blank document a host loads ahead of its page.
  connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.url() != QUrl(QStringLiteral("about:blank")))
      emit navigateError();
  });
}

QWebEnginePage* CWebBrowserExUI::page() const { return view_ ? view_->page() : nullptr; }

void CWebBrowserExUI::Navigate(const QUrl& url) {
  if (view_) view_->load(url);
}

void CWebBrowserExUI::deliverCommand(const QString& command, const QString& first, const QString& second) {
  emit pageCommand(command, first, second);
}

void CWebBrowserExUI::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout manages the view, so it is stretched over the control by hand at every resize.
  if (view_) view_->setGeometry(rect());
}

CIEWebWnd::CIEWebWnd(std::string pageUrl, IEWebWndOptions options)
    : CDuiWnd("IEWebWnd"), pageUrl_(std::move(pageUrl)), options_(std::move(options)) {}

// Tied to destruction, not to closing: a close that the page turns down does not run onExit.
CIEWebWnd::~CIEWebWnd() {
  if (options_.onExit) options_.onExit();
}

std::string CIEWebWnd::addressToLoad(const std::string& pageUrl, const std::string& serverAddress) {
  // "http" also matches https. The server address is put in front as it stands, with no slash
  // added, so a path such as "/a.php" must bring its own.
  if (pageUrl.find("http") == std::string::npos && pageUrl.find("file://") == std::string::npos)
    return serverAddress + pageUrl;
  return pageUrl;
}

QWidget* CIEWebWnd::CreateControl(const QString& className, QWidget* parent) {
  if (className.compare(QStringLiteral("WebBrowserEx"), Qt::CaseInsensitive) == 0) return new CWebBrowserExUI(parent);
  return CDuiWnd::CreateControl(className, parent);
}

void CIEWebWnd::InitWindow() {
  // With an available area of 1920x1040 at the origin and a window of 800x600, the centres are
  // (959, 519) and (399, 299), so the window moves to (560, 220).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  browser_ = FindControl<CWebBrowserExUI>("ieweb");
  if (!browser_) return;
  // The returned text is dropped here; the page already had its answer from the injected script.
  connect(browser_, &CWebBrowserExUI::pageCommand, this, [this](const QString& c, const QString& a, const QString& b) {
    (void)dispatchPageCommand(c.toStdString(), a.toStdString(), b.toStdString());
  });
  connect(browser_, &CWebBrowserExUI::titleChanged, this, [this](const QString& title) {
    setWindowTitle(title);
    if (auto* label = FindControl<QLabel>("titlelab")) label->setText(title);
  });
  connect(browser_, &CWebBrowserExUI::closeRequested, this, [this] {
    // Set before close(), otherwise closeEvent would ask the page again instead of letting the
    // window go.
    leaving_ = true;
    close();
  });
  connect(browser_, &CWebBrowserExUI::scriptError, this, [this](const QString& text) {
    if (options_.onScriptError) options_.onScriptError(text.toStdString());
  });
  // A page's new window opens in another window of this kind, which the page loads itself.
  browser_->newWindowHost = [options = options_]() -> CWebBrowserExUI* {
    IEWebWndOptions child = options;
    child.onExit = nullptr;  // only the first window's end is the program's end
    // With an empty URL, InitWindow stops after the wiring and starts no load of its own that
    // would compete with the engine's.
    auto* window = new CIEWebWnd(std::string(), std::move(child));
    if (!window->Create()) return nullptr;
    window->show();
    window->activateWindow();
    return window->browser();
  };
  if (pageUrl_.empty()) return;
  std::string address = pageUrl_;
  // Only a window in the client completes a bare path and gets the session cookie; otherwise the
  // address is loaded as given.
  if (options_.inClient) {
    address = addressToLoad(pageUrl_, options_.serverAddress);
    const QUrl oa(QString::fromStdString(options_.serverAddress));
    if (oa.isValid() && !oa.host().isEmpty() && browser_->page()) {
      // With no domain set, the cookie takes its host from the `oa` URL, hence the host check
      // above. It is handed to the store before Navigate starts the load, and HttpOnly keeps it
      // from page scripts.
      QNetworkCookie session("PHPSESSID", QByteArray::fromStdString(options_.sessionId));
      session.setPath(QStringLiteral("/"));
      session.setHttpOnly(true);
      browser_->page()->profile()->cookieStore()->setCookie(session, oa);
    }
  }
  browser_->Navigate(QUrl(QString::fromStdString(address)));
}

// UKEY passes the script but has no branch here, so like an unknown command it changes nothing and
// returns an empty text. A size that pageCommandSize does not accept leaves the window as it is.
std::string CIEWebWnd::dispatchPageCommand(const std::string& command, const std::string& first,
                                           const std::string& second) {
  if (command == "SET_SIZE") {
    if (!options_.inClient) return {};
    if (const auto size = webmod::pageCommandSize(first, second)) resize(size->first, size->second);
  } else if (command == "SET_MAX") {
    showMaximized();
  } else if (command == "CLOSE_WINDOW") {
    // A page that closes its own window is not asked again by closeEvent.
    leaving_ = true;
    close();
  } else if (command == "GET_IE_VERSION") {
    return std::to_string(util::getIEVersion());
  } else if (command == "IS_WEBKIT") {
    return "0";
  }
  return {};
}

// With askBeforeClose a close takes two passes. The first is ignored and passed to the page as a
// request; if the page agrees, closeRequested sets leaving_ and calls close() again, which reaches
// the base class. If it declines, the window stays and the next attempt asks anew.
void CIEWebWnd::closeEvent(QCloseEvent* event) {
  // The page's unload handler may keep it: the engine asks, and closes the
  // window through closeRequested when the page agrees.
  if (options_.askBeforeClose && !leaving_ && browser_ && browser_->page()) {
    event->ignore();
    browser_->page()->triggerAction(QWebEnginePage::RequestClose);
    return;
  }
  CDuiWnd::closeEvent(event);
}

#include "ie_web.moc"
