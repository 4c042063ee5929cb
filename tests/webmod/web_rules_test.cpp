// Where OA addresses open and what a companion start carries, as text rules;
// the single-sign-on link against the simulated OA server's own decoder.
#include <gtest/gtest.h>
#include <json/json.h>

#include "support/oa_sim.h"
#include "webmod/web_rules.h"

namespace {

using webmod::CompanionPlan;

TEST(WebRules, ForeignAddressesAreWebLinksOfAnotherOrigin) {
  const std::string server = "http://oa.test:8080";
  const struct {
    const char* url;
    bool foreign;
  } cases[] = {
      {"https://other.example/x", true},
      {"http://other.example/", true},
      {"ftp://files.example/a.zip", true},
      {"http://other.example/?back=http://oa.test:8080/x", true},  // the address in the query is not the origin
      {"http://oa.test:8080@other.example/", true},
      {"http://oa.test:8080.other.example/", true},
      {"https://oa.test:8080/x", true},  // another scheme is another origin
      {"http://oa.test:8081/x", true},
      {"http://oa.test:8080/general/x.php", false},
      {"http://OA.test:8080/general/x.php", false},
      {"/general/task_center/index.php", false},
      {"HTTPS://other.example/", false},  // the prefixes are compared as written
      {"mailto:a@b.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(webmod::isForeignUrl(c.url, server), c.foreign) << c.url;
}

TEST(WebRules, SingleSignOnJsonIsStyledInNameOrder) {
  EXPECT_EQ(webmod::ssoLinkJson(1001, "b-7", "/general/x.php?a=1 b"),
            "{\n   \"browser_use_id\" : \"b-7\",\n   \"uid\" : 1001,\n   \"url\" : \"/general/x.php?a=1 b\"\n}\n");
  EXPECT_EQ(webmod::ssoLink("http://oa.test", "", 1, "", "/x"), "");  // no key, no link
}

TEST(WebRules, TheServerDecodesTheSingleSignOnLinkToTheSameJson) {
  auto& sim = testsupport::OaSim::get();
  sim.reset();
  const std::string key = "6f1d2c8e4a9b7305d1e6c2f8a4b09e37";
  const std::string url = "/general/oa_sms.php?use_default_browser=1&名=值";
  const std::string link = webmod::ssoLink(sim.url(""), key, 4294967295u, "x y", url);
  ASSERT_EQ(link.rfind(sim.url("/quorvel/interface/goto.php?code="), 0), 0u) << link;
  long status = 0;
  (void)testsupport::plainRequest(link, {}, &status);
  Json::Value decoded;
  std::istringstream(testsupport::plainRequest(sim.url("/__sso"))) >> decoded;
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].asString(), webmod::ssoLinkJson(4294967295u, "x y", url));
  // A link made with another key is refused.
  (void)testsupport::plainRequest(webmod::ssoLink(sim.url(""), "00000000000000000000000000000000", 1, "", "/x"), {}, &status);
  EXPECT_EQ(status, 403);
}

TEST(WebRules, UrlListTakesTrimmedLinesWholeAndSkipsItsHeader) {
  const auto list = webmod::parseUrlConfig("[ie-stand]\r\n/module/OC/\r\n   /general/iepage.php   \r\nkey=value\r\n\r\n  \r\n");
  EXPECT_EQ(list, (std::set<std::string>{"/module/OC/", "/general/iepage.php", "key=value"}));
  EXPECT_TRUE(webmod::parseUrlConfig("").empty());
}

TEST(WebRules, OriginIsEverythingBeforeThePathAfterTheScheme) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://10.0.0.1:8080/general/x.php", "http://10.0.0.1:8080"},
      {"https://oa.example/", "https://oa.example"},
      {"https://oa.example", ""},  // no path: no origin
      {"/general/x.php", ""},
      {"//host/x", "//host"},
  };
  for (const auto& c : cases) EXPECT_EQ(webmod::getUrlOrigin(c.url), c.origin) << c.url;
}

TEST(WebRules, CompanionPlans) {
  const std::string server = "http://10.0.0.1:8080";
  const std::map<std::string, std::string> cookies{{"a", "1"}, {"b", "2"}};
  const struct {
    const char* url;
    bool withCookies;
    CompanionPlan plan;
  } cases[] = {
      {"/general/x.php", true,
       {"quorvelIE", "http://10.0.0.1:8080/general/x.php",
        {{"OA_PHP_SESSION", "S1"}, {"OA_PHP_COOKIES", ""}, {"OA_PHP_ADDR", "http://10.0.0.1:8080"}}}},
      {"http://10.0.0.1:8080/module/OC/doc.php", true,
       {"quorvelNtko", "http://10.0.0.1:8080/module/OC/doc.php",
        {{"OA_PHP_SESSION", "S1"}, {"OA_PHP_COOKIES", ""}, {"OA_PHP_ADDR", "http://10.0.0.1:8080"}}}},
      {"HTTP://10.0.0.1:8080/x.php", true,
       {"quorvelIE", "HTTP://10.0.0.1:8080/x.php",
        {{"OA_PHP_SESSION", "S1"}, {"OA_PHP_COOKIES", ""}, {"OA_PHP_ADDR", "HTTP://10.0.0.1:8080"}}}},
      // Another service of the OA host (another port) never gets the session.
      {"http://10.0.0.1:9090/x.php", true,
       {"quorvelIE", "http://10.0.0.1:9090/x.php",
        {{"OA_PHP_SESSION", ""}, {"OA_PHP_COOKIES", "a=1;b=2;"}, {"OA_PHP_ADDR", "http://10.0.0.1:9090"}}}},
      // A host that only begins like the server's is another server.
      {"http://10.0.0.11:8080/x.php", false,
       {"quorvelIE", "http://10.0.0.11:8080/x.php",
        {{"OA_PHP_SESSION", ""}, {"OA_PHP_COOKIES", ""}, {"OA_PHP_ADDR", "http://10.0.0.11:8080"}}}},
      // Blanks are encoded, never cut.
      {"http://other.example/a b.php?q=x y", false,
       {"quorvelIE", "http://other.example/a%20b.php?q=x%20y",
        {{"OA_PHP_SESSION", ""}, {"OA_PHP_COOKIES", ""}, {"OA_PHP_ADDR", "http://other.example"}}}},
  };
  for (const auto& c : cases) {
    const CompanionPlan plan =
        webmod::planCompanion(c.url, server, "S1", c.withCookies ? cookies : std::map<std::string, std::string>{});
    EXPECT_EQ(plan.program, c.plan.program) << c.url;
    EXPECT_EQ(plan.url, c.plan.url) << c.url;
    EXPECT_EQ(plan.env, c.plan.env) << c.url;
  }
}

TEST(WebRules, PageCommandSizesAddTheFrame) {
  using Size = std::optional<std::pair<int, int>>;
  const struct {
    const char* width;
    const char* height;
    Size size;
  } cases[] = {
      {"800", "600", std::pair{850, 660}}, {"800", "", std::pair{850, 60}}, {"", "", std::pair{50, 60}},
      {"80x", "1", std::nullopt},          {"-5", "1", std::nullopt},       {"99999", "1", std::nullopt},
      {" 800", "600", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(webmod::pageCommandSize(c.width, c.height), c.size) << c.width << "x" << c.height;
}

TEST(WebRules, BlanksAndNonAsciiBytesAreEncodedOthersStay) {
  EXPECT_EQ(webmod::encodeUrlBlanks("http://a/b c?d=é&e=%20"), "http://a/b%20c?d=%C3%A9&e=%20");
  EXPECT_EQ(webmod::encodeUrlBlanks("http://a/b"), "http://a/b");
}

}  // namespace
