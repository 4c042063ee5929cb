// Page addresses, the trust rule of the bridge, link routing and the engine's
// switches: no engine needed.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "browser/cookie_store.h"
#include "browser/engine.h"
#include "page_fixture.h"
#include "support/test_env.h"

namespace browsertest {
namespace {

// A setting is returned unchanged. Without one, the program folder gets "vantle/" appended and is
// turned into a file URL, which is why the space comes out as %20.
TEST(PageAddress, BaseIsTheSettingElseTheProgramsPageFolder) {
  EXPECT_EQ(browser::pageBaseFrom("http://oa.example.org/pages/", "/opt/q/"), "http://oa.example.org/pages/");
  EXPECT_EQ(browser::pageBaseFrom("", "/opt/quorvel app/"), "file:///opt/quorvel%20app/vantle/");
}

// For an http base the origin alone decides: scheme, host and port must match, with 80 equal to no
// port, and the path is ignored. For a file base the path must lie under the folder after ".." is
// resolved, and "vantlex" shows that a shared text prefix is not enough. An empty base contains
// nothing.
TEST(PageAddress, TrustedPagesAreThoseUnderTheBase) {
  struct Case {
    const char* url;
    const char* base;
    bool inside;
  };
  const Case cases[] = {
      {"http://oa.example.org/x/y.html?a=1", "http://oa.example.org/pages/", true},  // same origin
      {"http://oa.example.org:80/", "http://oa.example.org/", true},
      {"http://oa.example.org:8080/", "http://oa.example.org/", false},
      {"https://oa.example.org/", "http://oa.example.org/", false},
      {"http://evil.example.org/", "http://oa.example.org/", false},
      {"file:///opt/q/vantle/main.html?device=windows", "file:///opt/q/vantle/", true},
      {"file:///opt/q/vantle/sub/a.html", "file:///opt/q/vantle/", true},
      {"file:///opt/q/vantle/../secret.html", "file:///opt/q/vantle/", false},
      {"file:///opt/q/vantlex/a.html", "file:///opt/q/vantle/", false},
      {"file:///etc/passwd", "file:///opt/q/vantle/", false},
      {"http://oa.example.org/", "file:///opt/q/vantle/", false},
      {"file:///opt/q/vantle/a.html", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(browser::isInsidePageBase(QUrl(c.url), c.base), c.inside) << c.url << " in " << c.base;
}

TEST(PageAddress, FileLinksOpenOnlyPlainFilesInTheUsersFolders) {
  const std::string data = testsupport::makeTempDir("data"), other = testsupport::makeTempDir("other");
  testsupport::writeFile(data + "a b.txt", "x");
  testsupport::writeFile(data + "run.sh", "#!/bin/sh\n");
  // The execute bit is what gets this file refused, while the plain text file beside it is
  // accepted.
  chmod((data + "run.sh").c_str(), 0755);
  // Refused as well, although the test sets no execute bit on it.
  testsupport::writeFile(data + "app.desktop", "[Desktop Entry]\n");
  testsupport::writeFile(other + "b.txt", "x");
  // The link sits in the permitted folder but its target does not, so the decision must rest on
  // the resolved path.
  symlink((other + "b.txt").c_str(), (data + "link.txt").c_str());
  const std::vector<std::string> folders{data};
  const auto url = [](const std::string& p) { return QUrl::fromLocalFile(QString::fromStdString(p)).toString().toStdString(); };

  const auto ok = browser::openableLocalFile(url(data + "a b.txt"), folders);
  ASSERT_TRUE(ok);
  // The result is the canonical path, which can differ from the name used here if the temporary
  // folder is itself reached through a link.
  EXPECT_EQ(*ok, QFileInfo(QString::fromStdString(data + "a b.txt")).canonicalFilePath().toStdString());
  for (const std::string& refused : {url(data + "run.sh"), url(data + "app.desktop"), url(data + "missing.txt"),
                                     url(other + "b.txt"), url(data + "link.txt"), url(data), url(data + "../other0/b.txt"),
                                     std::string("http://127.0.0.1/a.txt")})
    EXPECT_FALSE(browser::openableLocalFile(refused, folders)) << refused;
}

TEST(PageAddress, QueryNamesTheDeviceAndTheLocale) {
  TestConfig config;
  config.loc = "en-US";
  // The config is a local object registered by pointer, so it is unregistered before it goes out
  // of scope.
  browser::setPageConfig(&config);
  EXPECT_EQ(getPageQuery(), "?device=windows&locale=en-US");
  browser::setPageConfig(nullptr);
}

TEST(LinkRouting, ClientSchemesGoToTheirWindowsEverythingElseToTheWebModule) {
  TestConfig config;
  config.folders = {testsupport::makeTempDir("files")};
  testsupport::writeFile(config.folders[0] + "doc.txt", "x");
  // Canonical because the file link reports the resolved path to its target, as openableLocalFile
  // does.
  const std::string doc = QFileInfo(QString::fromStdString(config.folders[0] + "doc.txt")).canonicalFilePath().toStdString();
  TestLinks links;
  browser::setPageConfig(&config);
  browser::setLinkTargets(&links);
  struct Case {
    // What follows the recognised name is passed on unaltered, so "searchMore hello" yields "
    // hello" with its space. A chat address is split at the underscore: "2_imgroup" gives session
    // 2 and scene "imgroup". An unknown local name or a file outside the configured folders opens
    // nothing and does not fall through to the web target.
    std::string url;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> invoked;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"local://settingAbout", {"settings:"}, {}},  // "setting" is tested first
      {"local://about", {"about:"}, {}},
      {"local://chatLog/5_p2p", {"chatLog:5_p2p"}, {}},
      {"local://searchMore hello", {"search: hello"}, {}},
      {"local://msgManager", {"msgManager:"}, {}},
      {"local://attach", {"attach:"}, {}},
      {"local://nothing", {}, {}},
      {"chat://2_imgroup", {}, {{"clickNotification", R"({"scene":"imgroup","sessionId":"2"})"}}},
      {"file://" + doc, {"file:" + doc}, {}},
      {"file:///etc/passwd", {}, {}},
      {"http://oa.example.org/general/x.php", {"web:http://oa.example.org/general/x.php"}, {}},
  };
  for (const auto& c : cases) {
    // A new window for each case starts with an empty `invoked` list. `links` is shared by all
    // cases, so its record is cleared by hand.
    auto* w = new TestPageWnd("links", "");
    links.opened.clear();
    w->openUrl(c.url);
    EXPECT_EQ(links.opened, c.opened) << c.url;
    EXPECT_EQ(w->invoked, c.invoked) << c.url;
    delete w;
  }
  // Both registered objects live on this stack frame, so the pointers are withdrawn before
  // returning.
  browser::setPageConfig(nullptr);
  browser::setLinkTargets(nullptr);
}

TEST(EngineSwitches, ProxyOrDirectAndNothingThatWeakensIsolation) {
  // An empty proxy asks for a direct connection, stated by an explicit switch.
  const auto direct = browser::chromiumSwitches("");
  EXPECT_NE(std::find(direct.begin(), direct.end(), "--no-proxy-server"), direct.end());
  const auto socks = browser::chromiumSwitches("socks5://h:1080");
  EXPECT_NE(std::find(socks.begin(), socks.end(), "--proxy-server=socks5://h:1080"), socks.end());
  for (const auto& list : {direct, socks}) {
    // Substrings are searched so that variants such as "--no-sandbox" or
    // "--disable-site-isolation-trials" are caught without listing each one.
    for (const auto& s : list) {
      EXPECT_EQ(s.find("site-isolation"), std::string::npos) << s;
      EXPECT_EQ(s.find("sandbox"), std::string::npos) << s;
    }
  }
  // "--no-proxy-server" contains "proxy" too, so a count of one also rules out both switches being
  // passed together.
  EXPECT_EQ(std::count_if(socks.begin(), socks.end(), [](const std::string& s) { return s.find("proxy") != s.npos; }), 1);
}

// What the program does before its engine starts: the proxy record's answer
// (a direct connection) joins the flags already set, which stay.
TEST(EngineSwitches, TheProgramsEngineConnectsDirectlyAndKeepsEarlierFlags) {
  const char* old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // Copied at once, because setenv may invalidate the pointer getenv returned. `old` is used
  // afterwards only as a yes or no.
  const std::string saved = old ? old : "";
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --lang=de", 1);
  browser::prepareEngine();
  const std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // Restored before the expectations run, and a variable that was unset becomes unset again rather
  // than empty, so later tests see the environment they started with.
  old ? setenv("QTWEBENGINE_CHROMIUM_FLAGS", saved.c_str(), 1) : unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // The trailing space shows that new switches are appended behind the existing ones, separated
  // from them.
  EXPECT_TRUE(flags.starts_with("--disable-gpu --lang=de ")) << flags;
  EXPECT_NE(flags.find(" --no-proxy-server"), std::string::npos) << flags;
  EXPECT_EQ(flags.find("--proxy-server"), std::string::npos) << flags;
}

TEST(CookieStore, KeepsDomainsApartLastValueWinsRemovedCookiesLeave) {
  CookieStore store;
  store.set("a.org", "PHPSESSID", "1");
  store.set("b.org", "PHPSESSID", "2");
  store.set("a.org", "PHPSESSID", "3");
  store.set("a.org", "LANG_COOKIE", "zh-CN");
  // `none` starts filled so that a failed lookup can be shown to leave the caller's cookies
  // untouched.
  CookieStore::Cookies a, b, none{{"keep", "me"}};
  ASSERT_TRUE(store.get("a.org", a));
  ASSERT_TRUE(store.get("b.org", b));
  // The second value for the same domain and name replaced "1", while the same name under b.org
  // kept its own value.
  EXPECT_EQ(a, (CookieStore::Cookies{{"LANG_COOKIE", "zh-CN"}, {"PHPSESSID", "3"}}));
  EXPECT_EQ(b, (CookieStore::Cookies{{"PHPSESSID", "2"}}));
  EXPECT_FALSE(store.get("c.org", none));
  EXPECT_EQ(none.size(), 1u);
  // This was the domain's last cookie; a domain left without any answers like one never seen.
  store.remove("b.org", "PHPSESSID");
  EXPECT_FALSE(store.get("b.org", b));
}

}  // namespace
}  // namespace browsertest
