// The old product's stored fragments: every form it wrote, each with the body
// a user should see after the import, and no markup of a fragment surviving
// as markup.
#include <gtest/gtest.h>

#include <string>

#include "msg/html_message_parser.h"
#include "support/test_env.h"
#include "util/charset.h"

namespace {

// The strings built here are UTF-8 while the bodies hold UTF-16, so each wide field passes through
// this before it is joined or compared.
std::string u8(const std::u16string& s) { return util::wideToUtf8(s); }

// A one-line picture of a body: its type word and the fields that matter.
std::string describe(const MessageBodyPtr& body) {
  // A parser that returned nothing would show up as the word "null" in the comparison rather than
  // as a crash in the casts below.
  if (!body) return "null";
  if (auto* file = dynamic_cast<CMessageBodyFile*>(body.get())) {
    return "file url=" + u8(file->url) + " aid=" + u8(file->aid) + " name=" + u8(file->name) + " ext=" +
           u8(file->ext) + " size=" + std::to_string(file->size) + " dl=" + std::to_string(file->isDownload);
  }
  if (auto* image = dynamic_cast<CMessageBodyImage*>(body.get())) {
    return "image url=" + u8(image->url) + " aid=" + u8(image->aid) + " name=" + u8(image->name) +
           " dl=" + std::to_string(image->isDownload);
  }
  if (auto* voice = dynamic_cast<CMessageBodyVoice*>(body.get())) {
    return "voice url=" + u8(voice->url) + " name=" + u8(voice->name) + " dur=" + std::to_string(voice->dur);
  }
  if (auto* place = dynamic_cast<CMessageBodyLocation*>(body.get())) {
    return "location title=" + u8(place->title) + " lng=" + u8(place->lng) + " lat=" + u8(place->lat);
  }
  if (auto* mixed = dynamic_cast<CMessageBodyImageText*>(body.get())) {
    std::string out = "imageText[";
    // Each part goes through describe again, in its stored order, so an image followed by a text
    // reads "imageText[(image ...)(text ...)]".
    for (const auto& part : mixed->parts) out += "(" + describe(part) + ")";
    return out + "]";
  }
  if (auto* text = dynamic_cast<CMessageBodyText*>(body.get())) {
    // Texts and system notices share one class and differ in the type field alone, which is why
    // the word comes from the type and not from the cast.
    return std::string(text->type == MT_SYSTEM ? "system" : "text") + " " + u8(text->text);
  }
  // A body of none of the classes above shows its bare type number. No row below expects one, so
  // such a result fails with a readable value.
  return "type " + std::to_string(body->type);
}

// One row of the table: a label printed on failure, the fragment as stored, and the picture
// describe must give for it.
struct Fragment {
  const char* what;
  std::u16string html;
  std::string expected;
};

TEST(OldHtmlParser, EveryStoredFormBecomesTheBodyAUserExpects) {
  // Tags with fields need all three of them: "a1b2|plan.pdf|2048" gives aid, name and size, with
  // ext taken from the name, while "a1|only.txt" falls back to its raw text. In the row with two
  // images, taking out the tags leaves "Look  and  Done" with two spaces at each gap, and both
  // that text and the image address come back in lower case: "1.PNG" becomes "1.png".
  const Fragment cases[] = {
      {"sent file, separators doubled",
       u"<a href=\"javascript:;\" onclick=\"external.OpenSendFile(\"C:\\\\Users\\\\me\\\\report.docx\")\">report.docx</a>",
       "file url=C:\\Users\\me\\report.docx aid= name=report.docx ext=docx size=0 dl=1"},
      {"sent file link without a path",
       u"<a href=\"#\">external.OpenSendFile</a>",
       "text <a href=\"#\">external.OpenSendFile</a>"},
      {"download link",
       u"<a href=\"#\" onclick=\"external.DownloadSynFile(\"a1b2|plan.pdf|2048\")\">plan.pdf</a>",
       "file url= aid=a1b2 name=plan.pdf ext=pdf size=2048 dl=0"},
      {"download link of two fields", u"<a href=\"#\" onclick=\"external.DownloadSynFile(\"a1|only.txt\")\">x</a>",
       "text a1|only.txt"},
      {"voice panel", u"<div class='vmPanel' action-data='http://oa/v.amr|v.amr|7'><span>7\"</span></div>",
       "voice url=http://oa/v.amr name=v.amr dur=7"},
      {"voice panel of two fields", u"<div class='vmPanel' action-data='v.amr|7'></div>", "text v.amr|7"},
      {"location", u"我在这里<a href='http://map.example/?address=北京市海淀区&lng=116.3'>查看</a>",
       "location title=北京市海淀区 lng= lat="},
      {"location without address", u"我在这里<a href='http://map.example/'>查看</a>", "location title= lng= lat="},
      {"recall notice in a div", u"<span>x</span><div class=\"tip\"><b>张三</b>撤回了一条消息</div>",
       "system 张三撤回了一条消息"},
      {"offline file done", u"<div>您已完成了离线文件[a.txt]的接收</div>", "system 您已完成了离线文件[a.txt]的接收"},
      {"folder upload done", u"<p>文件夹[docs]上传完毕</p>", "system 文件夹[docs]上传完毕"},
      {"notice with an unclosed tag", u"<div>张三撤回了一条消息 <b", "system 张三撤回了一条消息 <b"},
      {"transfer of a file", u"<div>文件[b.zip]传送完毕<br></div>", "system 文件[b.zip]传送完毕"},
      {"transfer of something else", u"<div>照片传送完毕</div>", "text 照片传送完毕"},
      {"failed upload", u"<div>上传未成功 > 请重试</div>", "text 上传未成功 > 请重试"},
      {"emoticons only", u"<div>你好<img src=\"21100.gif\"><IMG src=\"21200.gif\"></div>", "text 你好[微笑][sina草泥马]"},
      {"two images and text",
       u"<div>Look <img src=\"http://a/1.PNG\"> and <img src=\"http://a/2.png\"> Done</div>",
       "imageText[(image url=http://a/1.png aid= name= dl=1)(image url=http://a/2.png aid= name= dl=1)"
       "(text look  and  done)]"},
      {"one image alone", u"<img src=\"http://a/x.jpg\">", "image url=http://a/x.jpg aid= name= dl=1"},
      {"image without a source stays text", u"<img alt=\"x\"><b>hi</b>",
       "text <img alt=\"x\"><b>hi</b>"},
      {"image tag never closed", u"a<img src=\"http://a/y.jpg\"", "text a<img src=\"http://a/y.jpg\""},
      {"group notice", u"<div>群发：通知&lt;全体&gt;<br>明天</div>", "text 群发：通知<全体>明天"},
      {"group notice with a script", u"群发：<script>alert(1)</script>", "text 群发：<script>alert(1)</script>"},
      {"file tag", u"<div>[fm]f9|doc.txt|12[/fm]</div>", "file url= aid=f9 name=doc.txt ext=txt size=12 dl=0"},
      {"file tag of two fields", u"<div>[fm]f9|doc.txt[/fm]</div>", "text f9|doc.txt"},
      {"image tag", u"<div>[im]i7|pic.png|300[/im]</div>", "image url= aid=i7 name=pic.png dl=0"},
      {"div content not closed at its end", u"<div style=\"a\">abc</div><br>", "text abc"},
      {"div never closed", u"<div>abc", "text abc"},
      {"plain text with breaks and markup", u"a<br>b &lt;b&gt;c", "text ab <b>c"},
      {"empty", u"", "text "},
  };
  for (const Fragment& c : cases) {
    // The same two numbers go in for every row, so the kind of body can follow from the fragment
    // alone. A mismatch doesn't stop the loop, and the label tells which row failed.
    EXPECT_EQ(describe(CHtmlMessageParser(c.html, 1, 7).parse()), c.expected) << c.what;
  }
}

// The size of a sent file comes from the disk, not from the fragment, which carries a path and no
// length. The first table's path gives size=0; here the five bytes written below must give size=5.
TEST(OldHtmlParser, SentFileLinkMeasuresTheFileThatExists) {
  // The file name is appended directly to this folder, both here and in the expected text, so the
  // folder must already end in a separator.
  const std::string folder = testsupport::makeTempDir("sent");
  testsupport::writeFile(folder + "notes.txt", "12345");
  std::u16string path = util::utf8ToWide(folder + "notes.txt");
  // The path stands in the same double quotes that enclose the attribute, as in the stored form,
  // so the first quote inside the attribute is not its end.
  const std::u16string html = u"<a href=\"#\" onclick=\"external.OpenSendFile(\"" + path + u"\")\">n</a>";
  EXPECT_EQ(describe(CHtmlMessageParser(html, 1, 7).parse()), "file url=" + folder + "notes.txt aid= name=notes.txt ext=txt size=5 dl=1");
}

// The pages show message text as text: what the user typed comes back as the
// characters typed, never as entities.
TEST(OldHtmlParser, AngleBracketsComeBackAsTyped) {
  const struct {
    std::u16string html;
    const char* text;
  } cases[] = {
      {u"<div>if a &lt; b and c &gt; d</div>", "if a < b and c > d"},
      {u"x&lt;br&gt;y", "xy"},  // an old break written as entities is still a break
      {u"<div>群发：&lt;通知&gt;</div>", "群发：<通知>"},
      {u"<div>张三撤回了一条消息 3 &gt; 2</div>", "张三撤回了一条消息 3 > 2"},
      {u"<div>上传未成功 &gt; 请重试</div>", "上传未成功 > 请重试"},
  };
  for (const auto& c : cases) {
    // The body is held for the whole turn of the loop because the raw pointers from the casts
    // below point into it.
    const MessageBodyPtr body = CHtmlMessageParser(c.html, 1, 0).parse();
    std::u16string text;
    // The text can arrive alone or as part of a mixed body. In a mixed body it is read from the
    // last part, because the parser puts the images first and the collected text after them.
    if (auto* mixed = dynamic_cast<CMessageBodyImageText*>(body.get())) {
      if (auto* last = dynamic_cast<CMessageBodyText*>(mixed->parts.back().get())) text = last->text;
    } else if (auto* plain = dynamic_cast<CMessageBodyText*>(body.get())) {
      text = plain->text;
    }
    // If neither cast matched, text is still empty and the comparison fails, with the fragment
    // printed beside it.
    EXPECT_EQ(u8(text), c.text) << u8(c.html);
  }
}

}  // namespace
