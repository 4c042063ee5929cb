/*
 * Checks how call parameters turn into URLs, requests and log lines, how a reply turns into JSON
 * or an exception, and how a sign-in treats redirects and refusals. The parameter and reply cases
 * work on the types directly. The sign-in cases go through the module's worker to the simulated
 * server, and a promise carries the callback's result back to the test. The log tests plant
 * recognisable secrets and then search the log for them.
 */
#include "tasks/http_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "log/log.h"
#include "settings/url.h"
#include "support/oa_session.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "tasks/file_transfer_module.h"

namespace {
using namespace std::chrono_literals;
using testsupport::OaSim;

class WithSession : public testsupport::OaSimTest {
 protected:
  WithSession() { session.use("sess-8f3a9c1d"); }
  // A constant worker number, so the calls of one test run one after the other.
  FileTransferModule_Impl module{[] { return 1; }};
};

TEST_F(WithSession, ParamUrls) {
  const std::string server = OaSim::get().url("");
  // A path gets the server in front, a full address stays as it is. The action is appended only
  // where the path has a query without "?ACTION=": "?x=1" with ACTION "a" ends in "?x=1?ACTION=a".
  // "ACTION" wins over "action", and other fields are not appended.
  struct Case {
    std::string path;
    std::map<std::string, std::string> fields;
    std::string url;
  } cases[] = {
      {"/quorvel/interface/interface.php", {{"ACTION", "keep_online"}, {"CLIENT", "8"}},
       server + "/quorvel/interface/interface.php"},
      {"/quorvel/interface/interface.php?ACTION=get_codeuid", {{"ACTION", "x"}},
       server + "/quorvel/interface/interface.php?ACTION=get_codeuid"},
      {"/quorvel/im/message.php?x=1", {{"ACTION", "a"}, {"action", "b"}}, server + "/quorvel/im/message.php?x=1?ACTION=a"},
      {"/quorvel/im/message.php?x=1", {{"action", "b"}}, server + "/quorvel/im/message.php?x=1?action=b"},
      {"/quorvel/im/message.php?x=1", {{"other", "b"}}, server + "/quorvel/im/message.php?x=1"},
      {"/a.php?action=get", {{"ACTION", "z"}}, server + "/a.php?action=get"},  // "?ACTION=" in any case
      {"https://other.example/x.php", {}, "https://other.example/x.php"},
  };
  for (const auto& c : cases) {
    HttpTaskParam p(c.path, "post");
    p.fields = c.fields;
    EXPECT_EQ(p.url(), c.url) << c.path;
  }
  HttpTaskParam p("/quorvel/interface/interface.php", "post");
  p.fields = {{"ACTION", "keep_online"}, {"CLIENT", "8"}};
  // Starts as GET to show that toRequest sets the method itself, in upper case.
  Http::HttpRequest request("GET", "");
  p.toRequest(request);
  EXPECT_EQ(request.method, "POST");
  ASSERT_EQ(request.formFields.size(), 2u);
  EXPECT_EQ(request.formFields[0].first, "ACTION");  // sorted by name
  EXPECT_EQ(request.formFields[1].first, "CLIENT");

  HttpTaskParam secrets("/quorvel/interface/interface.php", "post");
  secrets.fields = {{"ACTION", "up_pass"}, {"pass", "p1"}, {"pass0", "p0"}, {"session_id", "S"}, {"uid", "7"}};
  // Secret fields keep their names and lose their values: p1, p0 and S are gone while uid=7 stays.
  // The fields follow the path with no "?" between them.
  EXPECT_EQ(secrets.logUrl(), server + "/quorvel/interface/interface.phpACTION=up_pass&pass=&pass0=&session_id=&uid=7");
  // A field that is no secret itself may carry one.
  HttpTaskParam carried("/quorvel/interface/interface.php", "post");
  // One secret sits inside JSON text and the other in the query of a nested address, so masking by
  // field name alone would miss both.
  carried.fields = {{"data", R"({"user":"u","password":"PW-1"})"}, {"next", "a.php?x=1&codeuid=CU-2"}};
  for (const char* secret : {"PW-1", "CU-2"}) EXPECT_EQ(carried.logUrl().find(secret), std::string::npos) << secret;
  TJson object;
  // This ACTION must not replace the one already set, while the new name is added.
  ASSERT_TRUE(object.parse(R"({"uid":7,"name":"x","ACTION":"late"})"));
  secrets.setParams(object);
  EXPECT_EQ(secrets.fields["uid"], "7");
  EXPECT_EQ(secrets.fields["name"], "x");
  EXPECT_EQ(secrets.fields["ACTION"], "up_pass");
}

// The server's refusal text is logged, its secrets masked.
TEST(HttpTaskReply, AFailureTextReachesTheLogRedacted) {
  testsupport::LogCapture log;
  HttpTaskCallbackParam reply;
  reply.failed = false;
  for (const char* text : {R"({"status":0,"msg":"wrong password: PW-3"})", R"({"status":0,"content":"ukey=UK-4"})"}) {
    reply.text = text;
    EXPECT_ANY_THROW((void)reply.getJson()) << text;
  }
  // The refusal text is logged with its wording kept; just the value after "password:" turns into
  // stars.
  const std::string all = log.text();
  EXPECT_NE(all.find("http retrun fail:wrong password: ***"), std::string::npos) << all;
  for (const char* secret : {"PW-3", "UK-4"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST(HttpTaskReply, TheServersConvention) {
  // Any status other than 0, "0" or false in these rows is a success. A refusal throws std::string
  // with the content, or with the msg if there is no content; a null content gives an empty text.
  // With neither field, or with text that is no JSON, a fixed const char* is thrown. A failed
  // transfer throws its error text as std::string.
  struct Case {
    bool failed;
    std::string text;
    std::string json;    // what getJson gives, styled; empty when it throws
    std::string thrown;  // std::string thrown
    std::string cThrown; // const char* thrown
  } cases[] = {
      {false, R"({"status":1,"data":{"a":2}})", "ok", "", ""},
      {false, R"({"status":true})", "ok", "", ""},
      {false, R"({"status":"1"})", "ok", "", ""},
      {false, R"({"status":7})", "ok", "", ""},
      {false, R"({"status":"0","msg":"refused"})", "", "refused", ""},
      {false, R"({"status":0,"content":"c","msg":"m"})", "", "c", ""},
      {false, R"({"status":false,"content":null})", "", "", ""},
      {false, R"({"status":0})", "", "", "http return fail"},
      {false, "<html>", "", "", "parse err"},
      {false, "", "", "", "parse err"},
      {true, "Couldn't connect to server", "", "Couldn't connect to server", ""},
  };
  for (const auto& c : cases) {
    HttpTaskCallbackParam p;
    p.failed = c.failed;
    p.text = c.text;
    std::string thrown, cThrown;
    bool returned = false;
    try {
      (void)p.getJson();
      returned = true;
    } catch (const std::string& s) {
      thrown = s;
    } catch (const char* s) {
      cThrown = s;
    }
    // `json` is used as a flag here: "ok" means that getJson must return, empty that it must
    // throw.
    EXPECT_EQ(returned, !c.json.empty()) << c.text;
    EXPECT_EQ(thrown, c.thrown) << c.text;
    EXPECT_EQ(cThrown, c.cThrown) << c.text;
  }
  HttpTaskCallbackParam ok{false, R"({"status":1,"data":{"a":2}})"};
  EXPECT_EQ(ok.getData().getInt("a"), 2u);
  EXPECT_EQ(ok.getText(), ok.text);
  // A success without a data member: getData throws the whole reply text.
  HttpTaskCallbackParam noData{false, R"({"status":1})"};
  try {
    (void)noData.getData();
    ADD_FAILURE();
  } catch (const std::string& s) {
    EXPECT_EQ(s, noData.text);
  }
  HttpTaskCallbackParam failed{true, "Timeout was reached"};
  // For a failed transfer getText wraps the error in the shape of a server refusal, with status 0,
  // so a reader of the text can parse both alike.
  EXPECT_EQ(failed.getText(), "{\n   \"msg\" : \"Timeout was reached\",\n   \"status\" : 0\n}\n");
}

// Turns the asynchronous callLogin into a blocking call: the callback runs on the module's worker
// and fills the promise, and the test thread waits for it. After 30 seconds without an answer the
// result is a default-constructed one.
LoginCallbackParam login(FileTransferModule_Impl& module, Http::HttpClient& client, const HttpTaskParam& param) {
  std::promise<LoginCallbackParam> result;
  module.callLogin(param, &client, [&](const LoginCallbackParam& p) { result.set_value(p); });
  auto f = result.get_future();
  if (f.wait_for(30s) != std::future_status::ready) return {};
  return f.get();
}

// Each secret field has a value of its own, so a hit in the log shows which one got through. The
// redirect tests pass another path and keep the fields.
HttpTaskParam loginParam(const std::string& path = "/quorvel/interface/login.php") {
  HttpTaskParam p(path, "post");
  p.fields = {{"client_type", "8"},           {"client_version", "13.2026121700"},
              {"name", "tester"},             {"pass", "c2VjcmV0"},  // Base64 of "secret"
              {"ukey", "UKEY-VALUE-77"},      {"verify_code_sms", "CODE-991"},
              {"verify_code_img", "IMG-552"}};
  return p;
}

TEST_F(WithSession, ASignInLeavesNoSecretInTheLog) {
  const std::string logs = testsupport::makeTempDir("logs");
  // Opened before the first call, so the log files cover the whole exchange.
  ASSERT_TRUE(qlog::openFileSink(logs));
  Http::HttpClient client;
  const LoginCallbackParam r = login(module, client, loginParam());
  ASSERT_FALSE(r.failed) << r.text;
  // The reply does carry the session id, which makes its absence from the log below meaningful.
  EXPECT_NE(r.text.find("sess-8f3a9c1d"), std::string::npos);
  EXPECT_EQ(r.finalUrl, OaSim::get().url("/quorvel/interface/login.php"));

  std::promise<void> done;
  // Here the secret is part of the address itself and not a form field.
  HttpTaskParam code("/quorvel/interface/interface.php?ACTION=get_code_check&codeuid=cu-0001", "get");
  module.callPhp(code, [&](const HttpTaskCallbackParam&) { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  std::promise<void> failedCall;
  // A call that the server answers with status 500, so that the logging of failures is searched
  // too.
  HttpTaskParam refused("/quorvel/interface/interface.php?ACTION=echo&status=500&codeuid=cu-0001", "post");
  refused.fields = {{"ukey", "UKEY-VALUE-77"}, {"session_id", "sess-8f3a9c1d"}};
  module.callPhp(refused, [&](const HttpTaskCallbackParam&) { failedCall.set_value(); });
  ASSERT_EQ(failedCall.get_future().wait_for(30s), std::future_status::ready);
  // Lines still held by the logger must be in the files before they are read.
  qlog::flush();

  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(logs)) all += testsupport::readFile(e.path());
  qlog::closeFileSink();
  // These two show that the calls were logged at all; with an empty log the search for secrets
  // would prove nothing.
  EXPECT_NE(all.find("call url:"), std::string::npos);
  EXPECT_NE(all.find("pass="), std::string::npos);
  // The password is looked for both in plain text and in the Base64 form that was sent.
  for (const char* secret : {"secret", "c2VjcmV0", "sess-8f3a9c1d", "UKEY-VALUE-77", "CODE-991", "IMG-552", "cu-0001"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " reached the log:\n" << all;
}

TEST_F(WithSession, LoginRedirects) {
  Http::HttpClient client;
  const std::string echoPath = "/quorvel/interface/interface.php?ACTION=echo";
  auto redirectTo = [](const std::string& target) {
    // Encoded, so that the target's own "?", "&" and "=" stay inside the `to` parameter.
    return "/__redirect?code=302&to=" + util::urlEncode(target);
  };
  // Another page of the same server: its address is the final URL.
  LoginCallbackParam r = login(module, client, loginParam(redirectTo(OaSim::get().url(echoPath))));
  EXPECT_FALSE(r.failed) << r.text;
  EXPECT_EQ(r.finalUrl, OaSim::get().url(echoPath));
  // The same server upgraded to https is fine.
  r = login(module, client, loginParam(redirectTo(OaSim::get().url(echoPath, true))));
  EXPECT_FALSE(r.failed) << r.text;
  // Another host is refused.
  const std::string other = "http://localhost:" + std::to_string(OaSim::get().port(false)) + echoPath;
  r = login(module, client, loginParam(redirectTo(other)));
  EXPECT_TRUE(r.failed);
  EXPECT_TRUE(r.finalUrl.empty());
  // So is a fall from https to http.
  session.use("S", true);
  // The session now runs over https. The target is the same plain http address that was accepted
  // above.
  r = login(module, client, loginParam(redirectTo(OaSim::get().url(echoPath))));
  EXPECT_TRUE(r.failed);
  // A failed transfer: the error text, no final URL.
  r = login(module, client, loginParam("/quorvel/interface/interface.php?ACTION=echo&status=500"));
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.text, "HTTP response code said error");
  EXPECT_TRUE(r.finalUrl.empty());
}

TEST_F(WithSession, AWrongPasswordIsAServerRefusal) {
  Http::HttpClient client;
  HttpTaskParam p = loginParam();
  p.fields["pass"] = "d3Jvbmc=";
  const LoginCallbackParam r = login(module, client, p);
  // The transfer itself worked, so `failed` is false; the refusal is in the body and comes out
  // when getJson throws the server's message.
  ASSERT_FALSE(r.failed);
  HttpTaskCallbackParam reply{false, r.text};
  try {
    (void)reply.getJson();
    ADD_FAILURE();
  } catch (const std::string& reason) {
    EXPECT_EQ(reason, "用户名或密码错误");
  }
}

}  // namespace
