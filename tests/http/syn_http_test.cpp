/*
 * Checks the HTTP client classes against the simulated OA server: form posts with the session
 * cookie, how reply statuses turn into success or failure, and downloads to disk. The fixture
 * picks the session; a test then puts the wanted server behaviour into the query string and looks
 * at the return value, the output text or file, or the simulator's request log.
 */
#include "http/syn_http.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/oa_session.h"
#include "support/test_env.h"
#include "text/utf.h"

namespace {
using testsupport::OaSim;

class SynHttpTest : public testsupport::OaSimTest {
 protected:
  // The first test expects this id back from the simulator as the cookie PHPSESSID=S9.
  SynHttpTest() { session.use("S9"); }
};

TEST_F(SynHttpTest, PostsFieldsInUtf8AndKeepsTheFirstValue) {
  SynHttpText call(u"/quorvel/interface/interface.php?ACTION=echo&body=ok");
  call.AddParam(u"名字", u"张三");
  call.AddParam(u"名字", u"李四");
  call.AddParam(u"x", u"1");
  std::string reply;
  ASSERT_TRUE(call.GetHttpText(reply));
  EXPECT_EQ(reply, "ok");
  const Json::Value got = OaSim::get().requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["fields"]["名字"].asString(), "张三");
  EXPECT_EQ(got[0]["fields"]["x"].asString(), "1");
  EXPECT_EQ(got[0]["headers"]["Cookie"].asString(), "PHPSESSID=S9");
}

// Status 204 is where the two calls part: LinkHttp accepts it, GetHttpText does not.
TEST_F(SynHttpTest, StatusRules) {
  struct Case {
    const char* status;
    bool text;
    bool link;
  } cases[] = {{"200", true, true}, {"204", false, true}, {"404", false, false}, {"500", false, false}};
  for (const auto& c : cases) {
    const std::u16string path = u"/quorvel/interface/interface.php?ACTION=echo&status=" + text::utf8ToUtf16(c.status);
    // A marker value, which shows that a failed GetHttpText leaves the caller's string as it was.
    std::string reply = "unchanged";
    SynHttpText call(path);
    EXPECT_EQ(call.GetHttpText(reply), c.text) << c.status;
    if (!c.text) {
      EXPECT_EQ(reply, "unchanged");
    }
    EXPECT_EQ(SynHttpText(path).LinkHttp(), c.link) << c.status;
  }
  SynHttpText failing(u"/quorvel/interface/interface.php?ACTION=echo&status=500");
  EXPECT_FALSE(failing.LinkHttp());
  EXPECT_EQ(failing.GetLastError(), u"HTTP response code said error");
}

TEST_F(SynHttpTest, DownloadsOnlyApplicationReplies) {
  const std::string dir = testsupport::makeTempDir("syn");
  // The bound is inclusive: 1234 bytes pass with a bound of 1234, while 1235 fail below.
  EXPECT_TRUE(
      SynHttpFile(u"/quorvel/im/down.php?size=1234", text::utf8ToUtf16(dir + "a.zip"), 1234).DownloadHttpFile());
  EXPECT_EQ(std::filesystem::file_size(dir + "a.zip"), 1234u);
  EXPECT_FALSE(SynHttpFile(u"/quorvel/im/down.php?size=10&type=text/html", text::utf8ToUtf16(dir + "b.zip"), 0)
                   .DownloadHttpFile());
  EXPECT_FALSE(std::filesystem::exists(dir + "b.zip"));
  // Beyond its bound a download fails and leaves nothing.
  EXPECT_FALSE(
      SynHttpFile(u"/quorvel/im/down.php?size=1235", text::utf8ToUtf16(dir + "c.zip"), 1234).DownloadHttpFile());
  EXPECT_FALSE(std::filesystem::exists(dir + "c.zip"));
}

}  // namespace
