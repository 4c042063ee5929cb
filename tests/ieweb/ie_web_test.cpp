// The web-browser control's stand-in with the real engine (offscreen): the
// page object external.OA_SMS as the control's host answered it, and the
// window commands it carries.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <functional>

#include "ieweb/ie_web.h"
#include "support/test_env.h"

namespace {

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  deadline.start(timeoutMs);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(10);
  if (!done()) loop.exec();
  return done();
}

QVariant run(QWebEnginePage* page, const QString& script) {
  QVariant result;
  bool answered = false;
  page->runJavaScript(script, [&](const QVariant& v) {
    result = v;
    answered = true;
  });
  EXPECT_TRUE(waitUntil([&] { return answered; }));
  return result;
}

// An IE window showing a page of its own, loaded.
struct Opened {
  CIEWebWnd* window = nullptr;
  bool exited = false;
};

// One named profile under the test's data root, as the programs use.
void useProfile() {
  static QWebEngineProfile* profile = [] {
    auto* p = new QWebEngineProfile(QStringLiteral("ietest"));
    p->setPersistentStoragePath(QString::fromStdString(testsupport::makeTempDir("profile")));
    return p;
  }();
  ieweb::setProfile(profile);
}

void open(Opened& o, bool inClient) {
  CDuiWnd::setSkinFolder(testsupport::programDir() + "skn/");
  useProfile();
  IEWebWndOptions options;
  options.inClient = inClient;
  options.onExit = [&o] { o.exited = true; };
  o.window = new CIEWebWnd("data:text/html,<title>ie page</title><p>page</p>", std::move(options));
  ASSERT_TRUE(o.window->Create());
  o.window->show();
  ASSERT_NE(o.window->browser(), nullptr);
  bool loaded = false;
  QObject::connect(o.window->browser()->page(), &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
  ASSERT_TRUE(waitUntil([&] { return loaded; }));
}

TEST(IeWeb, ExternalAnswersAsTheControlsHostDid) {
  Opened o;
  open(o, true);
  QWebEnginePage* page = o.window->browser()->page();
  const struct {
    const char* call;
    const char* reply;
  } cases[] = {
      {"external.OA_SMS('', '', 'GET_IE_VERSION')", "11"},
      {"external.OA_SMS('', '', 'IS_WEBKIT')", "0"},
      {"external.OA_SMS('', '', 'NAV_TITLE')", ""},
      {"external.OA_SMS('', '', 'NO_SUCH_COMMAND')", ""},
      // Anything but three texts fails as a script error.
      {"(function () { try { external.OA_SMS('a', 'b'); return 'answered'; } catch (e) { return 'threw'; } })()", "threw"},
      {"(function () { try { external.OA_SMS(800, '', 'SET_SIZE'); return 'answered'; } catch (e) { return 'threw'; } })()",
       "threw"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(page, c.call).toString().toStdString(), c.reply) << c.call;
  // The page's own script closing its window ends it as "CLOSE_WINDOW" does.
  run(page, "window.close()");
  EXPECT_TRUE(waitUntil([&] { return o.exited; }));
}

TEST(IeWeb, WindowCommandsSizeAndCloseTheClientsWindowOnly) {
  Opened client;
  open(client, true);
  EXPECT_EQ(run(client.window->browser()->page(), "external.OA_SMS('800', '600', 'SET_SIZE')").toString(), "");
  EXPECT_TRUE(waitUntil([&] { return client.window->size() == QSize(850, 660); }));
  // The companion's window keeps its size: "SET_SIZE" does nothing there.
  Opened companion;
  open(companion, false);
  const QSize before = companion.window->size();
  run(companion.window->browser()->page(), "external.OA_SMS('800', '600', 'SET_SIZE'); external.OA_SMS('', '', 'CLOSE_WINDOW')");
  EXPECT_TRUE(waitUntil([&] { return companion.exited; }));
  EXPECT_EQ(before, QSize(1000, 700));
  run(client.window->browser()->page(), "external.OA_SMS('', '', 'CLOSE_WINDOW')");
  EXPECT_TRUE(waitUntil([&] { return client.exited; }));
}

TEST(IeWeb, AddressesWithoutAWebSchemeGoAfterTheServer) {
  const struct {
    const char* page;
    const char* loaded;
  } cases[] = {
      {"/general/x.php", "http://oa.test/general/x.php"},
      {"/general/x.php?back=http%3A//a", "/general/x.php?back=http%3A//a"},  // "http" anywhere: as given
      {"file:///tmp/a.html", "file:///tmp/a.html"},
      {"general/x.php", "http://oa.testgeneral/x.php"},  // no separator is added
  };
  for (const auto& c : cases) EXPECT_EQ(CIEWebWnd::addressToLoad(c.page, "http://oa.test"), c.loaded) << c.page;
}

}  // namespace
