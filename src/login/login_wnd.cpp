#include "login/login_wnd.h"

#include <chrono>

#include "core/main_context.h"
#include "ieweb/ie_web.h"
#include "log/log.h"

namespace {

// How long the U-key page may take before the login goes out without one.
constexpr int kUkeyWaitMs = 2000;

}  // namespace

CLoginWnd::CLoginWnd(LoginModules modules, std::function<void()> openMainWindow)
    : CCefDuiWnd("LoginWnd", 1), openMainWindow_(std::move(openMainWindow)) {
  setFunctions(std::make_unique<JsFunctionLoginImpl>(this, this, std::move(modules)));
  module::getSysConfigModule()->addObserver(this);
  ukeyTimer_.setSingleShot(true);
  QObject::connect(&ukeyTimer_, &QTimer::timeout, [this] {
    QLOG_INFO("testlogin:TIMER_UKEY_LOAD");
    loginFunctions()->doLogin();
  });
  QObject::connect(&codeTimer_, &QTimer::timeout, [this] { loginFunctions()->checkLoginCode(); });
}

CLoginWnd::~CLoginWnd() { module::getSysConfigModule()->removeObserver(this); }

JsFunctionLoginImpl* CLoginWnd::loginFunctions() const { return static_cast<JsFunctionLoginImpl*>(functions()); }

std::string CLoginWnd::GetPagePath() const { return "login.html" + getPageQuery(); }

QWidget* CLoginWnd::CreateControl(const QString& className, QWidget* parent) {
  if (className != QStringLiteral("WebBrowserEx")) return CCefDuiWnd::CreateControl(className, parent);
  auto* control = new CWebBrowserExUI(parent);
  control->hide();
  // A blank document starts the control's renderer while the user types; the
  // U-key page that the sign-in loads takes it over instead of waiting for one.
  control->Navigate(QUrl(QStringLiteral("about:blank")));
  QObject::connect(control, &CWebBrowserExUI::pageCommand, this,
                   [this](const QString& command, const QString& first, const QString& second) {
                     (void)jsOasms(first.toStdString(), second.toStdString(), command.toStdString());
                   });
  QObject::connect(control, &CWebBrowserExUI::navigateError, this, [this] { NavigateError(); });
  return control;
}

void CLoginWnd::loadUkeyUrl() {
  QLOG_INFO("testlogin:_loadUkeyUrl");
  ukeyAnswered_ = false;
  // Without the control, or when the page stays silent, the login goes out after the wait;
  // a page that cannot be loaded sends it at once.
  if (auto* control = FindControl<CWebBrowserExUI>("ieweb")) {
    const std::string url = module::getMainContext()->getServerAddress(true) + "/quorvel/interface/key.php";
    control->Navigate(QUrl(QString::fromStdString(url)));
  }
  ukeyTimer_.start(kUkeyWaitMs);
}

std::string CLoginWnd::jsOasms(const std::string& value, const std::string&, const std::string& command) {
  if (command != "UKEY" || ukeyAnswered_) return {};
  ukeyAnswered_ = true;
  module::getMainContext()->getLoginInput()->ukey = value;
  QLOG_INFO("testlogin:UKEY:%_", qlog::redact("ukey=" + value));
  loginFunctions()->doLogin();
  return {};
}

void CLoginWnd::NavigateError() {
  QLOG_ERROR("testlogin:NavigateError");
  loginFunctions()->doLogin();
}

void CLoginWnd::loginSucceeded() {
  module::getMainContext()->setLoggedIn();
  QLOG_INFO("initMainWnd time,%_.", std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  if (openMainWindow_) openMainWindow_();
  Close();
}

void CLoginWnd::onConfigChanged() {
  JsInvoke("updateLoginConfig", JsFunctionLoginImpl::pageLoginConfig().toString());
}
