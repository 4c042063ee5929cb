#include <gtest/gtest.h>

#include "util/html.h"

namespace {

TEST(HtmlToText, TagsThenEntities) {
  struct Case {
    std::u16string html, text;
  } cases[] = {
      {u"", u""},
      {u"<b>bold</b> &amp;lt;", u"bold &lt;"},  // decoded once
      {u"a < b", u"a < b"},                      // no ">" after the "<"
      {u"x&nbsp;&nbsp;y", u"x  y"},
      {u"&amp;quot;", u"\""},                    // "&quot;" is decoded after "&amp;"
      {u"&lt;i&gt;", u"<i>"},                    // brackets made by decoding stay
      {u"<p>中文</p>&#39;&copy;", u"中文&#39;&copy;"},
      {u"a>b<c>d", u"a>bd"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::htmlToTextW(c.html), c.text);
}

TEST(Emoticons, Replace) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"plain text", u"plain text"},
      {u"hi<img src=\"21100.gif\">!", u"hi[微笑]!"},
      {u"<img src=\"21205.png\">", u"[sina威武]"},
      {u"<img src=\"21189.gif\"><img src=\"21269.gif\">", u"[OK][sina蛋糕]"},
      {u"<img src=\"21195.gif\">", u"<img src=\"21195.gif\">"},  // between the sets
      {u"<img src=\"21270.gif\">", u"<img src=\"21270.gif\">"},
      {u"<img src=\"a.gif\"><img src=\"21100.gif\">", u"<img src=\"a.gif\"><img src=\"21100.gif\">"},
      {u"<img src=\"21101.gif\">x<img src=\"21101.gif\">", u"[撇嘴]x[撇嘴]"},
      {u"<IMG src=\"21102.gif\"><img src=\"21103.gif\">", u"[色][发呆]"},
      {u"<img src=\"p.png\"><IMG src=\"21102.gif\">", u"<img src=\"p.png\"><IMG src=\"21102.gif\">"},
      {u"<IMG SRC=\"21102.gif\">", u"<IMG SRC=\"21102.gif\">"},
      {u"<img alt=\"x\" src=\" 21106.gif\" />", u"[害羞]"},
      // After a tag that is no emoticon nothing more is replaced, but copies of an earlier one are.
      {u"<img src=\"21100.gif\"><img src=\"a.gif\"><img src=\"21100.gif\">",
       u"[微笑]<img src=\"a.gif\">[微笑]"},
      {u"<img src=\"21100.gif\"><img src=\"a.gif\"><img src=\"21101.gif\">",
       u"[微笑]<img src=\"a.gif\"><img src=\"21101.gif\">"},
      {u"<img src=\"21100.gif\"", u"<img src=\"21100.gif\""},  // no ">"
  };
  for (const auto& c : cases) {
    std::u16string text = c.in;
    util::replaceEmoticonImgTags(text);
    EXPECT_EQ(text, c.out);
  }
}

// One long row of tags: every one is handled (the work stays in proportion to
// the text; the benchmark shows the time).
TEST(Emoticons, ALongRowOfTagsIsReplacedWhole) {
  std::u16string text, expected;
  for (int i = 0; i < 40000; ++i) {
    text += u"<img src=\"" + std::u16string(i % 2 ? u"21100" : u"21205") + u".gif\">x";
    expected += std::u16string(i % 2 ? u"[微笑]" : u"[sina威武]") + u"x";
  }
  util::replaceEmoticonImgTags(text);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(util::htmlToTextW(u"<b>" + std::u16string(100000, u'a') + u"</b><i>b</i>"), std::u16string(100000, u'a') + u"b");
}

TEST(EscapeHtml, QuotesAndBracketsCannotLeaveTextOrAttribute) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain 中文", "plain 中文"},
      {"a&b", "a&amp;b"},
      {"\"><script>x</script>", "&quot;&gt;&lt;script&gt;x&lt;/script&gt;"},
      {"it's", "it's"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::escapeHtml(c.in), c.out) << c.in;
}

}  // namespace

