/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions: valid text survives the
 * round trip, and broken input on either side turns into U+FFFD instead of failing.
 */
#include <gtest/gtest.h>

#include "text/utf.h"

namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const std::string s = "a中文\xF0\x9F\x98\x80z";  // ASCII, CJK, emoji
  const std::u16string w = text::utf8ToUtf16(s);
  EXPECT_EQ(w, u"a中文\U0001F600z");
  EXPECT_EQ(w.size(), 6u);  // the emoji is two UTF-16 units
  EXPECT_EQ(text::utf16ToUtf8(w), s);
}

TEST(Utf, MalformedInputBecomesReplacement) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xE4\xB8", u"a\uFFFD\uFFFD"},        // truncated
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  // Every undecodable byte gives its own U+FFFD: the four bytes F4 90 80 80 give four, not one.
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_FALSE(text::isValidUtf8(c.in)) << c.in;
  }
  // EF BF BD is U+FFFD itself, so a replacement already in the text counts as valid.
  EXPECT_TRUE(text::isValidUtf8("ok 中 \xEF\xBF\xBD"));
}

TEST(Utf, LoneSurrogatesBecomeReplacement) {
  EXPECT_EQ(text::utf16ToUtf8(std::u16string{u'a', char16_t(0xD800)}), "a\xEF\xBF\xBD");
  EXPECT_EQ(text::utf16ToUtf8(std::u16string{char16_t(0xDC00), u'b'}), "\xEF\xBF\xBD" "b");
}

}  // namespace
