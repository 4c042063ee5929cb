/*
 * Pins the edge cases of the string helpers: splitting, number parsing, replacing, cutting out
 * text between markers, trimming and matching. The tests share no state, so each can run alone.
 * Narrow and UTF-16 variants are checked side by side where their rules could drift apart, with
 * empty input and empty patterns as the usual corner cases.
 */
#include <gtest/gtest.h>

#include "util/strings.h"

namespace {

using Strings = std::vector<std::string>;
using WStrings = std::vector<std::u16string>;

// Empty pieces at the front and in the middle are kept, but one after the last separator is
// dropped: "a,b," gives two pieces, ",a" also gives two.
TEST(Strings, SplitString) {
  struct Case {
    std::string text, sep;
    Strings out;
  } cases[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {"a,b,", ",", {"a", "b"}},
      {",a", ",", {"", "a"}},
      {"", ",", {}},
      {"a--b--", "--", {"a", "b"}},
      {"abc", ",", {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(util::splitString(c.text, c.sep), c.out) << c.text;
}

TEST(Strings, SplitTrim) {
  EXPECT_EQ(util::splitTrim(" a , b ,, c", ','), (Strings{"a", "b", "c"}));
  EXPECT_EQ(util::splitTrim("  ,  , ", ','), Strings{});
  EXPECT_EQ(util::splitTrim("", ','), Strings{});
  EXPECT_EQ(util::splitTrim("\ta ", ','), Strings{"\ta"});  // only blanks are trimmed
}

TEST(Strings, SplitToUInts) {
  // Zeros and empty pieces are left out, while duplicates and their order stay.
  EXPECT_EQ(util::splitToUInts("3,0,5,,3", ","), (std::vector<std::uint32_t>{3, 5, 3}));
  // Leading digits are enough, so " 7x" gives 7. Pieces without digits, negative ones and those
  // above 32 bits are dropped, not clamped.
  EXPECT_EQ(util::splitToUInts(" 7x,abc,-1,4294967295,4294967296", ","),
            (std::vector<std::uint32_t>{7, 4294967295u}));
}

TEST(Strings, SplitW) {
  EXPECT_EQ(util::splitW(u"a,,b", u',', true), (WStrings{u"a", u"b"}));
  EXPECT_EQ(util::splitW(u"a,,b", u',', false), (WStrings{u"a", u"", u"b"}));
  EXPECT_EQ(util::splitW(u"a,", u',', false), (WStrings{u"a"}));
  EXPECT_EQ(util::splitW(u",a", u',', false), (WStrings{u"", u"a"}));
  EXPECT_EQ(util::splitW(u"", u',', false), WStrings{});
}

// The two functions disagree on purpose: isNumber accepts a sign, fraction or exponent, while
// toUInt64 reads only the whole digits, so "1e3" is a number with value 1. "-1" wraps to the
// largest 64-bit value, and text that is no number gives 0.
TEST(Strings, IsNumberAndToUInt64) {
  struct Case {
    std::string text;
    bool number;
    std::uint64_t value;
  } cases[] = {
      {"15", true, 15},          {" 15 ", true, 15},       {"12.7", true, 12},
      {"-1", true, 18446744073709551615u},                 {"1e3", true, 1},
      {"", false, 0},            {"12a", false, 0},        {"1 2", false, 0},
      {"abc", false, 0},         {"   ", false, 0},        {".5", true, 0},
      {"18446744073709551615", true, 18446744073709551615u},
      {"18446744073709551616", true, 0},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::isNumber(c.text), c.number) << c.text;
    EXPECT_EQ(util::toUInt64(c.text), c.value) << c.text;
  }
  EXPECT_TRUE(util::isNumberW(u" -2.5e2 "));
  EXPECT_FALSE(util::isNumberW(u"１２"));  // full-width digits are not digits here
}

TEST(Strings, ReplaceAll) {
  std::string s = "aaa";
  // The inserted text is not searched again; otherwise a replacement that contains the pattern
  // would never finish.
  util::replaceAll("a", "aa", s);
  EXPECT_EQ(s, "aaaaaa");
  s = "abc";
  util::replaceAll("", "x", s);
  EXPECT_EQ(s, "abc");
  std::u16string w = u"中a中";
  util::replaceAllW(u"中", u"文字", w);
  EXPECT_EQ(w, u"文字a文字");
}

TEST(Strings, ReplaceBetweenW) {
  std::u16string w = u"x<a>1</a>y<a>2</a>z";
  util::replaceBetweenW(u"#", u"<a>", u"</a>", w);
  EXPECT_EQ(w, u"x#y#z");
  // The first start marker has no end after it: nothing changes, not even a later pair.
  w = u"</a>x<a>1";
  util::replaceBetweenW(u"#", u"<a>", u"</a>", w);
  EXPECT_EQ(w, u"</a>x<a>1");
  // The first start marker pairs with the first end marker after it, so the inner start marker
  // goes away with the text.
  w = u"<a>1<a>2</a>";
  util::replaceBetweenW(u"", u"<a>", u"</a>", w);
  EXPECT_EQ(w, u"");
}

TEST(Strings, GetBetween) {
  EXPECT_EQ(util::getBetween("k=[v] [w]", "[", "]"), "v");
  EXPECT_EQ(util::getBetween("k=[v", "[", "]"), "");
  // An end marker counts only when it follows the start marker.
  EXPECT_EQ(util::getBetween("]k[", "[", "]"), "");
  // The last argument decides whether the markers stay in the result.
  EXPECT_EQ(util::getBetweenW(u"x<img src=1>y", u"<img", u">", false), u" src=1");
  EXPECT_EQ(util::getBetweenW(u"x<img src=1>y", u"<img", u">", true), u"<img src=1>");
  EXPECT_EQ(util::getBetweenW(u"x<img", u"<img", u">", true), u"");
}

TEST(Strings, SmallOnes) {
  std::string s = "  \ta b  ";
  util::trim(s);
  EXPECT_EQ(s, "\ta b");
  s = "   ";
  util::trim(s);
  EXPECT_EQ(s, "");
  s = "a=b=c";
  util::removeChar(s, '=');
  EXPECT_EQ(s, "abc");
  EXPECT_TRUE(util::startsWith("abc", ""));
  EXPECT_TRUE(util::startsWith("abc", "ab"));
  EXPECT_FALSE(util::startsWith("ab", "abc"));
  // Only ASCII letters change case; the bytes of other characters stay as they are.
  EXPECT_EQ(util::toUpper("aZ中é1"), "AZ中é1");
  EXPECT_EQ(util::toLower("AZ中É1"), "az中É1");
}

TEST(Strings, ContainsAny) {
  EXPECT_TRUE(util::containsAny({"", "x"}, "abc"));  // an empty pattern matches everything
  EXPECT_TRUE(util::containsAny({"zz", "/oa/"}, "http://h/oa/p"));
  EXPECT_FALSE(util::containsAny({"OA"}, "http://h/oa/p"));
  EXPECT_FALSE(util::containsAny({}, "abc"));
}

}  // namespace
