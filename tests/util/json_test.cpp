/*
 * Pins the JSON layer: the exact bytes of the compact and styled writers, what the parser accepts,
 * and how the getters convert between kinds. The writers are held to fixed strings and, over
 * random ASCII documents, to jsoncpp's own writers. The functions that put styled text together
 * piece by piece are then compared with jsonToStyledString on the same data, so a change of layout
 * has to be made in both. The getter tests expect a zero, empty or false result for a missing
 * member, not an exception.
 */
#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <random>

#include "util/charset.h"
#include "util/json.h"
#include "util/page_reply.h"

namespace {

Json::Value parsed(const std::string& text) {
  TJson j;
  // The ASSERT macros need a function returning void, so a failed parse is only recorded here and
  // the caller carries on with whatever value is left.
  EXPECT_TRUE(j.parse(text)) << text;
  return j.value;
}

// Replies are styled text with sorted keys, three blanks for each level and a closing line break;
// status is 0 with a message and 1 with data.
TEST(PageReply, GoldenBytes) {
  EXPECT_EQ(util::jsonStatusMsg("中"), "{\n   \"msg\" : \"中\",\n   \"status\" : 0\n}\n");
  EXPECT_EQ(util::jsonStatusMsg(""), "{\n   \"msg\" : \"\",\n   \"status\" : 0\n}\n");
  EXPECT_EQ(util::jsonStatusData(Json::Value()), "{\n   \"data\" : null,\n   \"status\" : 1\n}\n");
  // A default Json::Value is null, so an empty object has to be made explicitly to come out as {}.
  EXPECT_EQ(util::jsonStatusData(makeEmptyJsonObject()), "{\n   \"data\" : {},\n   \"status\" : 1\n}\n");
  EXPECT_EQ(util::jsonStatusData(parsed(R"({"list":[1,2],"o":{"k":"v"}})")),
            "{\n   \"data\" : {\n      \"list\" : [ 1, 2 ],\n      \"o\" : {\n         \"k\" : \"v\"\n      }\n"
            "   },\n   \"status\" : 1\n}\n");
  EXPECT_EQ(TJson(parsed("[true]")).toStatusData(), "{\n   \"data\" : [ true ],\n   \"status\" : 1\n}\n");
}

TEST(JsonWriter, CompactGolden) {
  EXPECT_EQ(util::jsonToString(parsed(R"({"b":1,"a":"x"})")), R"({"a":"x","b":1})");
  EXPECT_EQ(util::jsonToString(Json::Value()), "null");
  EXPECT_EQ(util::jsonToString(parsed(R"([{}, [], "中\n", -3, 1.5, false])")), "[{},[],\"中\\n\",-3,1.5,false]");
}

TEST(JsonWriter, StringsKeepUtf8AndEscapeControls) {
  Json::Value v(Json::objectValue);
  v["k"] = "中\xF0\x9F\x98\x80 \"\\/\b\f\n\r\t\x01\x1f\x7f";
  v["z"] = std::string("a\0b", 3);
  EXPECT_EQ(util::jsonToString(v),
            "{\"k\":\"中\xF0\x9F\x98\x80 \\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\",\"z\":\"a\\u0000b\"}");
  TJson back;
  ASSERT_TRUE(back.parse(util::jsonToStyledString(v)));
  EXPECT_EQ(back.value, v);
}

TEST(JsonWriter, KeysInByteOrder) {
  // The order compares bytes as unsigned: the empty key first, "B" (0x42) before "a" (0x61), "a"
  // before "aa", and the Chinese key last, as its first byte is 0xE4.
  const Json::Value v = parsed(R"({"b":1,"B":2,"中":3,"a":4,"aa":5,"":6})");
  EXPECT_EQ(util::jsonToString(v), R"({"":6,"B":2,"a":4,"aa":5,"b":1,"中":3})");
}

// A random document of ASCII texts: jsoncpp's own writers must agree byte for
// byte with ours there, since they differ only in how they write non-ASCII.
Json::Value randomValue(std::mt19937& rng, int depth) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto text = [&](int maxLen) {
    static const char kChars[] = "abc xyz\"\\/\t\n\x01\x1f\x7f{}[],:0";
    std::string s;
    // The - 1 leaves out the literal's closing zero, so no text holds a zero byte.
    for (int i = pick(maxLen); i > 0; --i) s += kChars[pick(sizeof kChars - 1)];
    return s;
  };
  // Beyond depth 4 only cases 0 to 5 can be drawn; these are scalars, which ends the recursion.
  // Cases 6 and 7 both make arrays, so arrays come up more often than objects.
  switch (depth > 4 ? pick(6) : pick(9)) {
    case 0: return Json::Value();
    case 1: return Json::Value(pick(2) == 0);
    // The generator gives 0 to 4294967295, so the shift covers the whole signed 32-bit range: 0
    // becomes -2147483648.
    case 2: return Json::Value(static_cast<Json::Int64>(rng()) - Json::Int64{1} * 2147483648);
    // Shifting by 20 bits gives values of up to 52 bits, well past the 32-bit range.
    case 3: return Json::Value(static_cast<Json::UInt64>(rng()) << 20);
    case 4: return Json::Value(static_cast<double>(static_cast<int>(rng())) / 977.0);
    // One text in four may run to 59 characters, the others to 7, so that arrays of texts fall on
    // both sides of the margin.
    case 5: return Json::Value(text(pick(4) == 0 ? 60 : 8));
    case 6:
    case 7: {
      Json::Value a(Json::arrayValue);
      for (int i = pick(4) == 0 ? pick(30) : pick(5); i > 0; --i) a.append(randomValue(rng, depth + 1));
      return a;
    }
    default: {
      Json::Value o(Json::objectValue);
      // Short keys can repeat, in which case the later value replaces the earlier one.
      for (int i = pick(6); i > 0; --i) o[text(6)] = randomValue(rng, depth + 1);
      return o;
    }
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(JsonWriter, MatchesJsoncppLayoutOnAsciiDocuments) {
  // The fixed seed gives the same documents on each run, so a failure can be repeated.
  std::mt19937 rng(20240902);
  Json::StyledWriter styled;
  Json::FastWriter fast;
  // FastWriter ends its text with a line break by default, and jsonToString writes none.
  fast.omitEndingLineFeed();
  for (int i = 0; i < 2000; ++i) {
    const Json::Value v = randomValue(rng, 0);
    ASSERT_EQ(util::jsonToStyledString(v), styled.write(v)) << fast.write(v);
    ASSERT_EQ(util::jsonToString(v), fast.write(v));
  }
}
#pragma GCC diagnostic pop

TEST(JsonWriter, ShortArraysStayOnOneLine) {
  Json::Value a(Json::arrayValue);
  // On one line, 23 one-digit items take 4 bytes for the brackets and their blanks, 22 * 2 for the
  // separators and 23 for the digits: 71. A 24th item brings this to 4 + 46 + 24 = 74, the margin,
  // where the layout changes.
  for (int i = 0; i < 23; ++i) a.append(i % 10);
  // The first line break is also the last byte, so the whole array is on one line.
  EXPECT_EQ(util::jsonToStyledString(a).find('\n'), util::jsonToStyledString(a).size() - 1);
  a.append(1);  // "[ 0, ..., 1 ]" would reach the margin
  EXPECT_EQ(util::jsonToStyledString(a).substr(0, 6), "[\n   0");
}

// A text array written on its own must read exactly as the styled writer
// lays out the same array as a member's value, on each side of the rules
// that choose one line or one text a line (count, margin, escaped length).
TEST(JsonWriter, StyledTextArrayMatchesTheValueLayout) {
  const auto texts = [](size_t count, const std::string& text) { return std::vector<std::string>(count, text); };
  // The margin counts escaped bytes: 1"3 is as long as 123 but gains a backslash when written, so
  // two such texts raise 72 to 74.
  const struct {
    const char* name;
    std::vector<std::string> texts;
  } cases[] = {
      {"empty", {}},
      {"one", {"1001"}},
      {"escapes", {"a\"b", "c\\d", std::string("e\x01f", 3), "\t\n", "\xE7\xA0\x94\xE5\x8F\x91"}},
      // "[ " + 10 texts of 5 quoted bytes, joined by ", ", + " ]": 4 + 9 * 2 + 50 = 72, then 73 and 74.
      {"margin less two", texts(10, "123")},
      {"margin less one", [&] { auto t = texts(10, "123"); t[0] = "1234"; return t; }()},
      {"margin", [&] { auto t = texts(10, "123"); t[0] = "12345"; return t; }()},
      {"escaped quote reaches the margin", [&] { auto t = texts(10, "123"); t[0] = "1\"3"; t[1] = "1\"3"; return t; }()},
      {"24 texts", texts(24, "1")},
      {"25 texts", texts(25, "1")},
      {"thousands", texts(3000, "98765")},
  };
  for (const auto& c : cases) {
    Json::Value object(Json::objectValue);
    // This is a reference into the object, so the appends below land in its member.
    Json::Value& array = object["k"] = Json::Value(Json::arrayValue);
    for (const std::string& t : c.texts) array.append(t);
    std::string written = "{\n   \"k\" : ";
    // The 1 is the nesting level of the array, which sets the indent when it takes several lines;
    // the text around it is written by hand.
    util::appendStyledTextArray(written, c.texts, 1);
    written += "\n}\n";
    EXPECT_EQ(written, util::jsonToStyledString(object)) << c.name;
  }
}

// An object assembled from members written one by one must read as the
// value's own styled text: nested objects and arrays of every layout, keys
// given out of order and twice (the last one counts), none at all.
TEST(JsonWriter, StyledObjectOfMembersMatchesTheValueLayout) {
  TJson parsed;
  ASSERT_TRUE(parsed.parse(R"({"b":{"x":[1,2,3],"y":{"z":[{"q":"a\"\\\n"}, []]},"e":{}},"a":"\u0001\u00e9",
                              "long":["aaaaaaaaaaaaaaaaaaaa","bbbbbbbbbbbbbbbbbbbb","cccccccccccccccccccc","d"],
                              "10":true,"9":null,"1":-5})"));
  const Json::Value& value = parsed.value;
  // The depth is the number of objects wrapped around the value, so the same members are checked
  // at three different indents.
  for (size_t depth : {0u, 1u, 4u}) {
    std::vector<util::StyledMember> members;
    // This stale "b" must lose to the real one. It therefore has to stay ahead of it in the list,
    // whatever happens to the other members.
    members.push_back({"b", "\"replaced\""});
    // Members sit one level deeper than the object that holds them, hence depth + 1 here and plain
    // depth for appendStyledObject.
    util::appendStyledMembers(members, value, depth + 1);
    std::reverse(members.begin(), members.end());
    // The reversed order put the stale "b" last; move it before its successor.
    std::stable_partition(members.begin(), members.end(),
                          [](const util::StyledMember& m) { return m.text == "\"replaced\""; });
    Json::Value wrapped = value;
    std::string prefix, suffix = "\n";
    // Each pass puts one more object around the value and extends the expected frame. The first
    // adds a brace and "m" behind three blanks, with its closing brace at the margin; the next
    // adds "m" behind six blanks, and its closing brace, behind three, goes in front of the
    // earlier suffix.
    for (size_t level = 0; level < depth; ++level) {
      Json::Value outer(Json::objectValue);
      outer["m"] = std::move(wrapped);
      wrapped = std::move(outer);
      prefix += "{\n" + std::string((level + 1) * 3, ' ') + "\"m\" : ";
      suffix = "\n" + std::string(level * 3, ' ') + "}" + suffix;
    }
    std::string written = prefix;
    util::appendStyledObject(written, members, depth);
    EXPECT_EQ(written + suffix, util::jsonToStyledString(wrapped)) << depth;
  }
  std::vector<util::StyledMember> none;
  std::string empty;
  util::appendStyledObject(empty, none, 2);
  EXPECT_EQ(empty, "{}");
}

// Blanks and comments may stand around the value, and a bare number is a whole document. A second
// value, stray text behind the first or no value at all makes parse return false.
TEST(TJsonParse, WholeTextOnly) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"a":1})", true},
      {"[1,2]", true},
      {"42", true},
      {" {\"a\":1} // note\n", true},
      {"/* c */ {\"a\":1}", true},
      {R"({"a":1)", false},
      {R"({"a":1}x)", false},
      {R"({"a":1}{"b":2})", false},
      {"", false},
      {std::string(5000, '[') + std::string(5000, ']'), false},  // deeper than the reader allows
  };
  for (const auto& c : cases) {
    TJson j;
    // The cut keeps the 10000 brackets of the last case out of a failure message.
    EXPECT_EQ(j.parse(c.text), c.ok) << c.text.substr(0, 40);
  }
}

TEST(TJsonParse, CommentsAreNotKept) {
  TJson j;
  ASSERT_TRUE(j.parse("// head\n{\"a\":1 /* inner */}"));
  EXPECT_EQ(j.toString(), "{\n   \"a\" : 1\n}\n");
}

TEST(TJsonGetters, MemberTable) {
  TJson j;
  ASSERT_TRUE(j.parse(R"({"text15":"15","num15":15,"yes":true,"obj":{"k":"v"},"arr":[1],"abc":"abc",
    "zero":"0","neg":-1,"negText":"-1","real":1.5,"nul":null,"big":"99999999999","huge":18446744073709551615,
    "dotted":"12.7"})"));
  // The columns are the results of getInt, getUInt64, getString and getBool for one key. -1 wraps
  // to the largest unsigned value of each width. The text 99999999999 does not fit 32 bits and
  // gives 0 there, not its low bits. The text "12.7" reads as 12, yet the number 1.5 gives 0 and
  // an empty string.
  struct Case {
    std::string key;
    std::uint32_t i;
    std::uint64_t i64;
    std::string s;
    bool b;
  } cases[] = {
      {"text15", 15, 15, "15", true},
      {"num15", 15, 15, "15", true},
      {"yes", 0, 0, "", true},
      {"obj", 0, 0, "{\n   \"k\" : \"v\"\n}\n", false},
      {"arr", 0, 0, "", false},
      {"abc", 0, 0, "abc", false},
      {"zero", 0, 0, "0", false},
      {"neg", 4294967295u, 18446744073709551615u, "-1", true},
      {"negText", 4294967295u, 18446744073709551615u, "-1", true},
      {"real", 0, 0, "", false},
      {"nul", 0, 0, "", false},  // null reads as missing, never as "null"
      {"big", 0, 99999999999u, "99999999999", true},
      {"huge", 4294967295u, 18446744073709551615u, "18446744073709551615", false},  // unsigned integer
      {"dotted", 12, 12, "12.7", true},
      {"missing", 0, 0, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(j.getInt(c.key), c.i) << c.key;
    EXPECT_EQ(j.getUInt64(c.key), c.i64) << c.key;
    EXPECT_EQ(j.getString(c.key), c.s) << c.key;
    EXPECT_EQ(j.getBool(c.key), c.b) << c.key;
    // The free function has to follow the same rules as the member, so both are held to one
    // column.
    EXPECT_EQ(util::getJsonBool(j.value, c.key), c.b) << c.key;
  }
  EXPECT_TRUE(j.getChild("nul").value.isNull());
  EXPECT_EQ(j.getChild("obj").getString("k"), "v");
  // Keys come out sorted, not in the order of the text: "abc" is first although "text15" was
  // written first.
  EXPECT_EQ(j.getKeys().front(), "abc");
}

TEST(TJsonGetters, WideAndGb) {
  TJson j;
  ASSERT_TRUE(j.parse(R"({"名":"中文","n":7})"));
  EXPECT_EQ(j.getWString(u"名"), u"中文");
  // The key is given in UTF-8; only the result is GB18030.
  EXPECT_EQ(j.getGbString("名"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(j.getWString(u"n"), u"7");
}

TEST(TJsonGetters, ArraysAndWrongKinds) {
  TJson arr;
  ASSERT_TRUE(arr.parse(R"(["a", 5, {"x":1}, null, true])"));
  // Asking an array for a member gives the default result, where jsoncpp's own lookup by key would
  // raise an error.
  EXPECT_EQ(arr.getInt("a"), 0u);
  EXPECT_EQ(arr.getString("a"), "");
  EXPECT_FALSE(arr.getBool("a"));
  EXPECT_TRUE(arr.getKeys().empty());
  EXPECT_EQ(arr.getItem(0).value.asString(), "a");
  EXPECT_EQ(arr.getItemString(0), "a");
  EXPECT_EQ(arr.getItemString(1), "5");
  // Only texts and integers read as item strings; objects, null and booleans come back empty.
  EXPECT_EQ(arr.getItemString(2), "");
  EXPECT_EQ(arr.getItemString(3), "");
  EXPECT_EQ(arr.getItemString(4), "");
  EXPECT_EQ(arr.getItemWString(0), u"a");
  EXPECT_TRUE(arr.getItem(9).value.isNull());
  TJson obj;
  ASSERT_TRUE(obj.parse(R"({"a":1})"));
  // An object has no items by position, so index 0 does not reach its first member.
  EXPECT_TRUE(obj.getItem(0).value.isNull());
  EXPECT_EQ(obj.getItemString(0), "");
  TJson num;
  ASSERT_TRUE(num.parse("3"));
  num.setBool("x", true);  // not an object: left alone rather than thrown at
  EXPECT_EQ(num.value.asInt(), 3);
  TJson fresh;
  // A TJson that never parsed anything takes a member straight away, unlike the number above.
  fresh.setBool("ok", true);
  EXPECT_TRUE(fresh.getBool("ok"));
}

TEST(TJsonGetters, UnsignedIntegerMemberIsNotAFlag) {
  Json::Value v(Json::objectValue);
  // Parsing a small number such as 1 gives a signed value, so the unsigned one is built by hand.
  // The two look alike as text but not to getJsonBool.
  v["u"] = Json::Value(Json::UInt(1));
  v["i"] = Json::Value(Json::Int(1));
  EXPECT_FALSE(util::getJsonBool(v, "u"));
  EXPECT_TRUE(util::getJsonBool(v, "i"));
  EXPECT_EQ(util::getJsonString(v, "u"), "1");
}

TEST(JsonUtilities, GetJsonString) {
  const Json::Value v = parsed(R"({"url":"http://x","n":42,"r":1.5,"o":{},"b":true})");
  EXPECT_EQ(util::getJsonString(v, "url"), "http://x");
  EXPECT_EQ(util::getJsonString(v, "n"), "42");
  EXPECT_EQ(util::getJsonString(v, "r"), "");
  EXPECT_EQ(util::getJsonString(v, "o"), "");  // unlike TJson::getString
  EXPECT_EQ(util::getJsonString(v, "b"), "");
  // The key "0" is not taken as an index into the array.
  EXPECT_EQ(util::getJsonString(parsed("[1]"), "0"), "");
  // Text counts by the whole number it starts with: "1" is true, while "yes" and "0.5" both come
  // to 0 and are false.
  EXPECT_TRUE(util::getJsonBool(parsed(R"({"isDownload":"1"})"), "isDownload"));
  EXPECT_FALSE(util::getJsonBool(parsed(R"({"isDownload":"yes"})"), "isDownload"));
  EXPECT_FALSE(util::getJsonBool(parsed(R"({"isDownload":0})"), "isDownload"));
  EXPECT_FALSE(util::getJsonBool(parsed(R"({"isDownload":"0.5"})"), "isDownload"));
}

}  // namespace
