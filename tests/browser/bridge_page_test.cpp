// The bridge end to end in a real page window: page calls, replies, events,
// the page objects and what frames of other origins get.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QWebEnginePage>
#include <thread>

#include "browser/cookie_store.h"
#include "page_fixture.h"
#include "support/test_env.h"
#include "ui/window_registry.h"

namespace browsertest {
namespace {

// The search resumes after the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty: an empty string is found at every position and the loop would not
// end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Starts the engine with its pages for each test and closes the test's windows afterwards.
// config_, links_ and windows_ are new for each test, while the page server comes from
// PageServer::shared().
class BridgePage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pages come from the "Page" setting of the program folder's setting.ini.
    config_.oa = server_->base(0);
    config_.session = "s3ss10n";
    startEngineWithPages(*server_, config_, links_);
  }
  void TearDown() override {
    for (TestPageWnd* w : windows_) w->Close();
    Waiter().until([] { return WindowRegistry::instance().empty(); }, 10000);
    // Objects given to deleteLater wait for a DeferredDelete event, which Qt's processEvents
    // leaves alone; sending it here destroys such windows before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Opens a page window and comes back once its first load has ended or the wait ran out. The
  // checks are EXPECT because ASSERT needs a function that returns void. The window stays listed
  // in windows_ for TearDown to close.
  TestPageWnd* open(const std::string& key, const std::string& page = "bridge.html") {
    auto* w = new TestPageWnd(key, page + getPageQuery());
    windows_.push_back(w);
    EXPECT_TRUE(w->Create());
    w->show();
    EXPECT_TRUE(Waiter().until([w] { return w->loads > 0; })) << "page did not load";
    return w;
  }

  TestConfig config_;
  TestLinks links_;
  PageServer* server_ = &PageServer::shared();
  std::vector<TestPageWnd*> windows_;
};

// One script with the exact report it must make and the page messages it must cause. An empty
// messages list is a check too: the case must send nothing.
struct BridgeCase {
  const char* what;
  const char* script;  // "%P2%" stands for the port of the second origin
  const char* report;
  std::vector<Message> messages;  // page messages the case adds, in order
};

TEST_F(BridgePage, CallsRepliesEventsAndPageObjects) {
  TestPageWnd* w = open("bridge");
  // All cases run in one page, one after the other, so the call numbers run on from case to case:
  // getMenu takes 000001 and the last echo 000011. A case put in or moved shifts the numbers
  // expected after it. Calls refused for wrong arguments use up no number, which is why fireEvent
  // follows echo000008 with 000009, and OA_SMS has the fixed 000000.
  const BridgeCase cases[] = {
      {"call numbers count every call of the page; a sync reply comes as [json]",
       R"(bridge.callHandler('getMenu', '{}', function (r) {
            bridge.callHandler('echo', '{"a":1}', function (r2) { report({menu: r, echo: r2}); });
          });)",
       R"({"menu":["{\"status\":1,\"data\":\"menu\"}"],"echo":["{\"a\":1}"]})",
       {{"getMenu000001", {"{}"}}, {"echo000002", {"{\"a\":1}"}}}},
      {"an async reply from a worker arrives once, under its call name",
       R"(var n = 0;
          bridge.callHandler('workerEcho', 'w', function (r) {
            var first = r[0];
            if (++n === 1) bridge.callHandler('echo', '.', function () { report({n: n, reply: first}); });
          });)",
       R"({"n":1,"reply":"{\"status\":1,\"data\":\"workerEcho000003\"}"})",
       {{"workerEcho000003", {"w"}}, {"echo000004", {"."}}}},
      {"a throwing function answers the failure reply",
       R"(bridge.callHandler('boom', '{}', function (r) { report({r: JSON.parse(r[0])}); });)",
       R"({"r":{"msg":"数据异常","status":0}})", {{"boom000005", {"{}"}}}},
      {"unknown names and empty replies get no answer",
       R"(var hit = [];
          bridge.callHandler('nothing', '{}', function () { hit.push('nothing'); });
          bridge.callHandler('empty', '{}', function () { hit.push('empty'); });
          bridge.callHandler('echo', 'x', function () { report({hit: hit}); });)",
       R"({"hit":[]})", {{"nothing000006", {"{}"}}, {"empty000007", {"{}"}}, {"echo000008", {"x"}}}},
      {"wrong arguments throw and send nothing",
       R"(report({e: [
            tryCall(function () { bridge.callHandler('x'); }),
            tryCall(function () { bridge.callHandler(1, '', function () {}); }),
            tryCall(function () { bridge.callHandler('x', '', null); }),
            tryCall(function () { bridge.registerHandler('x'); }),
            tryCall(function () { bridge.registerHandler(5, function () {}); })]});)",
       R"({"e":["not implement function","not implement function","not implement function","not implement function","not implement function"]})",
       {}},
      {"an event reaches the handler registered first",
       R"(bridge.registerHandler('evt', function (a) { report({which: 1, a: a}); });
          bridge.registerHandler('evt', function (a) { report({which: 2, a: a}); });
          bridge.callHandler('fireEvent', '{"n":7}', function () {});)",
       R"({"which":1,"a":["{\"n\":7}"]})", {{"fireEvent000009", {"{\"n\":7}"}}}},
      {"an event sent while a call runs comes before the call's reply",
       R"(var order = [];
          bridge.registerHandler('before', function (a) { order.push('event ' + a[0]); });
          bridge.callHandler('eventThenReply', 'e', function (r) { order.push('reply ' + r[0]); report({order: order}); });)",
       R"({"order":["event e","reply {\"status\":1}"]})", {{"eventThenReply000010", {"e"}}}},
      {"OA_SMS sends its three texts; it and the marker can't be replaced",
       R"(external.OA_SMS(1, true, 'x');
          external.OA_SMS(1, 2);
          var f = external.OA_SMS, m = window.quorvelMark;
          try { external.OA_SMS = null; } catch (e) {}
          try { Object.defineProperty(external, 'OA_SMS', {value: 1}); } catch (e) {}
          try { window.quorvelMark = null; } catch (e) {}
          try { delete window.quorvelMark; } catch (e) {}
          bridge.callHandler('echo', '.', function () {
            report({sms: external.OA_SMS === f, mark: window.quorvelMark === m && typeof m === 'object'});
          });)",
       R"({"sms":true,"mark":true})", {{"OA_SMS000000", {"1", "", "x"}}, {"echo000011", {"."}}}},
      {"a frame of another origin has the marker but no bridge",
       R"(window.addEventListener('message', function (e) { report({frame: JSON.parse(e.data)}); }, {once: true});
          var f = document.createElement('iframe');
          f.src = 'http://127.0.0.1:%P2%/frame.html';
          document.body.appendChild(f);)",
       R"({"frame":{"bridge":"undefined","qt":"undefined","mark":"object"}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // reports and messages grow over the whole test, so their sizes are noted first and only what
    // this case added is compared.
    const size_t reportsBefore = w->reports.size(), messagesBefore = w->messages.size();
    w->run(replaceAll(c.script, "%P2%", std::to_string(server_->port(1))));
    ASSERT_TRUE(Waiter().until([&] { return w->reports.size() > reportsBefore; })) << "no report";
    EXPECT_EQ(w->reports.back(), c.report);
    const std::vector<Message> added(w->messages.begin() + messagesBefore, w->messages.end());
    EXPECT_EQ(added, c.messages);
  }
}

TEST_F(BridgePage, MainFrameStaysOnThePageBaseAndOtherAddressesGoToTheWebModule) {
  TestPageWnd* w = open("nav");
  // base(1) is the server's second origin. The link must be handed over with the web: prefix, and
  // loads staying at 1 shows that the window itself did not navigate.
  const std::string away = server_->base(1) + "frame.html";
  w->run("location.href = '" + away + "';");
  ASSERT_TRUE(Waiter().until([&] { return !links_.opened.empty(); }));
  EXPECT_EQ(links_.opened[0], "web:" + away);
  EXPECT_EQ(w->loads, 1);
}

// The page-ready hook is the page's own call for its login information; the
// engine's load end (first load and reload) never runs it.
TEST_F(BridgePage, TheEnginesLoadEndIsNotThePageReadyHook) {
  TestPageWnd* w = open("ready");
  w->run("location.reload();");
  ASSERT_TRUE(Waiter().until([&] { return w->loads == 2; }));
  EXPECT_EQ(w->readyHooks, 0);
}

TEST_F(BridgePage, RepliesToACallOfAPageThatReloadedAreDropped) {
  TestPageWnd* w = open("reload");
  // holdAsync leaves the call name in held and the call unanswered, which lets the test answer
  // both calls itself after the reload.
  w->run("bridge.callHandler('holdAsync', 'old', function (r) { report({old: r}); });");
  ASSERT_TRUE(Waiter().until([&] { return w->held.size() == 1; }));
  w->run("location.reload();");
  ASSERT_TRUE(Waiter().until([&] { return w->loads == 2; }));
  w->run("bridge.callHandler('holdAsync', 'new', function (r) { report({got: r}); });");
  ASSERT_TRUE(Waiter().until([&] { return w->held.size() == 2; }));
  EXPECT_NE(w->held[0], w->held[1]);  // the new page goes on numbering
  // The stale reply goes first. Replies arrive in order, so once the fresh one has reported, the
  // old one would have shown up as well; the exact match on one report proves it was dropped.
  w->JsInvoke(w->held[0], "\"late\"");
  w->JsInvoke(w->held[1], "\"fresh\"");
  ASSERT_TRUE(Waiter().until([&] { return !w->reports.empty(); }));
  EXPECT_EQ(w->reports, std::vector<std::string>{R"({"got":["\"fresh\""]})"});
}

TEST_F(BridgePage, TwoWindowsWithTheSameEventNameStayApart) {
  TestPageWnd* a = open("a");
  TestPageWnd* b = open("b");
  for (TestPageWnd* w : {a, b})
    w->run("bridge.registerHandler('onReceiveMsg', function (x) { report({x: x}); });"
           "bridge.callHandler('echo', '.', function () {});");
  // Each script registers its handler before it calls echo, so a message from both pages means
  // both handlers stand and the events can't come too early.
  ASSERT_TRUE(Waiter().until([&] { return a->messages.size() == 1 && b->messages.size() == 1; }));
  // From worker threads, as the network and the task pool send them.
  std::thread([&] {
    a->invoker()("onReceiveMsg", "{\"w\":\"a\"}");
    b->invoker()("onReceiveMsg", "{\"w\":\"b\"}");
  }).join();
  ASSERT_TRUE(Waiter().until([&] { return !a->reports.empty() && !b->reports.empty(); }));
  EXPECT_EQ(a->reports, std::vector<std::string>{R"({"x":["{\"w\":\"a\"}"]})"});
  EXPECT_EQ(b->reports, std::vector<std::string>{R"({"x":["{\"w\":\"b\"}"]})"});
}

// Events of a burst from a worker and the replies of calls the page makes
// meanwhile all arrive, each once, in the order they were sent.
TEST_F(BridgePage, ABurstOfEventsArrivesWholeAndInOrderBesideReplies) {
  // The page makes an echo call at n = 0, 500, 1000, 1500, 2000 and 2500, which gives 6 replies,
  // since the last n is 2999. A changed count needs the expected report below changed too.
  constexpr int kEvents = 3000;
  TestPageWnd* w = open("burst");
  // disorder counts each n that isn't one above its predecessor, so a lost, doubled or swapped
  // event shows up. The report is made in the reply to the last echo, sent after the six others,
  // so their replies have been counted by then.
  w->run(R"(var seen = [], replies = 0, disorder = 0;
            bridge.registerHandler('seq', function (a) {
              var n = JSON.parse(a[0]).n;
              if (seen.length && n !== seen[seen.length - 1] + 1) disorder++;
              seen.push(n);
              if (n % 500 === 0) bridge.callHandler('echo', String(n), function () { replies++; });
              if (seen.length === )" + std::to_string(kEvents) + R"() {
                bridge.callHandler('echo', 'last', function () {
                  report({count: seen.length, disorder: disorder, replies: replies});
                });
              }
            });
            bridge.callHandler('echo', 'ready', function () {});)");
  // The ready call is the sign that the seq handler is registered; events sent earlier could be
  // missing from the count.
  ASSERT_TRUE(Waiter().until([&] { return w->messages.size() == 1; }));
  std::thread([send = w->invoker()] {
    for (int i = 0; i < kEvents; ++i) send("seq", "{\"n\":" + std::to_string(i) + "}");
  }).join();
  ASSERT_TRUE(Waiter().until([&] { return !w->reports.empty(); }, 30000));
  EXPECT_EQ(w->reports.back(), R"({"count":3000,"disorder":0,"replies":6})");
}

TEST_F(BridgePage, FirstRequestCarriesTheSessionCookiesAndTheStoreMirrorsThem) {
  TestPageWnd* w = open("cookies", "bridge.html");
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].find("/bridge.html?device=windows&locale=zh-CN"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("PHPSESSID=s3ss10n"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("LANG_COOKIE=zh-CN"), std::string::npos) << requests[0];
  // The session cookie is HttpOnly: the page can't read it.
  w->run("report({cookie: document.cookie});");
  ASSERT_TRUE(Waiter().until([&] { return !w->reports.empty(); }));
  EXPECT_EQ(w->reports[0], R"({"cookie":"LANG_COOKIE=zh-CN"})");
  CookieStore::Cookies cookies;
  ASSERT_TRUE(CookieStore::instance().get("127.0.0.1", cookies));
  EXPECT_EQ(cookies["PHPSESSID"], "s3ss10n");
  EXPECT_EQ(cookies["LANG_COOKIE"], "zh-CN");
}

TEST_F(BridgePage, ClosingTheLastPageWindowClosesBrowserThenWindowOnce) {
  TestPageWnd* w = open("close");
  // The window is destroyed within this test, so it is taken off the list; otherwise TearDown
  // would call Close on a deleted object.
  windows_.clear();
  // QPointer turns null when its object is destroyed, which makes that moment visible without
  // touching a dangling pointer.
  QPointer<TestPageWnd> alive(w);
  w->Close();
  EXPECT_TRUE(alive);  // the first close only asks the page
  EXPECT_EQ(WindowRegistry::instance().find("close"), w);
  ASSERT_TRUE(Waiter().until([&] { return WindowRegistry::instance().empty(); }));
  // Leaving the registry and being deleted are two steps: once the registry is empty, the posted
  // deletion still has to be sent before alive can turn null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(alive);
}

TEST_F(BridgePage, AFailedLoadShowsTheClientsErrorPageWithoutTheBridge) {
  // open isn't used, since it would wait for a page load and add the query, while the address
  // expected on the error page ends in __drop.
  auto* w = new TestPageWnd("error", "__drop");
  windows_.push_back(w);
  ASSERT_TRUE(w->Create());
  w->show();
  ASSERT_TRUE(Waiter().until([w] { return w->windowTitle() == "Page failed to load"; }));
  QWebEnginePage* page = w->browserControl()->page();
  EXPECT_EQ(page->url().scheme(), "data");
  QString text;
  // toPlainText answers later through its callback, so the test has to wait until text is filled,
  // and text must live until then.
  page->toPlainText([&](const QString& t) {
    text = t;
    Waiter::poke();
  });
  ASSERT_TRUE(Waiter().until([&] { return !text.isEmpty(); }));
  EXPECT_TRUE(text.contains(QString::fromStdString("URL: " + server_->base(0) + "__drop"))) << text.toStdString();
  EXPECT_TRUE(text.contains("Error: -324 (-324)")) << text.toStdString();
  // The error page is not one of the client's pages: its calls are refused.
  w->run("bridge.callHandler('echo', 'x', function () {}); document.title = JSON.stringify({tried: true});");
  // The title is set after the call in the same script, so a report means callHandler came back
  // without throwing. Only then does an empty messages show that the call was refused.
  ASSERT_TRUE(Waiter().until([&] { return !w->reports.empty(); }));
  EXPECT_TRUE(w->messages.empty());
}

}  // namespace
}  // namespace browsertest
