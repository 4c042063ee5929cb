// The old product's stored fragments: every form it wrote, each with the body
// a user should see after the import, and no markup of a fragment surviving
// as markup.
#include <gtest/gtest.h>

#include <string>

#include "msg/html_message_parser.h"
#include "support/test_env.h"
#include "util/charset.h"

namespace {

std::string u8(const std::u16string& s) { return util::wideToUtf8(s); }

// A one-line picture of a body: its type word and the fields that matter.
std::string describe(const MessageBodyPtr& body) {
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
    for (const auto& part : mixed->parts) out += "(" + describe(part) + ")";
    return out + "]";
  }
  if (auto* text = dynamic_cast<CMessageBodyText*>(body.get())) {
    return std::string(text->type == MT_SYSTEM ? "system" : "text") + " " + u8(text->text);
  }
  return "type " + std::to_string(body->type);
}

struct Fragment {
  const char* what;
  std::u16string html;
  std::string expected;
};

TEST(OldHtmlParser, EveryStoredFormBecomesTheBodyAUserExpects) {
  const Fragment cases[] = {
      {"sent file, separators doubled",
       u"<a href=\"javascript:;\" onclick=\"external.OpenSendFile(\"C:\\\\Users\\\\me\\\\report.docx\")\">report.docx</a>",
       "file url=C:\\Users\\me\\report.docx aid= name=report.docx ext=docx size=0 dl=1"},
      {"sent file link without a path",
       u"<a href=\"#\">external.OpenSendFile</a>",
       "text &lt;a href=\"#\"&gt;external.OpenSendFile&lt;/a&gt;"},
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
      {"notice with an unclosed tag", u"<div>张三撤回了一条消息 <b", "system 张三撤回了一条消息 &lt;b"},
      {"transfer of a file", u"<div>文件[b.zip]传送完毕<br></div>", "system 文件[b.zip]传送完毕"},
      {"transfer of something else", u"<div>照片传送完毕</div>", "text 照片传送完毕"},
      {"failed upload", u"<div>上传未成功 > 请重试</div>", "text 上传未成功 &gt; 请重试"},
      {"emoticons only", u"<div>你好<img src=\"21100.gif\"><IMG src=\"21200.gif\"></div>", "text 你好[微笑][sina草泥马]"},
      {"two images and text",
       u"<div>Look <img src=\"http://a/1.PNG\"> and <img src=\"http://a/2.png\"> Done</div>",
       "imageText[(image url=http://a/1.png aid= name= dl=1)(image url=http://a/2.png aid= name= dl=1)"
       "(text look  and  done)]"},
      {"one image alone", u"<img src=\"http://a/x.jpg\">", "image url=http://a/x.jpg aid= name= dl=1"},
      {"image without a source stays text", u"<img alt=\"x\"><b>hi</b>",
       "text &lt;img alt=\"x\"&gt;&lt;b&gt;hi&lt;/b&gt;"},
      {"image tag never closed", u"a<img src=\"http://a/y.jpg\"", "text a&lt;img src=\"http://a/y.jpg\""},
      {"group notice", u"<div>群发：通知&lt;全体&gt;<br>明天</div>", "text 群发：通知&lt;全体&gt;明天"},
      {"group notice with a script", u"群发：<script>alert(1)</script>", "text 群发：&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"file tag", u"<div>[fm]f9|doc.txt|12[/fm]</div>", "file url= aid=f9 name=doc.txt ext=txt size=12 dl=0"},
      {"file tag of two fields", u"<div>[fm]f9|doc.txt[/fm]</div>", "text f9|doc.txt"},
      {"image tag", u"<div>[im]i7|pic.png|300[/im]</div>", "image url= aid=i7 name=pic.png dl=0"},
      {"div content not closed at its end", u"<div style=\"a\">abc</div><br>", "text abc"},
      {"div never closed", u"<div>abc", "text abc"},
      {"plain text with breaks and markup", u"a<br>b &lt;b&gt;c", "text ab &lt;b&gt;c"},
      {"empty", u"", "text "},
  };
  for (const Fragment& c : cases) {
    EXPECT_EQ(describe(CHtmlMessageParser(c.html, 1, 7).parse()), c.expected) << c.what;
  }
}

TEST(OldHtmlParser, SentFileLinkMeasuresTheFileThatExists) {
  const std::string folder = testsupport::makeTempDir("sent");
  testsupport::writeFile(folder + "notes.txt", "12345");
  std::u16string path = util::utf8ToWide(folder + "notes.txt");
  const std::u16string html = u"<a href=\"#\" onclick=\"external.OpenSendFile(\"" + path + u"\")\">n</a>";
  EXPECT_EQ(describe(CHtmlMessageParser(html, 1, 7).parse()), "file url=" + folder + "notes.txt aid= name=notes.txt ext=txt size=5 dl=1");
}

TEST(OldHtmlParser, NoTextBodyCarriesMarkup) {
  // Whatever the old fragment held, a text body's text has no "<" or ">" left.
  const std::u16string hostile[] = {
      u"<div>群发：<img src=x onerror=alert(1)></div>",
      u"<div>撤回了一条消息<<script>>",
      u"<div>传送完毕 <scr<b>ipt></div>",
      u"<div><a>plain</a></div>",
      u"&lt;script&gt;alert(1)&lt;/script&gt;",
      u"<img><img src=\"\"><script>",
  };
  for (const auto& html : hostile) {
    const MessageBodyPtr body = CHtmlMessageParser(html, 1, 0).parse();
    std::vector<MessageBodyPtr> texts = {body};
    if (auto* mixed = dynamic_cast<CMessageBodyImageText*>(body.get())) texts = mixed->parts;
    for (const auto& part : texts) {
      if (auto* text = dynamic_cast<CMessageBodyText*>(part.get())) {
        EXPECT_EQ(text->text.find_first_of(u"<>"), std::u16string::npos) << u8(html) << " -> " << u8(text->text);
      }
    }
  }
}

}  // namespace
