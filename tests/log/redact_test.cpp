/*
 * Pins the exact text qlog::redact returns for each form a secret can take in a log line, and the
 * key names qlog::isSecretKey accepts. Both sides of the rule are covered: secret values become
 * ***, while similar names and the surrounding text stay as they were.
 */
#include <gtest/gtest.h>

#include "log/log.h"

namespace {

// Where a value ends depends on its form. In a query it runs to the next &, so "a b#c" goes as a
// whole and a fragment after the last value goes with it; in a cookie it ends at the semicolon. A
// JSON number, object or array becomes one quoted "***", which keeps the line's structure. An
// empty value stays empty, and an XML element without a closing tag is masked to the end.
TEST(Redact, MasksSecretValuesInEveryForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"name=bob&pass=s3cr3t&x=1", "name=bob&pass=***&x=1"},
      {"password=a%20b", "password=***"},
      {"/login.php?USERNAME=u&PASSWORD=p", "/login.php?USERNAME=u&PASSWORD=***"},
      {"interface.php?ACTION=x&codeuid=abc#f", "interface.php?ACTION=x&codeuid=***"},
      {"Cookie: PHPSESSID=abc123; LANG_COOKIE=zh", "Cookie: PHPSESSID=***; LANG_COOKIE=zh"},
      {R"({"passWord" : "p\"w", "user":"bob"})", R"({"passWord" : "***", "user":"bob"})"},
      {R"({"session_id":12345,"uid":7})", R"({"session_id":"***","uid":7})"},
      {R"({"ukey":"K","verify_code_sms":"999"})", R"({"ukey":"***","verify_code_sms":"***"})"},
      {"verify_code_img=1234&pass0=x", "verify_code_img=***&pass0=***"},
      {"bypass=ok&passport=ok&verify_code_=x", "bypass=ok&passport=ok&verify_code_=x"},
      {"plain text with password mentioned", "plain text with password mentioned"},
      {"session_id=", "session_id="},
      // Spaced and colon forms, as a server's or a page's text writes them.
      {"password = x&y=1", "password = ***&y=1"},
      {"reason: password: hunter 2 # not a comment", "reason: password: ***"},
      {"pass=a b#c&next=1", "pass=***&next=1"},
      // Single quotes, nesting, arrays.
      {"{'password':'x','user':'bob'}", "{'password':'***','user':'bob'}"},
      {R"({"ukey":{"id":"K","pin":"1"},"u":2})", R"({"ukey":"***","u":2})"},
      {R"({"codeuid":["a","b"],"u":2})", R"({"codeuid":"***","u":2})"},
      {R"({"data":{"user":"bob","password":"pw"}})", R"({"data":{"user":"bob","password":"***"}})"},
      // JSON inside a JSON string, and a form value inside one.
      {R"({"data":"{"password":"pw"}"})", R"({"data":"{"password":"***"}"})"},
      {R"({"url":"a.php?codeuid=77&x=1"})", R"({"url":"a.php?codeuid=***&x=1"})"},
      // Escaped and percent-encoded key names.
      {R"({"password":"pw"})", R"({"password":"***"})"},
      {"pass%77ord=pw&x=1", "pass%77ord=***&x=1"},
      {"data=%7B%22password%22%3A%22pw%22%7D", "data=%7B%22password%22%3A%22***%22%7D"},
      {"q=%26codeuid%3D9%26x", "q=%26codeuid%3D***%26x"},
      // XML elements.
      {"<user>bob</user><password>pw 1</password><x/>", "<user>bob</user><password>***</password><x/>"},
      {"<PASS type=\"t\" ukey=\"K\">pw</PASS>", "<PASS type=\"t\" ukey=\"***\">***</PASS>"},
      {"<session_id>abc", "<session_id>***"},
      {"<password/><passwords>x</passwords>", "<password/><passwords>x</passwords>"},
  };
  for (const auto& c : cases) EXPECT_EQ(qlog::redact(c.in), c.out) << c.in;
}

// Case does not matter, but the whole name must match: "pass0" is secret and "passport" is not.
TEST(Redact, SecretKeys) {
  for (const char* k : {"pass", "PASSWORD", "passWord", "pass0", "session_id", "PHPSESSID", "ukey", "codeuid",
                        "verify_code_x"})
    EXPECT_TRUE(qlog::isSecretKey(k)) << k;
  // "verify_code_" is only a prefix and needs something after it to count, as "verify_code_x" has.
  for (const char* k : {"user", "passport", "verify_code_", "uid", ""}) EXPECT_FALSE(qlog::isSecretKey(k)) << k;
}

}  // namespace
