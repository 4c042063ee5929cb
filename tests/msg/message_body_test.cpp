/*
 * Checks message bodies on both of their paths: out to the content column, the page, the summary
 * and the search text, and back in from stored content or page JSON. The round trip writes a body
 * with dbContent, reads it back with the stored-content parser and compares the two by what they
 * show. The later tests fix the rules that a round trip can't reveal, such as shown names,
 * defaults and fallbacks to plain text. Small builders at the top make the bodies and wrap the
 * parsers.
 */
#include <gtest/gtest.h>

#include "msg/message_parser.h"
#include "util/charset.h"

namespace {

// The type is cut by lowTypeBits before the parser sees it, so callers can pass a number as wide
// as the type column may hold, such as 300 below.
MessageBodyPtr stored(const std::string& content, std::int64_t type) {
  return CDbMessageParser(util::utf8ToWide(content), lowTypeBits(type)).parse();
}

// A JSON literal that doesn't parse is reported with its text, and the test goes on with whatever
// the parse left.
TJson page(const char* json) {
  TJson t;
  EXPECT_TRUE(t.parse(json)) << json;
  return t;
}

// Casts to the class a test expects. A body of another class is reported here and comes back as a
// null pointer.
template <class Body>
std::shared_ptr<Body> as(const MessageBodyPtr& body) {
  auto typed = std::dynamic_pointer_cast<Body>(body);
  EXPECT_TRUE(typed);
  return typed;
}

// System and temporary messages use the same class as plain text, so the type is a parameter and
// not a separate builder.
std::shared_ptr<CMessageBodyText> text(std::u16string t, std::int32_t type = MT_TEXT) {
  auto body = std::make_shared<CMessageBodyText>(type);
  body->text = std::move(t);
  return body;
}

// The tag text is built from the same two values as the fields, so they agree: aid "55" and name
// "a" give "[im]55|a|0[/im]".
std::shared_ptr<CMessageBodyImage> image(std::u16string aid, std::u16string name) {
  auto body = std::make_shared<CMessageBodyImage>();
  body->aid = std::move(aid);
  body->name = std::move(name);
  body->url = u"no-extension-location";
  body->ubbText = u"[im]" + body->aid + u"|" + body->name + u"|0[/im]";
  return body;
}

// Every body survives the trip through the content column: stored content
// read back by the stored-content parser gives the same page JSON.
TEST(MessageBodies, StoredContentRoundTripsEveryType) {
  std::vector<MessageBodyPtr> bodies;
  bodies.push_back(text(u"你好 {\"text\":\"x\"}"));
  bodies.push_back(text(u"系统", MT_SYSTEM));
  bodies.push_back(text(u"临时", MT_TEMPORARY));
  auto file = std::make_shared<CMessageBodyFile>();
  file->aid = u"9";
  file->name = u"报告.pdf";
  file->ext = u"pdf";
  file->size = 4096;
  file->url = u"/home/u/报告.pdf";
  file->isDownload = true;
  file->ubbText = u"[fm]9|报告.pdf|4096[/fm]";
  bodies.push_back(file);
  bodies.push_back(image(u"55", u"a"));
  auto voice = std::make_shared<CMessageBodyVoice>();
  voice->url = u"v1";
  voice->name = u"a.amr";
  voice->dur = 7;
  bodies.push_back(voice);
  auto location = std::make_shared<CMessageBodyLocation>();
  location->lng = u"116.3";
  location->lat = u"39.9";
  location->title = u"北京";
  bodies.push_back(location);
  auto mixed = std::make_shared<CMessageBodyImageText>();
  // The parts and the tag text below spell the same sequence, text, image, text, so an order lost
  // on the way would show in the JSON and in the summary.
  mixed->parts = {text(u"a"), image(u"1", u"x"), text(u"b")};
  mixed->ubbText = u"a[im]1|x|0[/im]b";
  bodies.push_back(mixed);
  auto notice = std::make_shared<CMessageBodyNotice>();
  notice->text = u"请审批";
  notice->url = u"/oa/flow?id=1";
  bodies.push_back(notice);
  auto history = std::make_shared<CMessageBodyHistory>();
  history->scene = u"p2p";
  history->addText(u"line|one");
  history->msgIds = {17, 18};
  // The bar separates the fields of this tag, so a bar inside a line is written as &#124; here,
  // while the text added above keeps the plain character.
  history->ubbText = u"[hm]p2p|line&#124;one|||17|18[/hm]";
  bodies.push_back(history);

  for (const MessageBodyPtr& body : bodies) {
    // The type has to be handed over beside the content, because the content alone may not tell
    // it: a text is stored bare, with no mark of its kind.
    const MessageBodyPtr back = stored(body->dbContent(), body->type);
    EXPECT_EQ(back->type, body->type) << body->dbContent();
    EXPECT_EQ(util::jsonToString(back->toJson().value), util::jsonToString(body->toJson().value)) << body->type;
    EXPECT_EQ(back->summary(), body->summary()) << body->type;
    EXPECT_EQ(back->searchText(), body->searchText()) << body->type;
  }
}

TEST(MessageBodies, PresentationRules) {
  // A text is stored bare, even when it looks like JSON.
  EXPECT_EQ(text(u"{\"a\":1}")->dbContent(), "{\"a\":1}");

  auto folder = std::make_shared<CMessageBodyFile>();
  // The shown name drops everything that was added for storage: the number, "_utf8" and the
  // extension go, and "plan" is left. Search uses this shown name too.
  folder->name = u"plan.20261217101010_utf8.KXFolderzip";
  folder->ext = u"KXFolderzip";
  EXPECT_EQ(folder->showName(), u"plan");
  EXPECT_EQ(folder->searchText(), u"plan");

  auto voice = std::make_shared<CMessageBodyVoice>();
  voice->dur = 7;
  // The duration is a number in the body but a string in the page JSON, so 7 must arrive as "7".
  EXPECT_TRUE(voice->toJson().value["dur"].isString());
  EXPECT_EQ(voice->toJson().value["dur"].asString(), "7");
  EXPECT_EQ(voice->summary(), u"[语音]");

  auto history = std::make_shared<CMessageBodyHistory>();
  // An empty history still writes all four keys, with empty arrays and strings in place of missing
  // members.
  EXPECT_EQ(util::jsonToString(history->toJson().value), R"({"msgIds":[],"scene":"","texts":[],"ubbText":""})");

  auto mixed = std::make_shared<CMessageBodyImageText>();
  mixed->parts = {text(u"a"), image(u"1", u"x"), text(u"b")};
  // Search text takes the text parts, each closed by a line break, and skips the image. The
  // summary joins the parts without a separator and puts a placeholder where the image stands.
  EXPECT_EQ(mixed->searchText(), u"a\nb\n");
  EXPECT_EQ(mixed->summary(), u"a[图片]b");
  EXPECT_TRUE(mixed->hasImage());

  auto empty = std::make_shared<CMessageBodyAT>();
  EXPECT_EQ(empty->summary(), u"");
  EXPECT_EQ(empty->atMeType(), 0);

  // Types without a name of their own, here 0, 11 and 13, are called "text".
  struct Name {
    std::int32_t type;
    const char* name;
  } names[] = {{12, "history"}, {11, "text"}, {0, "text"}, {13, "text"}, {4, "audio"}, {6, "imageText"}};
  for (const auto& n : names) EXPECT_EQ(IMessageBody(n.type).typeName(), n.name) << n.type;
}

TEST(StoredContentParser, Fallbacks) {
  // For a text, content that looks like JSON is kept as the characters it is; the parser must not
  // open it and return "x".
  EXPECT_EQ(as<CMessageBodyText>(stored(R"({"text":"x"})", 1))->text, u"{\"text\":\"x\"}");

  // Content that can't be read as a file becomes a text holding the raw content. The type changes
  // with it, so class, type and type name agree.
  const MessageBodyPtr broken = stored("not json", 2);
  EXPECT_EQ(broken->type, MT_TEXT);
  EXPECT_EQ(broken->typeName(), "text");
  EXPECT_EQ(as<CMessageBodyText>(broken)->text, u"not json");

  EXPECT_EQ(stored("eleven", 11)->type, MT_TEXT);
  EXPECT_EQ(stored("three hundred", 300)->type, MT_TEXT);

  auto folder = as<CMessageBodyFile>(stored(R"({"name":"plan.1_utf8.KXFolderzip","ext":"KXFolderzip"})", 2));
  EXPECT_EQ(folder->showName(), u"plan");

  // Ids arrive as strings: "17" is kept, while "abc" and "0" are dropped as no ids. Empty lines
  // are dropped from the texts as well.
  auto history = as<CMessageBodyHistory>(stored(R"({"msgIds":["17","abc","0"],"texts":["","a"]})", 12));
  EXPECT_EQ(history->msgIds, std::vector<std::uint64_t>{17});
  EXPECT_EQ(history->texts, std::vector<std::u16string>{u"a"});

  // Older content spells the key in lower case. It is read when the newer spelling is absent, and
  // the newer one wins when both are there.
  EXPECT_EQ(as<CMessageBodyImage>(stored(R"({"ubbtext":"old"})", 3))->ubbText, u"old");
  EXPECT_EQ(as<CMessageBodyImage>(stored(R"({"ubbtext":"old","ubbText":"new"})", 3))->ubbText, u"new");
}

TEST(PageJsonParser, BodiesFromThePage) {
  // The extension is compared with its exact case: "KXFolderzip" makes a folder, "kxfolderzip" an
  // ordinary file.
  EXPECT_TRUE(std::dynamic_pointer_cast<CMessageBodyFolder>(
      CJsonMessageParser(page(R"({"ext":"KXFolderzip"})"), 2).parse()));
  const MessageBodyPtr lower = CJsonMessageParser(page(R"({"ext":"kxfolderzip"})"), 2).parse();
  EXPECT_FALSE(std::dynamic_pointer_cast<CMessageBodyFolder>(lower));
  EXPECT_TRUE(std::dynamic_pointer_cast<CMessageBodyFile>(lower));

  auto mixed = as<CMessageBodyImageText>(
      CJsonMessageParser(page(R"({"msg":[{"type":"text","text":"hi"},{"type":"image","isBase64":true}]})"), 6)
          .parse());
  // The size is asserted, not just expected, because the lines below index into the parts.
  ASSERT_EQ(mixed->parts.size(), 2u);
  EXPECT_EQ(mixed->parts[0]->type, MT_TEXT);
  EXPECT_TRUE(as<CMessageBodyImage>(mixed->parts[1])->isBase64);

  auto at = as<CMessageBodyAT>(CJsonMessageParser(page(R"({"msg":[],"ubbText":"u"})"), 10).parse());
  EXPECT_TRUE(at->parts.empty());
  EXPECT_EQ(at->ubbText, u"u");

  // From a page these types all give a plain text, and the body's type becomes MT_TEXT instead of
  // keeping the number passed in. Type 12 is a history when it comes from stored content, but not
  // here.
  for (std::int32_t type : {9, 12, 99}) {
    auto plain = as<CMessageBodyText>(CJsonMessageParser(page(R"({"text":"t"})"), type).parse());
    EXPECT_EQ(plain->type, MT_TEXT);
    EXPECT_EQ(plain->text, u"t");
  }
  // An empty object is enough for a voice: absent fields take zero and false.
  auto bare = as<CMessageBodyVoice>(CJsonMessageParser(page("{}"), 4).parse());
  EXPECT_EQ(bare->dur, 0u);
  EXPECT_FALSE(bare->isDownload);
}

}  // namespace
