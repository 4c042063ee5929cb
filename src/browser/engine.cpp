#include "browser/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <cstdlib>
#include <sys/stat.h>

#include "browser/cookie_store.h"
#include "browser/download.h"
#include "log/log.h"
#include "proxy/proxy_settings.h"

namespace browser {

namespace {
QWebEngineProfile* g_profile = nullptr;

std::string text(const QByteArray& b) { return b.toStdString(); }
std::string text(const QString& s) { return s.toStdString(); }

// A host-only cookie reports no domain; the store keys it by its host.
std::string cookieDomain(const QNetworkCookie& c) {
  std::string d = text(c.domain());
  if (!d.empty() && d.front() == '.') d.erase(0, 1);
  return d;
}
}  // namespace

std::vector<std::string> chromiumSwitches(const std::string& proxyUrl) {
  std::vector<std::string> s;
  s.push_back("--disable-gpu-shader-disk-cache");
  s.push_back(proxyUrl.empty() ? "--no-proxy-server" : "--proxy-server=" + proxyUrl);
  s.push_back("--disable-pinch");
  // The engine's own log lines (a GPU it cannot use, a sandbox note) are
  // nothing a user can act on; they stay out of the user's terminal.
  s.push_back("--log-level=3");
  return s;
}

void prepareEngine() {
  const std::string proxyUrl = ProxySettings::instance().getBrowserProxy();
  std::string flags;
  if (const char* old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) flags = old;
  for (const auto& sw : chromiumSwitches(proxyUrl)) {
    if (!flags.empty()) flags += ' ';
    flags += sw;
  }
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  // Its start-up dump of switches and GL settings is an info line; warnings
  // still show. QT_LOGGING_RULES overrides this for a developer.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

QWebEngineProfile* startProfile(const std::string& storageFolder) {
  if (g_profile) return g_profile;
  const QString folder = QString::fromStdString(storageFolder);
  QDir().mkpath(folder);
  chmod(storageFolder.c_str(), 0700);
  g_profile = new QWebEngineProfile(QStringLiteral("quorvel"), QCoreApplication::instance());
  g_profile->setPersistentStoragePath(folder + QStringLiteral("storage"));
  g_profile->setCachePath(folder + QStringLiteral("cache"));
  g_profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  QWebEngineCookieStore* cookies = g_profile->cookieStore();
  QObject::connect(cookies, &QWebEngineCookieStore::cookieAdded, [](const QNetworkCookie& c) {
    CookieStore::instance().set(cookieDomain(c), text(c.name()), text(c.value()));
  });
  QObject::connect(cookies, &QWebEngineCookieStore::cookieRemoved, [](const QNetworkCookie& c) {
    CookieStore::instance().remove(cookieDomain(c), text(c.name()));
  });
  cookies->loadAllCookies();
  // Downloads that pages start go through the client's download windows.
  DownloadDispatcher::instance().watch(g_profile);
  QLOG_INFO("browser profile in %_.", storageFolder);
  return g_profile;
}

QWebEngineProfile* profile() { return g_profile; }

}  // namespace browser
