/*
 * Runs UBB strings through CUbbMessageParser with a type number and checks the body that comes
 * back. A small helper makes each parse, and a second one reads the text of a result. A table
 * covers input that ends as plain, system or temporary text, including malformed tags. The later
 * tests cast the result to the body class they expect and then check its fields, so a wrong class
 * fails at the cast check before a field is read.
 */
#include <gtest/gtest.h>

#include "msg/message_parser.h"

namespace {

const std::u16string kFormatError = u"消息格式异常。";

MessageBodyPtr ubb(const std::u16string& text, std::int64_t type, bool fromSelf = false) {
  // The 64-bit type is cut to its low bits before parsing, so 300 arrives as 44 (300 - 256) and
  // 257 as 1.
  return CUbbMessageParser(text, lowTypeBits(type), fromSelf).parse();
}

// The cast gives null for a null body or one of another class, and the marker text then makes the
// comparison fail instead of crashing.
std::u16string shownText(const MessageBodyPtr& body) {
  auto text = std::dynamic_pointer_cast<CMessageBodyText>(body);
  return text ? text->text : u"<not a text body>";
}

TEST(UbbParser, TextAndSystemOutcomes) {
  // Lengths count UTF-16 units: 你好 and 😀 are both two units, and both come back as text despite a
  // file or image type. With type 0, the nine units of "[im][/im]" stay text, while the ten of
  // "[im]x[/im]" give the format error.
  struct Case {
    const char* name;
    std::u16string text;
    std::int64_t type;
    bool fromSelf;
    std::int32_t bodyType;
    std::u16string shown;
  } cases[] = {
      {"plain text", u"hello", 1, false, 1, u"hello"},
      {"system", u"sys", 7, false, 7, u"sys"},
      {"temporary", u"tmp", 8, false, 8, u"tmp"},
      {"different from self", u"x", 11, true, 7, u"您x"},
      {"different from other", u"x", 11, false, 7, u"对方x"},
      {"notice from the wire", u"abc", 9, false, 7, u"消息类型不支持，请升级客户端。"},
      {"two Chinese characters are short", u"你好", 2, false, 1, u"你好"},
      {"an emoji is two units", u"😀", 3, false, 1, u"😀"},
      {"one character with type 12", u"a", 12, false, 1, u"a"},
      {"missing closing tag", u"[fm]1|a|2", 2, false, 7, kFormatError},
      {"missing opening tag", u"1|a|2[/fm]", 2, false, 7, kFormatError},
      {"empty third field", u"[fm]123|report.pdf|[/fm]", 2, false, 7, kFormatError},
      {"history with id 0", u"[hm]p2p|a|b|c|17|0[/hm]", 12, false, 7, kFormatError},
      {"history too short", u"[hm]p2p|a|b|c[/hm]", 12, false, 7, kFormatError},
      {"history tag never detected", u"[hm]p2p|a|b|c|17[/hm]", 0, false, 1, u"[hm]p2p|a|b|c|17[/hm]"},
      {"type 0, nine characters", u"[im][/im]", 0, false, 1, u"[im][/im]"},
      {"type 0, one field image", u"[im]x[/im]", 0, false, 7, kFormatError},
      {"type 300 reads as 44, detected", u"plain", 300, false, 1, u"plain"},
      {"type 257 reads as 1", u"[fm]1|a|2[/fm]", 257, false, 1, u"[fm]1|a|2[/fm]"},
  };
  for (const auto& c : cases) {
    const MessageBodyPtr body = ubb(c.text, c.type, c.fromSelf);
    // A null body ends the whole test here, since the next lines dereference it.
    ASSERT_TRUE(body) << c.name;
    EXPECT_EQ(body->type, c.bodyType) << c.name;
    EXPECT_EQ(shownText(body), c.shown) << c.name;
  }
}

TEST(UbbParser, FileTag) {
  auto file = std::dynamic_pointer_cast<CMessageBodyFile>(ubb(u"[fm]123|report.pdf|2048[/fm]", 2));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->aid, u"123");
  EXPECT_EQ(file->name, u"report.pdf");
  EXPECT_EQ(file->ext, u"pdf");
  EXPECT_EQ(file->size, 2048u);
  EXPECT_FALSE(file->isDownload);
  EXPECT_EQ(file->ubbText, u"[fm]123|report.pdf|2048[/fm]");

  // An empty name is accepted, unlike the empty third field in the table above, which gives the
  // format error.
  auto unnamed = std::dynamic_pointer_cast<CMessageBodyFile>(ubb(u"[fm]123||2048[/fm]", 2));
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, u"");
  EXPECT_EQ(unnamed->ext, u"");

  // A size that is no number still builds the message.
  auto odd = std::dynamic_pointer_cast<CMessageBodyFile>(ubb(u"[fm]1|a.txt|lots[/fm]", 2));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->size, 0u);
}

TEST(UbbParser, ImagesAndDetection) {
  const std::u16string tag = u"[im]55|a.png|0[/im]";
  auto image = std::dynamic_pointer_cast<CMessageBodyImage>(ubb(tag, 3));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->aid, u"55");
  EXPECT_EQ(image->name, u"a.png");
  // Type 0 leaves the choice to the content: a lone image tag becomes an image, and text before
  // the tag makes it image-text.
  EXPECT_EQ(ubb(tag, 0)->type, MT_IMAGE);

  auto mixed = std::dynamic_pointer_cast<CMessageBodyImageText>(ubb(u"look " + tag, 0));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->type, MT_IMAGE_TEXT);
  ASSERT_EQ(mixed->parts.size(), 2u);
  EXPECT_EQ(mixed->parts[0]->type, MT_TEXT);
  EXPECT_EQ(mixed->parts[1]->type, MT_IMAGE);

  EXPECT_EQ(ubb(u"just words here", 6)->type, MT_TEXT);

  // A malformed middle tag stays text in its place.
  auto kept = std::dynamic_pointer_cast<CMessageBodyImageText>(
      ubb(u"a[im]1|x.png|0[/im]b[im]2|y[/im]c[im]3|z.png|0[/im]", 6));
  ASSERT_TRUE(kept);
  // The parts are "a", image 1, "b[im]2|y[/im]", "c" and image 3: the bad tag joins the text
  // before it, but the text after it starts a new part.
  ASSERT_EQ(kept->parts.size(), 5u);
  EXPECT_EQ(shownText(kept->parts[2]), u"b[im]2|y[/im]");
  EXPECT_EQ(shownText(kept->parts[3]), u"c");

  // An opening tag without its end joins the rest as one text part.
  auto open = std::dynamic_pointer_cast<CMessageBodyImageText>(ubb(u"[im]1|x.png|0[/im]tail[im]2|", 6));
  ASSERT_TRUE(open);
  ASSERT_EQ(open->parts.size(), 2u);
  EXPECT_EQ(shownText(open->parts[1]), u"tail[im]2|");
}

TEST(UbbParser, MentionsVoiceLocationHistory) {
  auto at = std::dynamic_pointer_cast<CMessageBodyAT>(ubb(u"hi [@7]", 10));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->type, MT_AT);
  EXPECT_EQ(at->parts.size(), 1u);

  auto voice = std::dynamic_pointer_cast<CMessageBodyVoice>(ubb(u"[vm]v1|a.amr|7[/vm]", 4));
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->url, u"v1");
  EXPECT_EQ(voice->dur, 7u);
  // Unlike a file body, a voice body does not keep its source tag.
  EXPECT_TRUE(voice->ubbText.empty());

  auto location = std::dynamic_pointer_cast<CMessageBodyLocation>(ubb(u"[lm]116.3|39.9|北京[/lm]", 5));
  ASSERT_TRUE(location);
  EXPECT_EQ(location->lng, u"116.3");
  EXPECT_EQ(location->title, u"北京");

  // The fields are split on "|" before "&#124;" is decoded, so "a|b" stays one text. The two empty
  // fields add no texts, and the last field is the message id.
  auto history = std::dynamic_pointer_cast<CMessageBodyHistory>(ubb(u"[hm]p2p|a&#124;b|||17[/hm]", 12));
  ASSERT_TRUE(history);
  ASSERT_EQ(history->texts.size(), 1u);
  EXPECT_EQ(history->texts[0], u"a|b");
  EXPECT_EQ(history->msgIds, std::vector<std::uint64_t>{17});
}

}  // namespace
