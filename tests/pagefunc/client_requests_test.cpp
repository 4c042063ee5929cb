// The server calls of the main and chat pages, as the OA server receives them:
// one table of requests, each sent through the task pool to the simulated
// server, whose record keeps the fields in the order they arrived (by name,
// upper-case names first).
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "chat/chat_functions.h"
#include "core/main_context.h"
#include "mainwnd/main_functions.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/server_calls.h"
#include "pagefunc/general_functions.h"
#include "session_types/session_types.h"
#include "support/oa_sim.h"
#include "tasks/file_transfer_module.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Sends the request and answers the fields the simulator recorded, in order.
Fields sentFields(const HttpTaskParam& request) {
  const auto& sim = testsupport::OaSim::get();
  sim.reset();
  module::getMainContext()->setServerAddress(sim.url(""));
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  module::getFileTransferModule()->callPhp(request, [&](const HttpTaskCallbackParam&) {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
  // The record as the simulator wrote it keeps the fields in arrival order.
  const std::string text = testsupport::plainRequest(sim.url("/__requests"));
  Fields fields;
  const size_t open = text.find("\"fields\": {");
  if (open == std::string::npos) return fields;
  const std::string body = text.substr(open + 11, text.find('}', open) - open - 11);
  static const std::regex pair(R"re("([^"]*)": "([^"]*)")re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), pair); it != std::sregex_iterator(); ++it)
    fields.emplace_back((*it)[1], (*it)[2]);
  return fields;
}

struct Case {
  const char* what;
  HttpTaskParam request;
  Fields expected;
};

}  // namespace

TEST(ClientRequests, FieldsArriveSortedByNameWithTheirValues) {
  module::getMainContext()->setUid(1001);
  const std::vector<Case> cases = {
      {"todos", mainwnd::todosRequest(), {{"ACTION", "get_todos"}}},
      {"notices", mainwnd::smsRequest(), {{"ACTION", "get_sms"}}},
      {"status", mainwnd::onStatusRequest(2, 1001), {{"ACTION", "set_on_status"}, {"on_status", "2"}, {"uid", "1001"}}},
      {"keep online", mainwnd::keepOnlineRequest(), {{"ACTION", "keep_online"}, {"CLIENT", "8"}}},
      {"exit", mainwnd::exitRequest(), {{"ACTION", "del_my_online"}}},
      {"recall file", recallRequest(TSessionType("11_imgroup"), 77, true),
       {{"ID", "11"}, {"MSG_ID", "77"}, {"TYPE", "group"}, {"action", "del"}, {"atype", "1"}}},
      {"recall text", recallRequest(TSessionType("1002_p2p"), 78, false),
       {{"ID", "1002"}, {"MSG_ID", "78"}, {"TYPE", "im"}, {"action", "del"}, {"atype", "0"}}},
      {"delete recent", deleteRecentRequest(TSessionType("5_lsgroup"), 1001),
       {{"action", "del_recent"}, {"id", "5"}, {"type", "3"}, {"uid", "1001"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sentFields(c.request), c.expected);
  }
}

TEST(ClientRequests, StatusesOutsideOneToThreeAreNeverSent) {
  for (int status : {0, 4, -1}) EXPECT_TRUE(mainwnd::onStatusRequest(status, 1).path.empty()) << status;
  for (int status : {1, 2, 3}) EXPECT_FALSE(mainwnd::onStatusRequest(status, 1).path.empty()) << status;
}

TEST(ClientRequests, CheckLoginCarriesTheLoginInputAndTheSession) {
  module::MainContext* ctx = module::getMainContext();
  ctx->getLoginInput()->userName = "tester";
  ctx->getLoginInput()->passWord = "密码";
  ctx->getLoginInput()->ukey = "K1";
  ctx->setSessionId("s-1");
  const HttpTaskParam p = mainwnd::reLoginRequest();
  EXPECT_EQ(p.fields.at("ACTION"), "check_login");
  EXPECT_EQ(p.fields.at("client_type"), "8");
  EXPECT_EQ(p.fields.at("name"), "tester");
  EXPECT_EQ(p.fields.at("pass"), "5a+G56CB");
  EXPECT_EQ(p.fields.at("session_id"), "s-1");
  EXPECT_EQ(p.fields.at("ukey"), "K1");
}

// The check of the web login after the message server refused the session:
// only a session id that changed is taken over, told to the page, and then
// the window's new-session step runs, seeing the new id (what that step does
// is the main window's test).
TEST(ClientRequests, ReLoginTakesOverASessionOnlyWhenTheServerChangedIt) {
  const auto& sim = testsupport::OaSim::get();
  sim.reset();
  module::MainContext* ctx = module::getMainContext();
  ctx->setServerAddress(sim.url(""));
  ctx->getLoginInput()->userName = "tester";
  ctx->getLoginInput()->ukey.clear();
  ctx->setSessionId("sess-8f3a9c1d");  // the session the server holds
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    void add(std::string e) {
      std::lock_guard lock(m);
      events.push_back(std::move(e));
      cv.notify_all();
    }
  };
  // Replies may come after the test: they keep what they write to alive.
  auto seen = std::make_shared<Seen>();
  mainwnd::ServerCalls calls([seen](const std::string& name, const std::string& json) { seen->add(name + " " + json); },
                             mainwnd::ChatNotifier{},
                             [seen] { seen->add("new session " + module::getMainContext()->getSessionId()); });
  const auto checksSent = [&](size_t n) {
    for (int i = 0; i < 3000; ++i) {
      size_t count = 0;
      for (const Json::Value& r : sim.requestsTo("/quorvel/interface/interface.php"))
        count += r["fields"]["ACTION"].asString() == "check_login";
      if (count >= n) return true;
    }
    return false;
  };
  ctx->getLoginInput()->passWord = "secret";
  calls.ReLogin();  // the server still holds the same session
  ASSERT_TRUE(checksSent(1));
  ctx->getLoginInput()->passWord = "wrong";
  calls.ReLogin();  // refused
  ASSERT_TRUE(checksSent(2));
  ctx->getLoginInput()->passWord = "secret";
  sim.configure([] {
    Json::Value v;
    v["relogin_session_id"] = "sess-new";
    return v;
  }());
  calls.ReLogin();
  std::unique_lock lock(seen->m);
  ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(60), [&] { return seen->events.size() >= 2; }));
  ASSERT_EQ(seen->events.size(), 2u);
  EXPECT_TRUE(seen->events[0].starts_with("updateSessid ")) << seen->events[0];
  Json::Value update;
  ASSERT_TRUE(Json::Reader().parse(seen->events[0].substr(13), update)) << seen->events[0];
  EXPECT_EQ(update["PHPSESSID"].asString(), "sess-new");
  EXPECT_EQ(seen->events[1], "new session sess-new");
  EXPECT_EQ(ctx->getSessionId(), "sess-new");
  const auto sent = sim.requestsTo("/quorvel/interface/interface.php");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["fields"]["session_id"].asString(), "sess-8f3a9c1d");
}

TEST(MainWindowPlace, SavedRectanglesAreCheckedWithSignedCoordinates) {
  struct {
    RectInfo rect;
    bool usable;
  } cases[] = {
      {{100, 100, 800, 600, false}, true},
      {{-1600, 0, 800, 600, false}, true},   // a screen left of the primary
      {{0, -900, 800, 600, false}, true},    // a screen above it
      {{1921, 10, 800, 600, false}, false},  // beyond the primary's width
      {{10, 1081, 800, 600, false}, false},
      {{10, 10, 0, 600, false}, false},
      {{10, 10, 800, 0, false}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CMainWnd::usableRect(c.rect, 1920, 1080), c.usable) << c.rect.left << "," << c.rect.top;
}

TEST(MenuLinks, TheRestReachesTheWebModuleTrimmedAndUnchanged) {
  const std::pair<const char*, const char*> cases[] = {
      {"  /general/task/index.php ", "/general/task/index.php"},  // a server path stays relative
      {"general/x.php", "general/x.php"},
      {"https://other.example/a", "https://other.example/a"},
      {" /a b.php ", "/a b.php"},  // inner blanks are the link's own
      {"   ", ""},
  };
  for (const auto& [rest, target] : cases) EXPECT_EQ(menuLinkTarget(rest), target) << rest;
}

TEST(AutoAway, AwayAfterTheLimitAndBackToTheSavedStatusOnInput) {
  struct Step {
    int shown;
    uint64_t idleMs;
    const char* limit;
    std::optional<int> next;
    bool awayAfter;
  };
  // Each row continues from the flag the row before left.
  const Step steps[] = {
      {1, 59'999, "", std::nullopt, false},   // an empty limit is one minute
      {1, 60'000, "", 3, true},
      {3, 120'000, "", std::nullopt, true},   // already away: nothing
      {3, 10, "", 1, false},                  // input again: the saved status
      {1, 10, "", std::nullopt, false},
      {1, 299'999, "5", std::nullopt, false},
      {1, 300'000, "5", 3, true},
      {3, 0, "0", 1, false},                  // "0" counts as one minute too
  };
  bool away = false;
  for (const Step& s : steps) {
    EXPECT_EQ(CMainWnd::autoAwayStep(away, s.shown, 1, s.idleMs, s.limit), s.next) << s.idleMs << " " << s.limit;
    EXPECT_EQ(away, s.awayAfter) << s.idleMs;
  }
  // Away chosen by the user is never switched back by the check.
  bool userAway = false;
  EXPECT_EQ(CMainWnd::autoAwayStep(userAway, 3, 3, 10, "10"), std::nullopt);
}

TEST(MainWindowBorders, FivePixelBordersResizeAndEverythingElseMoves) {
  const int w = 800, h = 600;
  const auto rects = CMainWnd::GetSizingRects(w, h);
  ASSERT_EQ(rects.size(), 8u);
  EXPECT_EQ(rects[0], QRect(0, 0, 5, 5));
  EXPECT_EQ(rects[1], QRect(5, 0, 790, 5));
  EXPECT_EQ(rects[4], QRect(795, 5, 5, 590));
  EXPECT_EQ(rects[7], QRect(795, 595, 5, 5));
  const struct {
    QPoint point;
    Qt::Edges edges;
  } cases[] = {
      {{0, 0}, Qt::TopEdge | Qt::LeftEdge},     {{4, 4}, Qt::TopEdge | Qt::LeftEdge},
      {{5, 0}, Qt::TopEdge},                    {{400, 4}, Qt::TopEdge},
      {{799, 0}, Qt::TopEdge | Qt::RightEdge},  {{0, 300}, Qt::LeftEdge},
      {{799, 300}, Qt::RightEdge},              {{0, 599}, Qt::BottomEdge | Qt::LeftEdge},
      {{400, 597}, Qt::BottomEdge},             {{799, 599}, Qt::BottomEdge | Qt::RightEdge},
      {{5, 5}, {}},                             {{400, 300}, {}},
      {{794, 594}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CMainWnd::HitTestDragRegion(c.point, w, h), c.edges) << c.point.x() << "," << c.point.y();
}
