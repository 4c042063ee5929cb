/*
 * Pins the conversions between UTF-8, UTF-16 and GB18030 to exact bytes, then checks the rules
 * they share: text ends at the first zero unit, malformed input is replaced, and a code page that
 * is not supported gives an empty result.
 */
#include <gtest/gtest.h>

#include "util/charset.h"

namespace {

using namespace std::string_literals;

TEST(Charset, Gb18030GoldenBytes) {
  struct Case {
    std::u16string wide;
    std::string gb;
  } cases[] = {
      {u"中", "\xD6\xD0"},
      {u"a中文", "a\xD6\xD0\xCE\xC4"},
      {u"\u0080", "\x81\x30\x81\x30"},               // four bytes, inside the BMP
      {u"\U00010000", "\x90\x30\x81\x30"},           // four bytes, a surrogate pair
      {u"\U0001F600", "\x94\x39\xFC\x36"},           // an emoji
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::wideToGb(c.wide), c.gb);
    EXPECT_EQ(util::gbToWide(c.gb), c.wide);
  }
  EXPECT_EQ(util::utf8ToGb("中\xF0\x9F\x98\x80"), "\xD6\xD0\x94\x39\xFC\x36");
  EXPECT_EQ(util::gbToUtf8("\xD6\xD0\x94\x39\xFC\x36"), "中\xF0\x9F\x98\x80");
}

TEST(Charset, EmojiCountsAsTwoUnits) {
  // A code point above U+FFFF takes a surrogate pair, so these four bytes become two units.
  EXPECT_EQ(util::utf8ToWide("\xF0\x9F\x98\x80").size(), 2u);
  EXPECT_EQ(util::wideToUtf8(u"\U0001F600x"), "\xF0\x9F\x98\x80x");
}

TEST(Charset, TextEndsAtFirstNul) {
  // The s suffix keeps the embedded zero and what follows it in the string; a plain literal would
  // already end there.
  EXPECT_EQ(util::utf8ToWide("ab\0cd"s), u"ab");
  EXPECT_EQ(util::wideToUtf8(u"ab\0cd"s), "ab");
  EXPECT_EQ(util::gbToWide("\xD6\xD0\0\xD6\xD0"s), u"中");
  EXPECT_EQ(util::wideToGb(u"中\0中"s), "\xD6\xD0");
  EXPECT_EQ(util::utf8ToWide("\0abc"s), u"");
}

TEST(Charset, MalformedInputIsReplacedNotRefused) {
  EXPECT_EQ(util::utf8ToWide("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(util::gbToWide("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(util::gbToWide("a\x81"), u"a\uFFFD");  // cut off after a lead byte
  // A lone surrogate becomes one question mark in GB output, but U+FFFD in UTF-8.
  EXPECT_EQ(util::wideToGb(std::u16string{u'a', char16_t(0xD800), u'b'}), "a?b");
  EXPECT_EQ(util::wideToGb(std::u16string{u'a', char16_t(0xDBFF)}), "a?");
  EXPECT_EQ(util::wideToUtf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
}

TEST(Charset, EmptyAndUnknownCodePage) {
  EXPECT_EQ(util::utf8ToWide(""), u"");
  EXPECT_EQ(util::gbToUtf8(""), "");
  EXPECT_EQ(util::utf8ToGb(""), "");
  EXPECT_EQ(util::multiByteToWide("abc", 1252), u"");
  EXPECT_EQ(util::wideToMultiByte(u"abc", 936), "");
  EXPECT_EQ(util::multiByteToWide("\xD6\xD0", util::kCodePageGb18030), u"中");
}

TEST(Charset, PathsStayUtf8) {
  const std::string path = "/home/用户/文件 1.txt";
  EXPECT_EQ(util::pathToWide(path), u"/home/用户/文件 1.txt");
  EXPECT_EQ(util::wideToPath(util::pathToWide(path)), path);
}

TEST(Charset, LongMixedTextRoundTrips) {
  std::u16string wide;
  // One round is 15 bytes in GB18030 and 18 in UTF-8, with characters of several lengths, so
  // multi-byte sequences fall at shifting offsets.
  for (int i = 0; i < 5000; ++i) wide += u"中文 text\U0001F600，";
  EXPECT_EQ(util::gbToWide(util::wideToGb(wide)), wide);
  EXPECT_EQ(util::utf8ToWide(util::wideToUtf8(wide)), wide);
}

}  // namespace
