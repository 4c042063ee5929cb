// The web-page companion: shows one OA page in its own process, signed in
// with the session the client hands over in OA_PHP_ADDR, OA_PHP_SESSION and
// OA_PHP_COOKIES; the page address is its one argument. Built twice: as
// "quorvelNtko" (office-document pages: fractional per-monitor scaling, and
// it logs how many cookies it was given) and as "quorvelIE".
#include <QApplication>
#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fs/paths.h"
#include "ieweb/ie_web.h"
#include "zellog/zellog.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The cookies to set: the pieces of OA_PHP_COOKIES that hold a "=", or the
// session alone when there are no pieces.
std::vector<std::pair<std::string, std::string>> cookiesToSet(const std::string& cookies, const std::string& session,
                                                              size_t* pieces) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= cookies.size()) {
    const size_t end = std::min(cookies.find(';', start), cookies.size());
    if (end > start) parts.push_back(cookies.substr(start, end - start));
    start = end + 1;
  }
  *pieces = parts.size();
  std::vector<std::pair<std::string, std::string>> out;
  if (parts.empty()) {
    out.emplace_back("PHPSESSID", session);
    return out;
  }
  for (const std::string& p : parts) {
    const size_t eq = p.find('=');
    if (eq != std::string::npos) out.emplace_back(p.substr(0, eq), p.substr(eq + 1));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  ZelUtil::startLogging();
  ZelUtil::createAppLogger();
  ZelUtil::configureAppLogger();
  ZelUtil::setAppLogFolder(UserDataPaths::getLogDir());
  ZEL_LOG("quorvlIE start run.");

  const std::string session = env("OA_PHP_SESSION");
  const std::string address = env("OA_PHP_ADDR");
  const std::string cookieText = env("OA_PHP_COOKIES");
  if (address.empty()) {
    ZEL_LOG("addr is empty");
    ZelUtil::stopLogging();
    return -1;
  }
  size_t pieces = 0;
  const auto cookies = cookiesToSet(cookieText, session, &pieces);
#ifdef QUORVEL_NTKO_BUILD
  ZEL_LOG("arCookies,size:%zu", pieces);
#endif
  // The client passes the address as one argument, its blanks encoded.
  const std::string url = argc > 1 ? argv[1] : "";
  if (url.empty()) {
    ZEL_LOG("url is empty");
    ZelUtil::stopLogging();
    return -1;
  }

#ifdef QUORVEL_NTKO_BUILD
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#else
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
#endif
  QApplication app(argc, argv);
  CDuiWnd::setSkinFolder(util::getExeDir() + "skn/");
  // A profile of this process alone: the session lives only as long as the page.
  auto* profile = new QWebEngineProfile(&app);
  ieweb::setProfile(profile);
  const QUrl origin(QString::fromStdString(address));
  for (const auto& [name, value] : cookies) {
    QNetworkCookie cookie(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    cookie.setPath(QStringLiteral("/"));
    profile->cookieStore()->setCookie(cookie, origin);
  }

  IEWebWndOptions options;
  options.inClient = false;
  options.askBeforeClose = true;
  options.onScriptError = [](const std::string& text) { ZEL_LOG("%s", text.c_str()); };
  auto* window = new CIEWebWnd(url, std::move(options));
  // The program ends with its first window, also while windows its page opened are open.
  QObject::connect(window, &QObject::destroyed, &app, &QApplication::quit);
  (void)window->Create();
  window->show();
  app.exec();
  ZelUtil::stopLogging();
  return 0;
}
