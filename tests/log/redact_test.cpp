#include <gtest/gtest.h>

#include "log/log.h"

namespace {

TEST(Redact, MasksSecretValuesInEveryForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"name=bob&pass=s3cr3t&x=1", "name=bob&pass=***&x=1"},
      {"password=a%20b", "password=***"},
      {"/login.php?USERNAME=u&PASSWORD=p", "/login.php?USERNAME=u&PASSWORD=***"},
      {"interface.php?ACTION=x&codeuid=abc#f", "interface.php?ACTION=x&codeuid=***#f"},
      {"Cookie: PHPSESSID=abc123; LANG_COOKIE=zh", "Cookie: PHPSESSID=***; LANG_COOKIE=zh"},
      {R"({"passWord" : "p\"w", "user":"bob"})", R"({"passWord" : "***", "user":"bob"})"},
      {R"({"session_id":12345,"uid":7})", R"({"session_id":"***","uid":7})"},
      {R"({"ukey":"K","verify_code_sms":"999"})", R"({"ukey":"***","verify_code_sms":"***"})"},
      {"verify_code_img=1234&pass0=x", "verify_code_img=***&pass0=***"},
      {"bypass=ok&passport=ok&verify_code_=x", "bypass=ok&passport=ok&verify_code_=x"},
      {"plain text with password mentioned", "plain text with password mentioned"},
      {"session_id=", "session_id="},
  };
  for (const auto& c : cases) EXPECT_EQ(qlog::redact(c.in), c.out) << c.in;
}

TEST(Redact, SecretKeys) {
  for (const char* k : {"pass", "PASSWORD", "passWord", "pass0", "session_id", "PHPSESSID", "ukey", "codeuid",
                        "verify_code_x"})
    EXPECT_TRUE(qlog::isSecretKey(k)) << k;
  for (const char* k : {"user", "passport", "verify_code_", "uid", ""}) EXPECT_FALSE(qlog::isSecretKey(k)) << k;
}

}  // namespace
