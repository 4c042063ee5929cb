/*
 * Checks how a page's call is dispatched to registered handlers, without a browser: a recording
 * host takes the place of the page and collects what would be sent. A call name is a function name
 * plus six characters; the front part picks the handler and the full name labels the reply. Tests
 * drive a function set directly through exec, or through dispatchPageCall, where failure replies
 * and logging are checked.
 */
#include "bridge/js_function.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "util/page_reply.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

struct RecordingHost : bridge::PageHost {
  std::vector<std::pair<std::string, std::string>> sent;
  void JsInvoke(const std::string& name, const std::string& json) override { sent.emplace_back(name, json); }
};

// A component as the page-function sets compose them: one sync and one async table.
class EchoComponent {
 public:
  // Binds this object's methods when it is built. The tables can be static, since they hold only
  // names and member pointers; the object comes in as this, so each set calls its own component.
  explicit EchoComponent(bridge::JsFunction* owner) : owner_(owner) {
    static const bridge::SyncEntry<EchoComponent> sync[] = {{"echo", &EchoComponent::echo},
                                                            {"silent", &EchoComponent::silent},
                                                            {"boom", &EchoComponent::boom}};
    static const bridge::AsyncEntry<EchoComponent> async[] = {{"later", &EchoComponent::later}};
    bridge::registerTable(owner->context(), this, sync);
    bridge::registerTable(owner->context(), this, async);
  }
  std::string echo(const std::string& args) { return "[" + args + "]"; }
  std::string silent(const std::string&) { return ""; }
  std::string boom(const std::string&) { throw std::runtime_error("broken"); }
  // Sends nothing and only notes the call, which lets a test tell an async handler's run from a
  // reply.
  void later(const std::string& callName, const std::string& args) { pending.emplace_back(callName, args); }

  std::vector<std::pair<std::string, std::string>> pending;

 private:
  bridge::JsFunction* owner_;
};

class EchoSet : public bridge::JsFunction {
 public:
  explicit EchoSet(bridge::PageHost* host) : JsFunction(host) { echo = addComponent<EchoComponent>(); }
  EchoComponent* echo;
};

TEST(FunctionName, StripsExactlySixCharacters) {
  // x1234567 has eight characters, so two remain. With exactly six nothing remains, and a shorter
  // name is left whole.
  const std::pair<const char*, const char*> cases[] = {
      {"getMenu000001", "getMenu"}, {"getMenuabcdef", "getMenu"}, {"abc", "abc"}, {"abcdef", ""}, {"x1234567", "x1"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(bridge::functionName(in), out) << in;
}

TEST(JsFunction, DispatchTable) {
  struct Case {
    const char* callName;
    const char* args;
    std::vector<std::pair<std::string, std::string>> replies;
    size_t pendingAsync;
  };
  const Case cases[] = {
      {"echo000001", "{\"a\":1}", {{"echo000001", "[{\"a\":1}]"}}, 0},
      {"echoxyzabc", "", {{"echoxyzabc", "[]"}}, 0},  // any six characters are the number
      {"Echo000002", "{}", {}, 0},                    // names are case-sensitive
      {"silent000003", "{}", {}, 0},                  // an empty sync reply sends nothing
      {"nothing000004", "{}", {}, 0},                 // unknown names run nothing
      {"later000005", "{\"k\":2}", {}, 1},            // async answers later, nothing now
      {"ech", "x", {}, 0},                            // shorter than six: looked up whole
  };
  for (const auto& c : cases) {
    RecordingHost host;
    EchoSet set(&host);
    set.exec(c.callName, c.args);
    EXPECT_EQ(host.sent, c.replies) << c.callName;
    ASSERT_EQ(set.echo->pending.size(), c.pendingAsync) << c.callName;
    if (c.pendingAsync) {
      // An async handler gets the name with its six characters, as it needs them to address its
      // later reply.
      EXPECT_EQ(set.echo->pending[0].first, c.callName);
    }
  }
}

TEST(JsFunction, LaterRegistrationReplacesEarlier) {
  RecordingHost host;
  bridge::JsFunction set(&host);
  set.context().addSync("f", [](std::string) { return std::string("first"); });
  set.context().addSync("f", [](std::string) { return std::string("second"); });
  set.exec("f000001", "");
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].second, "second");
}

// Sync and async handlers are kept apart, so the replacing shown above doesn't cross between them:
// one reply is sent and the counter reaches 1.
TEST(JsFunction, SyncAndAsyncOfOneNameBothRun) {
  RecordingHost host;
  bridge::JsFunction set(&host);
  int asyncRuns = 0;
  set.context().addSync("f", [](std::string) { return std::string("{\"status\":1}"); });
  set.context().addAsync("f", [&](std::string, std::string) { ++asyncRuns; });
  set.exec("f000009", "");
  EXPECT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(asyncRuns, 1);
}

// A reply of several MiB (the whole user map) is sent before its memory is
// given back; the async handler of the name still runs after it.
TEST(JsFunction, ALargeReplyReachesThePageWhole) {
  RecordingHost host;
  bridge::JsFunction set(&host);
  const std::string map(3u << 20, 'm');
  int asyncRuns = 0;
  set.context().addSync("getUserMap", [&](std::string) { return map; });
  set.context().addAsync("getUserMap", [&](std::string, std::string) { ++asyncRuns; });
  set.exec("getUserMap000010", "{}");
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].first, "getUserMap000010");
  // Compared inside EXPECT_TRUE, so a mismatch doesn't print two strings of 3 MiB as EXPECT_EQ
  // would.
  EXPECT_TRUE(host.sent[0].second == map);
  EXPECT_EQ(asyncRuns, 1);
}

// The exception from boom ends in dispatchPageCall, which answers in its place with the given
// text, under boom000007 and not the bare boom, so the page can match the reply to its call.
TEST(DispatchPageCall, ThrowingHandlerGetsFailureReplyUnderFullName) {
  RecordingHost host;
  EchoSet set(&host);
  bridge::dispatchPageCall(&set, host, "boom000007", "{}", "数据异常");
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].first, "boom000007");
  EXPECT_EQ(host.sent[0].second, util::jsonStatusMsg("数据异常"));
  // The set stays usable.
  bridge::dispatchPageCall(&set, host, "echo000008", "1", "x");
  EXPECT_EQ(host.sent.back().second, "[1]");
}

TEST(DispatchPageCall, WithoutFunctionsNothingIsSent) {
  RecordingHost host;
  bridge::dispatchPageCall(nullptr, host, "echo000001", "{}", "x");
  EXPECT_TRUE(host.sent.empty());
}

// Page calls reach the log by name and length: arguments and replies may be
// chat content, and the name itself is the page's to choose.
TEST(Loggable, CallsAreLoggedByNameAndLengthOnly) {
  struct Case {
    std::string name, text, logged;
  } cases[] = {
      {"sendMsg000001", R"({"content":"meet at noon","passWord":"hunter2"})", "sendMsg000001(47 bytes)"},
      {"password=hunter2", "", "password=***(0 bytes)"},
      {std::string(3000, 'n') + "ukey=K1", "{}", std::string(64, 'n') + "...(3007 bytes)(2 bytes)"},
  };
  // In the last case 3000 letters and the 7 of ukey=K1 make 3007 bytes: the name is cut to 64
  // characters with its length, and the 2 stands for the arguments. In the second, the value after
  // password= is masked even inside a name.
  for (const Case& c : cases) EXPECT_EQ(bridge::loggableCall(c.name, c.text), c.logged) << c.name.substr(0, 20);

  testsupport::LogCapture log;
  RecordingHost host;
  EchoSet set(&host);
  bridge::dispatchPageCall(&set, host, "echo000009", R"({"content":"secret chat line"})", "x");
  const std::string all = log.text();
  // 30 is the length of the JSON text; the log must hold that number but none of the content.
  EXPECT_NE(all.find("callback echo000009(30 bytes)."), std::string::npos) << all;
  EXPECT_EQ(all.find("secret chat line"), std::string::npos) << all;
}

}  // namespace
