/*
 * Checks Base64, MD5, formatting, the byte buffer and the Authcode encoder. AuthcodeEncode chooses
 * its own salt, so its output is checked by shape and by a separate Python decoder run as a child
 * process, while AuthcodeEncodeWith takes salt and time as arguments and can be held to a fixed
 * text. The decoder answers in hex, and the expected text is put through hex to compare.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>

#include "support/test_env.h"
#include "util/codec.h"

namespace {

using namespace std::string_literals;

TEST(Base64, EncodeGroups) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"},
      {"\xFF\xFE\xFD\x00\x01"s, "//79AAE="}, {"中文", "5Lit5paH"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
  // These two bytes reach both special characters of the alphabet: the first six bits are 62, the
  // next six 63.
  const unsigned char raw[] = {0xFB, 0xFF};
  EXPECT_EQ(Base64Encode(raw, sizeof raw), "+/8=");
}

TEST(Base64, DecodeStopsAtForeignCharacter) {
  EXPECT_EQ(Base64Decode("TWFu!TWFu"), "Man");
  EXPECT_EQ(Base64Decode("T"), "");
  // Padding ends the text as well, so the second group is not read.
  EXPECT_EQ(Base64Decode("TWE=TWFu"), "Ma");
  EXPECT_EQ(Base64Decode("TWFuTQ"), "ManM");     // unpadded tail
  EXPECT_EQ(Base64Decode("TWFuT"), "Man");       // one left-over character gives nothing
  EXPECT_EQ(Base64Decode("TW Fu"), "M");         // a blank is foreign too
}

TEST(Md5, StandardDigests) {
  const CMD5 md5;
  EXPECT_EQ(md5.Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5.Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5.Md5Hex("中文"), "a7bac2239fcdcb3a067903d8077c4a07");
  unsigned char out[16] = {};
  ASSERT_TRUE(md5.digest("abc", 3, out));
  EXPECT_EQ(HexLower(out), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FormatString, Formats) {
  EXPECT_EQ(FormatString("%010d|%s|%u", 0, "中", 7u), "0000000000|中|7");
  EXPECT_EQ(FormatString("%s", ""), "");
  EXPECT_EQ(FormatString(std::string(5000, 'x').c_str()).size(), 5000u);
}

TEST(ByteBuffer, Assign) {
  ByteBuffer buf;
  EXPECT_FALSE(buf.assign("abc", 0));
  EXPECT_EQ(buf.data(), nullptr);
  ASSERT_TRUE(buf.assign("abc", 3));
  EXPECT_EQ(buf.size(), 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buf.data()), "abc");  // zero byte behind the data
  // A null source still sets the size, and the first byte reads zero instead of the "a" left from
  // before.
  ASSERT_TRUE(buf.assign(nullptr, 2));
  EXPECT_EQ(buf.size(), 2u);
  EXPECT_EQ(buf.data()[0], 0);
}

// Runs the independent decoder; its answer is the hex of the decoded bytes,
// empty when the text does not decode.
std::string pythonDecode(const std::string& key, const std::string& encoded, long now) {
  // Key and text stand in single quotes for the shell, so neither may contain one; the blank in
  // "another key" needs the quotes.
  const std::string cmd = "/usr/bin/python3 '" + testsupport::sourceDir() + "tests/util/authcode_decode.py' '" + key +
                          "' '" + encoded + "' " + std::to_string(now);
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buf[256];
  while (const size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  // unsigned char keeps bytes from 0x80 up from being sign-extended, which would print as ffffff..
  // and be cut to "ff" by the small buffer.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
const std::string kJson = R"({"bit":64,"os":"Debian 12"})";

// The salt a1b2 stands unencoded as the first four characters of the result.
TEST(Authcode, FixedVector) {
  // Also what the independent encoder in authcode_decode.py gives.
  EXPECT_EQ(AuthcodeEncodeWith(kJson, kKey, 0, "a1b2", 1700000000),
            "a1b2dDBu0UmWTZxHyfIuffNcmKr9RzuRy+z/a7EuTB4DshTUt3Mn0yy7BDBkrwgs/KqeVxs1T4Y");
}

TEST(Authcode, ShapeForEveryLength) {
  const std::regex shape("[0-9a-f]{4}[A-Za-z0-9+/]*");
  for (size_t n = 0; n < 8; ++n) {
    const std::string text(n, 'x');
    const std::string out = AuthcodeEncode(text, kKey, 0);
    EXPECT_TRUE(std::regex_match(out, shape)) << out;
    // The division rounds up: for n = 0, 26 bytes give (104 + 2) / 3 = 35 characters, 39 with the
    // salt.
    EXPECT_EQ(out.size(), 4 + ((26 + n) * 4 + 2) / 3) << n;  // unpadded Base64 of 26 + n bytes
  }
}

TEST(Authcode, IndependentDecoderReadsIt) {
  const long now = static_cast<long>(std::time(nullptr));
  for (const std::string& text : {kJson, std::string("中文 & ünïcode"), std::string()}) {
    // An expiry of 0 sets no limit, so the text decodes at the current time.
    const std::string encoded = AuthcodeEncode(text, kKey, 0);
    EXPECT_EQ(pythonDecode(kKey, encoded, now), hex(text)) << encoded;
    EXPECT_EQ(pythonDecode("another key", encoded, now), "");
  }
  // With an expiry the block carries now + expiry: valid before, refused after.
  const std::string expiring = AuthcodeEncodeWith(kJson, kKey, 60, "0f0f", 1700000000);
  EXPECT_EQ(pythonDecode(kKey, expiring, 1700000059), hex(kJson));
  // The limit itself is already too late: 1700000000 + 60 is the first second refused.
  EXPECT_EQ(pythonDecode(kKey, expiring, 1700000060), "");
  // Past 2038-01-19 the expiry still counts forward: a 32-bit time would wrap negative.
  const std::string late = AuthcodeEncodeWith(kJson, kKey, 60, "0f0f", 2147483600);
  // 2147483600 + 60 = 2147483660 lies beyond 2147483647, the largest signed 32-bit value.
  EXPECT_EQ(pythonDecode(kKey, late, 2147483659), hex(kJson));
  EXPECT_EQ(pythonDecode(kKey, late, 2147483660), "");
}

TEST(Authcode, SaltVariesAndEmptyKeyIsRefused) {
  EXPECT_EQ(AuthcodeEncode("x", "", 0), "");
  const std::string a = AuthcodeEncodeWith("x", kKey, 0, "0001", 0);
  const std::string b = AuthcodeEncodeWith("x", kKey, 0, "0002", 0);
  // The salts differ by construction, so only the part behind them shows that the salt changes the
  // encoded body too.
  EXPECT_NE(a.substr(4), b.substr(4));
}

}  // namespace
