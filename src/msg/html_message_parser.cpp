/*
 * Turns one stored HTML fragment into a message body by testing it for known markers in a fixed
 * order, the first match deciding. Links, voice panels and locations come first, then transfer and
 * recall notices, then images; the rest is unwrapped and shown as text unless it holds a [fm] or
 * [im] spec. The order matters because later steps cut tags that earlier tests look for. parse()
 * works on its own text member, so a second call would start from the altered text.
 */
#include "msg/html_message_parser.h"

#include <initializer_list>

#include "fs/file_utils.h"
#include "util/charset.h"
#include "util/html.h"
#include "util/strings.h"

namespace {

bool has(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

bool hasAny(std::u16string_view text, std::initializer_list<std::u16string_view> parts) {
  for (const auto part : parts) {
    if (has(text, part)) return true;
  }
  return false;
}

std::u16string between(std::u16string_view text, std::u16string_view start, std::u16string_view end) {
  return util::getBetweenW(text, start, end, false);
}

// An unsigned decimal field of a spec; 0 when it is no number or beyond 32 bits.
std::uint32_t specNumber(const std::u16string& field) {
  const std::uint64_t v = util::toUInt64(util::wideToUtf8(field));
  return v <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(v) : 0;
}

// Notices: what stands before the first "<div" is the old window's framing.
void cutToDivAndStrip(std::u16string& text) {
  if (const size_t div = text.find(u"<div"); div != std::u16string::npos) text.erase(0, div);
  text = util::stripTagsW(text);
}

// Removes every "<div" through the next ">", earliest first (so a "<div"
// that a removal joins together goes too); stops at one without ">". One
// pass: the output so far is the text with every earlier opening removed.
void removeDivOpenings(std::u16string& text) {
  constexpr std::u16string_view kOpen = u"<div";
  std::u16string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    // The check runs after each copied character, on the end of the output, which is how a joined
    // opening is noticed. With "<d<div>iv>x" the inner tag is removed first, the output "<d" then
    // grows to "<div" again, and that one is removed through its ">" too, leaving "x".
    out += text[at++];
    if (!out.ends_with(kOpen)) continue;
    const size_t close = text.find(u'>', at);
    if (close == std::u16string::npos) {
      out.append(text, at);
      break;
    }
    out.erase(out.size() - kOpen.size());
    at = close + 1;
  }
  text = std::move(out);
}

// The content of the first div: after the ">" of the first "<div", up to its
// closing "</div>" at the end, else up to the last "</div>", else to the end.
std::u16string firstDivContent(const std::u16string& text) {
  const size_t div = text.find(u"<div");
  // A missing "<div" and one without ">" both end up as npos here, so either way the text comes
  // back unchanged.
  const size_t close = div == std::u16string::npos ? div : text.find(u'>', div);
  if (close == std::u16string::npos) return text;
  std::u16string inner = text.substr(close + 1);
  // Searching from the end keeps nested divs whole: "<div><div>a</div></div>" gives
  // "<div>a</div>". Whatever follows the last closing tag is dropped.
  if (const size_t end = inner.rfind(u"</div>"); end != std::u16string::npos) inner.erase(end);
  return inner;
}

std::u16string asciiLower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

}  // namespace

MessageBodyPtr makeHtmlTextBody(std::u16string& text) {
  util::replaceAllW(u"<br>", u"", text);
  return makeTextBody(text);
}

MessageBodyPtr makeLocalFileBody(const std::u16string& path) {
  auto body = std::make_shared<CMessageBodyFile>();
  body->url = path;
  body->name = util::getFileNameW(path);
  body->ext = util::getExtensionW(body->name, false);
  const std::uint64_t size = util::getFileSizeW(path);
  // Sizes beyond 32 bits are capped, not wrapped: a file of 5000000000 bytes is recorded as
  // 4294967295.
  body->size = size <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(size) : 0xFFFFFFFFu;
  body->isDownload = true;
  return body;
}

namespace {

// A spec of three fields or more fills a new body; a shorter one is shown as text.
template <class Body, class Fill>
MessageBodyPtr specBody(std::u16string& spec, Fill fill) {
  const auto fields = util::splitW(spec, u'|', true);
  // The fill functions read fields[0] to fields[2] unchecked and rely on this test; "7|a.txt" has
  // two fields and is shown as text.
  if (fields.size() < 3) return makeHtmlTextBody(spec);
  auto body = std::make_shared<Body>();
  fill(*body, fields);
  return body;
}

}  // namespace

MessageBodyPtr makeFileSpecBody(std::u16string spec) {
  return specBody<CMessageBodyFile>(spec, [](CMessageBodyFile& file, const auto& fields) {
    file.aid = fields[0];
    file.name = fields[1];
    file.ext = util::getExtensionW(file.name, false);
    file.size = specNumber(fields[2]);
  });
}

MessageBodyPtr makeVoiceSpecBody(std::u16string spec) {
  return specBody<CMessageBodyVoice>(spec, [](CMessageBodyVoice& voice, const auto& fields) {
    voice.url = fields[0];
    voice.name = fields[1];
    voice.dur = specNumber(fields[2]);
  });
}

MessageBodyPtr makeImageSpecBody(std::u16string spec) {
  return specBody<CMessageBodyImage>(spec, [](CMessageBodyImage& image, const auto& fields) {
    image.aid = fields[0];
    image.name = fields[1];
  });
}

MessageBodyPtr makeImageUrlBody(const std::u16string& source) {
  auto body = std::make_shared<CMessageBodyImage>();
  body->url = source;
  body->isDownload = true;
  return body;
}

MessageBodyPtr parseHtmlImageText(const std::u16string& text) {
  // Lower case lets one search find "<img" and "<IMG" alike; only A to Z change, so positions and
  // length stay the same.
  const std::u16string rest = asciiLower(text);
  std::u16string collected;
  std::vector<MessageBodyPtr> parts;
  for (size_t at = 0; at < rest.size();) {
    const size_t img = rest.find(u"<img", at);
    if (img == std::u16string::npos) {
      collected.append(rest, at);
      break;
    }
    collected.append(rest, at, img - at);
    const size_t close = rest.find(u'>', img);
    if (close == std::u16string::npos) {
      collected.append(rest, img);
      break;
    }
    const std::u16string_view tag = std::u16string_view(rest).substr(img, close - img + 1);
    if (const std::u16string source = between(tag, u"src=\"", u"\""); !source.empty()) {
      parts.push_back(makeImageUrlBody(source));
    } else {
      collected += tag;
    }
    at = close + 1;
  }
  // All images come before the text: a<img src="x.png">b gives the image x.png and then the text
  // "ab".
  if (!collected.empty()) parts.push_back(makeTextBody(collected));
  // Exactly one part needs no wrapper; an empty fragment has none and yields an image-text body
  // without parts.
  if (parts.size() == 1) return parts.front();
  auto body = std::make_shared<CMessageBodyImageText>();
  body->parts = std::move(parts);
  return body;
}

MessageBodyPtr CHtmlMessageParser::parse() {
  std::u16string& t = text;
  // The tests below look for literal tags, so escaped brackets are decoded first.
  util::replaceAllW(u"&lt;", u"<", t);
  util::replaceAllW(u"&gt;", u">", t);

  if (has(t, u"<a href") && has(t, u"external.OpenSendFile")) {
    std::u16string path = between(t, u"OpenSendFile(\"", u"\")");
    if (path.empty()) return makeHtmlTextBody(t);
    util::replaceAllW(u"\\\\", u"\\", path);
    return makeLocalFileBody(path);
  }
  if (has(t, u"<a href") && has(t, u"external.DownloadSynFile")) {
    return makeFileSpecBody(between(t, u"DownloadSynFile(\"", u"\")"));
  }
  if (has(t, u"<div class='vmPanel")) return makeVoiceSpecBody(between(t, u"action-data='", u"'"));
  if (has(t, u"我在这里") && has(t, u"<a href")) {
    auto body = std::make_shared<CMessageBodyLocation>();
    // Two cuts: the link's href value, then its part between "address=" and "&". The coordinates
    // stay empty.
    body->title = between(between(t, u"href='", u"'"), u"address=", u"&");
    return body;
  }
  // Both a bracketed file or folder name and an outcome phrase are needed; a chat line with just
  // one of them goes on to the later tests.
  const bool fileNotice = hasAny(t, {u"文件[", u"文件夹["}) &&
                          hasAny(t, {u"完成了离线文件", u"拒绝了离线文件", u"您已重新下载", u"上传完毕"});
  if (has(t, u"撤回了一条消息") || fileNotice) {
    cutToDivAndStrip(t);
    return makeSystemTextBody(t);
  }
  if (hasAny(t, {u"传送完毕", u"上传未成功"})) {
    cutToDivAndStrip(t);
    if (has(t, u"文件[")) return makeSystemTextBody(t);
    return makeHtmlTextBody(t);
  }

  // Must run before the image test, or a text with emoticons would be taken for one with pictures.
  util::replaceEmoticonImgTags(t);
  if (hasAny(t, {u"<img", u"<IMG"})) {
    util::replaceAllW(u"</div>", u"", t);
    removeDivOpenings(t);
    return parseHtmlImageText(t);
  }
  if (has(t, u"<div")) t = firstDivContent(t);
  // A group notice is shown as text like any other, without breaks.
  if (has(t, u"群发：")) return makeHtmlTextBody(t);
  if (has(t, u"[fm]") && has(t, u"[/fm]")) return makeFileSpecBody(between(t, u"[fm]", u"[/fm]"));
  if (has(t, u"[im]") && has(t, u"[/im]")) return makeImageSpecBody(between(t, u"[im]", u"[/im]"));
  return makeHtmlTextBody(t);
}
