/*
 * Sends requests through Http::HttpClient to a simulated OA server and checks both ends: what the
 * client reports (result, code, body, error, files on disk) and what the simulator recorded as
 * received. Tests on the parameterised fixture run once over plain HTTP and once over TLS, while
 * the plain tests further down need one scheme, a process-wide setting or no server. Most tests
 * are tables whose rows go through run(), which uses a new client each time. Checks on recorded
 * requests count exact numbers, so a plain test that reads the record resets the simulator first.
 */
#include "http/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/oa_session.h"
#include "support/test_env.h"
#include "text/utf.h"

namespace {
namespace fs = std::filesystem;
using testsupport::OaSim;

// It already holds a "?", so further parameters are appended with "&". requestsTo(kEcho) also
// finds requests with more parameters behind it, so tests tag a request with "&n=..." when they
// must tell several apart.
const std::string kEcho = "/quorvel/interface/interface.php?ACTION=echo";

std::string echo(bool tls, const std::string& query) { return OaSim::get().url(kEcho + query, tls); }

// A request without a Cookie header gives an empty string, so comparing with "" checks that no
// cookie was sent.
std::string cookieOf(const Json::Value& request) { return request["headers"].get("Cookie", "").asString(); }

class HttpClientTest : public testsupport::OaSimFixture<::testing::TestWithParam<bool>> {
 protected:
  bool tls() const { return GetParam(); }
  // The file name is appended directly, so the folder's path has to end in a separator. Tests
  // count the entries of that folder afterwards, so each case needs its own call.
  std::string downloadPath() { return testsupport::makeTempDir("dl") + "file.bin"; }
};

// Copies of what a call left behind, since the client and the response end with run().
struct Outcome {
  bool ok;
  int code;
  std::string body;
  std::string error;
};

// The request is taken by value, so execute works on a copy and a caller can pass a temporary.
// With withResponse false the client gets a null response, which a download must accept. A new
// client for each call means no error or status carries over from an earlier one.
Outcome run(Http::HttpRequest request, bool withResponse = true) {
  Http::HttpClient client;
  Http::HttpResponse response;
  const bool ok = client.execute(&request, withResponse ? &response : nullptr);
  return {ok, response.code, response.body, client.getError()};
}

TEST_P(HttpClientTest, RepliesAndStatuses) {
  // A false result does not always bring an error text: the GET answered with 404 leaves the error
  // empty, so callers have to look at the code as well. 204 counts as a failure too, although it
  // is a success status in HTTP.
  struct Case {
    const char* method;
    std::string query;
    bool ok;
    int code;
    std::string body;
    std::string error;
  } cases[] = {
      {"GET", "&body=hello", true, 200, "hello", ""},
      // libcurl succeeds on a GET error page; the status makes the call fail, the body stays.
      {"GET", "&status=404&body=nf", false, 404, "nf", ""},
      {"POST", "&body=posted", true, 200, "posted", ""},
      // A POST answered with an error status fails inside libcurl.
      {"POST", "&status=500", false, -1, "", curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR)},
      {"GET", "&status=204&body=", false, 204, "", ""},
  };
  for (const auto& c : cases) {
    const Outcome o = run(Http::HttpRequest(c.method, echo(tls(), c.query)));
    EXPECT_EQ(o.ok, c.ok) << c.method << c.query;
    EXPECT_EQ(o.code, c.code) << c.method << c.query;
    EXPECT_EQ(o.body, c.body) << c.method << c.query;
    EXPECT_EQ(o.error, c.error) << c.method << c.query;
  }
}

// A port on which nothing listens: bound once, then closed.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the address leaves the port at 0, which makes bind pick a free one. getsockname then
  // reads back which port that was, in network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_P(HttpClientTest, AFailureNamesItsClassAndTheStatus) {
  using Http::Failure;
  struct Case {
    const char* label;
    const char* method;
    std::string url;
    int timeout;
    Failure failure;
    // 0 when no reply arrived. The POST answered with 500 gives 0 as well, although its failure
    // class is still ServerError, whereas the GET page keeps its 404.
    int status;
  } cases[] = {
      {"success", "GET", echo(tls(), "&body=ok"), 30, Failure::None, 200},
      {"nothing listens", "GET", "http://127.0.0.1:" + std::to_string(closedPort()) + "/login.php", 30,
       Failure::Refused, 0},
      {"too slow", "GET", echo(tls(), "&delay=3"), 1, Failure::TimedOut, 0},
      {"GET error page", "GET", echo(tls(), "&status=404&body=nf"), 30, Failure::ServerError, 404},
      {"POST error status", "POST", echo(tls(), "&status=500"), 30, Failure::ServerError, 0},
  };
  for (const auto& c : cases) {
    Http::HttpClient client;
    Http::HttpRequest request(c.method, c.url);
    // Only the "too slow" row depends on this: the simulator waits 3 seconds and the request
    // allows 1.
    request.timeout = c.timeout;
    Http::HttpResponse response;
    EXPECT_EQ(client.execute(&request, &response), c.failure == Failure::None) << c.label;
    EXPECT_EQ(client.getFailure(), c.failure) << c.label;
    EXPECT_EQ(client.getStatus(), c.status) << c.label;
  }
}

// With status 200 but a type outside application/ the code is 10000. A bad status is reported as
// itself even when the type would do, as in the 404 and 500 rows.
TEST_P(HttpClientTest, DownloadsNeedStatus200AndAnApplicationType) {
  struct Case {
    std::string query;
    bool ok;
    int code;
  } cases[] = {
      {"&size=5000&type=application/octet-stream", true, 200},
      {"&size=5000&type=text/html", false, 10000},
      {"&size=5000&type=-", false, 10000},  // no Content-Type at all
      {"&size=5000&type=application/json&status=404", false, 404},
      {"&size=5000&type=application/json&status=500", false, 500},
  };
  for (const auto& c : cases) {
    const std::string path = downloadPath();
    // An older file already stands at the target. A failed download must leave its text untouched,
    // and a good one must replace it, which the size of 5000 shows.
    testsupport::writeFile(path, "the good old file");
    Http::HttpRequest request("get", echo(tls(), c.query));
    // The flag makes a GET write its reply to filePath; with a POST the same two fields name a
    // file to upload.
    request.transferFile = true;
    request.filePath = text::utf8ToUtf16(path);
    const Outcome o = run(request);
    EXPECT_EQ(o.ok, c.ok) << c.query;
    EXPECT_EQ(o.code, c.code) << c.query;
    EXPECT_EQ(o.body, "") << c.query;  // a download keeps no body
    if (c.ok) {
      EXPECT_EQ(fs::file_size(path), 5000u);
    } else {
      EXPECT_EQ(o.error, "download failed") << c.query;
      EXPECT_EQ(testsupport::readFile(path), "the good old file") << c.query;
    }
    // The folder must hold just the target, after a success as well as after a failure, so a
    // temporary file left by either path is noticed.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(path).parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file stays behind: " << c.query;
  }
}

// A reply held in memory has a ceiling; past it the call fails with a clear
// error instead of taking all a server sends. Downloads go to their file.
TEST_P(HttpClientTest, RepliesLargerThanTheLimitFail) {
  // The limit itself is still allowed: with 100000 set, a reply of 100000 bytes passes and one of
  // 100001 fails. The POST rows show that the ceiling holds for both methods.
  struct Case {
    const char* method;
    size_t size;
    bool ok;
  } cases[] = {{"GET", 100000, true}, {"GET", 100001, false}, {"POST", 100001, false}, {"POST", 5000, true}};
  for (const Case& c : cases) {
    Http::HttpClient client;
    client.setReplyLimit(100000);
    Http::HttpRequest request(c.method, echo(tls(), "&size=" + std::to_string(c.size)));
    Http::HttpResponse response;
    EXPECT_EQ(client.execute(&request, &response), c.ok) << c.method << " " << c.size;
    if (c.ok) {
      EXPECT_EQ(response.body.size(), c.size);
    } else {
      EXPECT_EQ(client.getError(), "reply too large") << c.size;
      // A failed call may leave part of the reply in the body, but no more than the limit.
      EXPECT_LE(response.body.size(), 100000u);
    }
  }
  // The limit must not touch downloads: 300000 bytes reach the file although only 1000 may be held
  // in memory.
  Http::HttpClient client;
  client.setReplyLimit(1000);
  Http::HttpRequest down("GET", OaSim::get().url("/quorvel/im/down.php?size=300000", tls()));
  down.transferFile = true;
  const std::string path = downloadPath();
  down.filePath = text::utf8ToUtf16(path);
  EXPECT_TRUE(client.execute(&down, nullptr)) << client.getError();
  EXPECT_EQ(fs::file_size(path), 300000u);
}

TEST_P(HttpClientTest, DownloadBytesArriveIntact) {
  const std::string path = downloadPath();
  Http::HttpRequest request("GET", OaSim::get().url("/quorvel/im/down.php?size=300000", tls()));
  request.transferFile = true;
  request.filePath = text::utf8ToUtf16(path);
  ASSERT_TRUE(run(request, false).ok);
  const std::string bytes = testsupport::readFile(path);
  // The length is settled first, so the loop compares the whole file and not just a shorter part
  // that happens to match.
  ASSERT_EQ(bytes.size(), 300000u);
  // The expected bytes repeat every 251, so a lost or doubled block shifts what follows. Dropping
  // 16384 bytes, for instance, moves the pattern by 16384 % 251 = 69 and the next comparison
  // fails.
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(bytes[i]), i % 251) << i;
}

TEST_P(HttpClientTest, RedirectsAreFollowedAtMostTwice) {
  // Two hops pass and the third fails with libcurl's own error. The last row redirects to an ftp
  // address, which is refused because of its protocol and not because of the number of hops.
  struct Case {
    std::string path;
    bool ok;
    std::string error;
  } cases[] = {
      {"/__redirect?code=302&hops=1", true, ""},
      {"/__redirect?code=302&hops=2", true, ""},
      {"/__redirect?code=307&hops=2", true, ""},
      {"/__redirect?code=302&hops=3", false, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)},
      {"/__redirect?code=302&to=ftp%3A%2F%2F127.0.0.1%2Fx", false, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)},
  };
  for (const char* method : {"GET", "POST"}) {
    for (const auto& c : cases) {
      const Outcome o = run(Http::HttpRequest(method, OaSim::get().url(c.path, tls())));
      EXPECT_EQ(o.ok, c.ok) << method << c.path;
      EXPECT_EQ(o.error, c.error) << method << c.path;
      if (c.ok) {
        // The body comes from the end of the chain, which shows that the redirects were really
        // followed.
        EXPECT_EQ(o.body, "{\"status\":1}") << method << c.path;
      }
    }
  }
}

TEST_P(HttpClientTest, FinalUrlOnlyWhenAskedAndStatus200) {
  // The address after "final=" has its "?", "=" and "&" escaped, so they belong to the last page
  // and not to the redirect's own query. In the third row this makes the last page answer 404, and
  // finalUrl stays empty although it was asked for.
  struct Case {
    std::string path;
    bool want;
    bool filled;
  } cases[] = {
      {"/__redirect?code=302&hops=1&final=/quorvel/interface/interface.php%3FACTION%3Decho", true, true},
      {"/__redirect?code=302&hops=1&final=/quorvel/interface/interface.php%3FACTION%3Decho", false, false},
      {"/__redirect?code=302&hops=1&final=/quorvel/interface/interface.php%3FACTION%3Decho%26status%3D404", true,
       false},
  };
  for (const auto& c : cases) {
    Http::HttpRequest request("GET", OaSim::get().url(c.path, tls()));
    request.wantFinalUrl = c.want;
    Http::HttpClient client;
    Http::HttpResponse response;
    (void)client.execute(&request, &response);
    EXPECT_EQ(response.finalUrl.empty(), !c.filled) << c.path;
    if (c.filled) {
      EXPECT_EQ(response.finalUrl, echo(tls(), ""));
    }
  }
}

TEST_P(HttpClientTest, UploadSendsFieldsThenTheFilePart) {
  // The name has characters outside ASCII, so the check on the received filename also covers the
  // way from UTF-8 to UTF-16 and back.
  const std::string file = testsupport::makeTempDir("up") + "报告.bin";
  testsupport::writeFile(file, std::string(70000, 'x'));
  Http::HttpRequest request("POST", OaSim::get().url("/quorvel/interface/interface.php?ACTION=set_upload", tls()));
  request.formFields = {{"a", "1"}, {"b", "2"}};
  request.transferFile = true;
  request.filePath = text::utf8ToUtf16(file);
  ASSERT_TRUE(run(request).ok);
  const auto got = OaSim::get().requestsTo("/quorvel/interface/interface.php?ACTION=set_upload");
  ASSERT_EQ(got.size(), 1u);
  const Json::Value& r = got[0];
  EXPECT_EQ(r["fields"]["a"].asString(), "1");
  EXPECT_EQ(r["fields"]["b"].asString(), "2");
  const Json::Value& parts = r["fields"]["__parts"];
  // Two fields and the file, in the order they were sent. A server that reads the form front to
  // back has the fields before the file's bytes arrive.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].asString(), "a");
  EXPECT_EQ(parts[1].asString(), "b");
  EXPECT_EQ(parts[2].asString(), "");  // the file part has no field name
  ASSERT_EQ(r["files"].size(), 1u);
  EXPECT_EQ(r["files"][0]["filename"].asString(), "报告.bin");
  EXPECT_EQ(r["files"][0]["content_type"].asString(), "application/octet-stream");
  EXPECT_EQ(r["files"][0]["size"].asInt(), 70000);
}

TEST_P(HttpClientTest, MissingFilesFailBeforeAnythingIsSent) {
  // The upload has no file to read, and the download below has no folder to create its file in.
  // Both must fail on opening the file.
  Http::HttpRequest up("POST", echo(tls(), ""));
  up.transferFile = true;
  up.filePath = u"/nonexistent/quorvel/file.bin";
  const Outcome o = run(up);
  EXPECT_FALSE(o.ok);
  // rfind with position 0 tests for a prefix; the rest of the message is the reason, which is not
  // compared.
  EXPECT_EQ(o.error.rfind("open file[/nonexistent/quorvel/file.bin],error:", 0), 0u) << o.error;

  Http::HttpRequest down("GET", echo(tls(), "&size=10"));
  down.transferFile = true;
  down.filePath = u"/nonexistent/quorvel/file.bin";
  EXPECT_EQ(run(down).error.rfind("open file[", 0), 0u);
  // The empty record proves that the file is opened before any request goes out.
  EXPECT_TRUE(OaSim::get().requestsTo("/quorvel").empty());
}

// ---- the session cookie ---------------------------------------------------

TEST_P(HttpClientTest, SessionCookieGoesOnlyToTheOaOrigin) {
  // The session is tied to an address with scheme and port, so the second request below, to the
  // same host over the other scheme, must go without the cookie.
  session.use({OaSim::get().url("", tls()) + "/", "S1"});
  ASSERT_TRUE(run(Http::HttpRequest("GET", echo(tls(), "&n=oa"))).ok);
  ASSERT_TRUE(run(Http::HttpRequest("POST", echo(!tls(), "&n=other"))).ok);  // same host, other scheme and port
  const auto oa = OaSim::get().requestsTo(kEcho + "&n=oa");
  const auto other = OaSim::get().requestsTo(kEcho + "&n=other");
  ASSERT_EQ(oa.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(cookieOf(oa[0]), "PHPSESSID=S1");
  EXPECT_EQ(cookieOf(other[0]), "");
}

// The target travels as the value of "to", so its own "?" and "&" must be escaped; otherwise
// "&n=cross" would be read as a parameter of the redirect. The escaped text belongs to libcurl,
// hence the copy before curl_free.
std::string encoded(const std::string& url) {
  char* e = curl_easy_escape(nullptr, url.c_str(), static_cast<int>(url.size()));
  std::string out = e;
  curl_free(e);
  return out;
}

TEST_P(HttpClientTest, RedirectsToAnotherHostCarryNoCookieAndNoForm) {
  session.use("S1", tls());
  const std::string sameHost = OaSim::get().url(kEcho + "&n=same", tls());
  // The same simulator under the name localhost, with the scheme and port unchanged, so the host
  // name alone makes it another origin.
  const std::string otherHost = "http" + std::string(tls() ? "s" : "") + "://localhost:" +
                                std::to_string(OaSim::get().port(tls())) + kEcho + "&n=cross";
  // A 302 turns a POST into a GET without a form, so it may go on to another host, only without
  // the cookie. 307 and 308 repeat the method and the form, which would hand the form to that
  // host, so the client stops there with "redirect refused".
  struct Case {
    const char* method;
    int code;
    std::string target;
    bool ok;
    std::string tag;  // the hop's request, absent when the hop must not happen
    const char* expectMethod;
    bool cookie;
    bool form;
  } cases[] = {
      {"GET", 302, sameHost, true, "same", "GET", true, false},
      {"GET", 302, otherHost, true, "cross", "GET", false, false},
      {"POST", 307, sameHost, true, "same", "POST", true, true},
      {"POST", 302, otherHost, true, "cross", "GET", false, false},
      {"POST", 307, otherHost, false, "", nullptr, false, false},
      {"POST", 308, otherHost, false, "", nullptr, false, false},
  };
  for (const auto& c : cases) {
    // Each row expects exactly one first request and at most one hop, so the record of the row
    // before must go.
    OaSim::get().reset();
    Http::HttpRequest request(
        c.method, OaSim::get().url("/__redirect?code=" + std::to_string(c.code) + "&to=" + encoded(c.target), tls()));
    request.formFields = {{"name", "tester"}, {"pass", "c2VjcmV0"}};
    const Outcome o = run(request);
    const std::string label = std::string(c.method) + " " + std::to_string(c.code) + " " + c.target;
    EXPECT_EQ(o.ok, c.ok) << label;
    const auto first = OaSim::get().requestsTo("/__redirect");
    ASSERT_EQ(first.size(), 1u) << label;
    // The first request goes to the session's own origin and carries the cookie in every row, so a
    // cookie missing at the hop was dropped by the redirect.
    EXPECT_EQ(cookieOf(first[0]), "PHPSESSID=S1") << label;
    const auto hop = OaSim::get().requestsTo(kEcho);
    if (c.tag.empty()) {
      EXPECT_TRUE(hop.empty()) << label;
      EXPECT_EQ(o.error, "redirect refused") << label;
      // Without a hop there is no request to look at below.
      continue;
    }
    ASSERT_EQ(hop.size(), 1u) << label;
    EXPECT_EQ(hop[0]["method"].asString(), c.expectMethod) << label;
    EXPECT_EQ(cookieOf(hop[0]) == "PHPSESSID=S1", c.cookie) << label;
    EXPECT_EQ(hop[0]["fields"].isMember("pass"), c.form) << label;
  }
}

// The generator replaces the numeric suffix, so a failed test shows its scheme in its name.
INSTANTIATE_TEST_SUITE_P(HttpAndHttps, HttpClientTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST(HttpClientTls, HttpsToHttpRedirectDropsTheCookieAndTheForm) {
  OaSim& sim = OaSim::get();
  testsupport::SimSession session;
  session.use("S1", true);
  const std::string plain = sim.url(kEcho + "&n=plain", false);
  // The host stays the same and only the encryption is lost, which must count as another origin:
  // 302 is followed as a bare request, 307 is refused because it would send the form in the open.
  for (const char* code : {"302", "307"}) {
    sim.reset();
    Http::HttpRequest request("POST", sim.url(std::string("/__redirect?code=") + code + "&to=" + encoded(plain), true));
    request.formFields = {{"pass", "c2VjcmV0"}};
    const Outcome o = run(request);
    const auto hop = OaSim::get().requestsTo(kEcho);
    if (std::string(code) == "307") {
      EXPECT_FALSE(o.ok);
      EXPECT_TRUE(hop.empty());
    } else {
      ASSERT_EQ(hop.size(), 1u);
      EXPECT_EQ(cookieOf(hop[0]), "");
      EXPECT_FALSE(hop[0]["fields"].isMember("pass"));
    }
  }
}

TEST(HttpClientTls, AnUntrustedCertificateFails) {
  OaSim::get().reset();
  Http::setExtraCaFile("");
  const Outcome o = run(Http::HttpRequest("GET", OaSim::get().url(kEcho, true)));
  // The CA file applies to the whole process, so the simulator's own is put back before the
  // checks; later TLS tests need it.
  Http::setExtraCaFile(OaSim::get().caFile());
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(o.error.empty());
}

TEST(HttpClientTls, EnvironmentProxiesAreIgnored) {
  // Both variables name a port other than the simulator's. If the client heeded them, neither
  // request would reach the simulator. They are removed before the checks so that later tests do
  // not see them.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  const Outcome plain = run(Http::HttpRequest("GET", OaSim::get().url(kEcho)));
  const Outcome secure = run(Http::HttpRequest("GET", OaSim::get().url(kEcho, true)));
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  EXPECT_TRUE(plain.ok) << plain.error;
  EXPECT_TRUE(secure.ok) << secure.error;
}

// ---- requests, progress and stopping ----------------------------------------

TEST(HttpRequest, SetMethod) {
  Http::HttpRequest r("post", "http://a/b");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://a/b");
  // An unknown method changes neither field, so a new request stays at GET with an empty url, and
  // the PUT below leaves the earlier POST and its address.
  Http::HttpRequest other("DELETE", "http://host/x");
  EXPECT_EQ(other.method, "GET");
  EXPECT_EQ(other.url, "");
  r.setMethod("PUT", "http://changed/");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://a/b");
  // The method and the url are judged separately: here the method changes to GET while the short
  // url is dropped.
  r.setMethod("get", "http://x");  // 8 characters: ignored
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "http://a/b");
  r.setMethod("GET", "http://xy");  // 9: taken
  EXPECT_EQ(r.url, "http://xy");
  EXPECT_EQ(r.timeout, 1800);
  EXPECT_EQ(r.connectTimeout, 30);
}

TEST(HttpProgress, PercentOfUploadThenDownload) {
  // The arguments are download total, download done, upload total, upload done: 50 of 200 uploaded
  // gives 25. Once a download total is known it decides alone, so 10 of 1000 gives 1 even though
  // the upload is complete. Fractions are cut off (1 of 3 is 33), and totals of zero give 0
  // instead of a division by zero.
  EXPECT_EQ(Http::progressPercent(0, 0, 200, 50), 25);
  EXPECT_EQ(Http::progressPercent(1000, 1000, 0, 0), 100);
  EXPECT_EQ(Http::progressPercent(1000, 10, 200, 200), 1);  // download wins
  EXPECT_EQ(Http::progressPercent(0, 0, 0, 0), 0);
  EXPECT_EQ(Http::progressPercent(3, 1, 0, 0), 33);
}

TEST(HttpOrigin, SameOrigin) {
  // Host names compare without regard to case, and a missing port means 80 for http and 443 for
  // https. The whole host must match, not just its beginning. An address that cannot be parsed has
  // no origin, so it does not even match itself.
  EXPECT_TRUE(Http::sameOrigin("http://OA.example/x", "http://oa.example:80/y?z"));
  EXPECT_TRUE(Http::sameOrigin("https://oa/", "https://oa:443"));
  EXPECT_FALSE(Http::sameOrigin("http://oa/", "https://oa/"));
  EXPECT_FALSE(Http::sameOrigin("http://oa:8080/", "http://oa/"));
  EXPECT_FALSE(Http::sameOrigin("http://oa/", "http://oa.evil/"));
  EXPECT_FALSE(Http::sameOrigin("not a url", "not a url"));
}

// Asks for a stop through the inherited flag, from inside the report itself; the counter shows
// whether further reports follow.
class StopAtFirstReport : public Http::IProgressDelegate {
 public:
  void progress(int) override {
    ++calls;
    stop = true;
  }
  int calls = 0;
};

TEST(HttpProgress, AStopFromTheDelegateAbortsAtOnce) {
  OaSim::get().reset();
  const std::string path = testsupport::makeTempDir("dl") + "f.bin";
  // At 20 million bytes the transfer is still far from done at the first report, so the stop meets
  // it halfway.
  Http::HttpRequest request("GET", OaSim::get().url("/quorvel/im/down.php?size=20000000"));
  request.transferFile = true;
  request.filePath = text::utf8ToUtf16(path);
  StopAtFirstReport delegate;
  Http::HttpClient client;
  client.setProgressDelegate(&delegate);
  EXPECT_FALSE(client.execute(&request, nullptr));
  EXPECT_EQ(delegate.calls, 1);
  EXPECT_EQ(client.getError(), curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
  // The part that had already arrived must not stay under the target's name.
  EXPECT_FALSE(fs::exists(path));
}

TEST(HttpProgress, StoppingTheStreamFromAnotherThreadAborts) {
  OaSim::get().reset();
  const std::string dir = testsupport::makeTempDir("stop");
  const std::string big = dir + "big.bin";
  testsupport::writeFilledFile(big, 64, 'z');
  for (const bool upload : {true, false}) {
    // Upload and download each move 64 MiB (67108864 bytes). The delay between chunks keeps the
    // download running long enough for the other thread to step in.
    Http::HttpRequest request(upload ? "POST" : "GET",
                              upload ? OaSim::get().url("/quorvel/interface/interface.php?ACTION=set_upload")
                                     : OaSim::get().url("/quorvel/im/down.php?size=67108864&chunk_delay=0.01"));
    request.transferFile = true;
    request.filePath = text::utf8ToUtf16(upload ? big : dir + "down.bin");
    Http::HttpClient client;
    struct FirstReport : Http::IProgressDelegate {
      // Atomic because the reports set it while the stopper thread reads it.
      std::atomic<bool> seen{false};
      void progress(int percent) override {
        // Waiting for more than 0 percent means that data is already moving when the stop comes,
        // not just that the connection is being set up.
        if (percent > 0) seen = true;
      }
    } delegate;
    client.setProgressDelegate(&delegate);
    std::thread stopper([&] {
      while (!delegate.seen) std::this_thread::yield();
      client.stopStream();
    });
    EXPECT_FALSE(client.execute(&request, nullptr)) << upload;
    // The stopper uses the client and the delegate by reference, so it must have ended before they
    // go out of scope.
    stopper.join();
    EXPECT_FALSE(client.getError().empty());
  }
}

TEST(HttpDownload, AFullDiskFailsTheTransferAndKeepsTheOldFile) {
  OaSim::get().reset();
  const std::string path = testsupport::makeTempDir("full") + "f.bin";
  testsupport::writeFile(path, "old");
  // Going over the size limit raises this signal, which by default ends the process. Ignored, it
  // lets the write fail with an error that the client can report.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit is lowered. The hard one stays, so the old value can be set again without
  // special rights.
  rlimit limited = saved;
  limited.rlim_cur = 1 << 20;  // writes beyond 1 MiB fail as on a full disk
  setrlimit(RLIMIT_FSIZE, &limited);
  Http::HttpRequest request("GET", OaSim::get().url("/quorvel/im/down.php?size=4000000"));
  request.transferFile = true;
  request.filePath = text::utf8ToUtf16(path);
  Http::HttpClient client;
  const bool ok = client.execute(&request, nullptr);
  // The limit holds for the whole process, so it is lifted before the checks and whatever they
  // write.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(ok);
  EXPECT_EQ(client.getError(), curl_easy_strerror(CURLE_WRITE_ERROR));
  EXPECT_EQ(testsupport::readFile(path), "old");
}

// A download that would grow past its bound or eat into the disk's reserve
// stops with an error, and nothing of it stays: no file, no temporary.
TEST(HttpDownload, BoundsStopADownloadAndLeaveNothing) {
  OaSim::get().reset();
  const struct {
    const char* what;
    // Zero switches a bound off: the last row passes 300000 bytes with maxBytes 0. The size bound
    // itself is still allowed, so 300000 passes and 299999 fails.
    uint64_t maxBytes, keepFree;
    bool ok;
    std::string error;
  } cases[] = {
      {"exactly the bound", 300000, 0, true, ""},
      {"one byte over", 299999, 0, false, "file too large"},
      {"far over", 1000, 0, false, "file too large"},
      {"a reserve no disk has", 0, uint64_t{1} << 62, false, "too little free disk space"},
      {"a reserve the disk keeps", 0, 1, true, ""},
  };
  for (const auto& c : cases) {
    const std::string folder = testsupport::makeTempDir("bound");
    Http::HttpRequest request("GET", OaSim::get().url("/quorvel/im/down.php?size=300000"));
    request.transferFile = true;
    request.filePath = text::utf8ToUtf16(folder + "f.bin");
    request.maxFileBytes = c.maxBytes;
    request.keepFreeBytes = c.keepFree;
    Http::HttpClient client;
    EXPECT_EQ(client.execute(&request, nullptr), c.ok) << c.what;
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    // Counting the folder's entries finds a leftover under any name, not just the target's.
    EXPECT_EQ(files, c.ok ? 1u : 0u) << c.what;
    if (!c.ok) {
      EXPECT_EQ(client.getError(), c.error) << c.what;
    }
  }
}

// At exit a transfer waiting on a slow server ends at once, and later ones
// fail without a connection (in a child: the stop is for good).
TEST(HttpClosing, ARunningTransferStopsAndLaterOnesFail) {
  OaSim::get().reset();
  const std::string slow = OaSim::get().url("/quorvel/interface/interface.php?ACTION=echo&delay=120");
  // closeAll may run before or after the thread has started its transfer, and in both orders the
  // call must return false. The child exits with 0 only if that holds and a new client then fails
  // with the closing message. The reply is 120 seconds away and the default timeout is 1800, so
  // neither can be what ends the transfer early.
  EXPECT_EXIT(
      {
        Http::HttpClient client;
        Http::HttpRequest request("GET", slow);
        bool ok = true;
        std::thread transfer([&] { ok = client.execute(&request, nullptr); });
        Http::closeAll();
        transfer.join();
        Http::HttpClient later;
        Http::HttpRequest again("GET", slow);
        std::exit(!ok && !later.execute(&again, nullptr) && later.getError() == "the program is ending" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A test that stops at a failed assertion must not hand its session to the
// next test of the binary.
TEST(SimSession, GoesWithItsTestEvenAfterAFailedAssertion) {
  // The macro catches the fatal failure and expects it. FAIL returns from the block, which
  // destroys the session, and that alone must take the id away again.
  EXPECT_FATAL_FAILURE(
      {
        testsupport::SimSession session;
        session.use("left-behind");
        FAIL() << "stopped early";
      },
      "stopped early");
  EXPECT_NE(Http::currentOaSession().sessionId, "left-behind");
}

}  // namespace
