#include "msg/message_parser.h"

#include "fs/file_utils.h"
#include "msg/context.h"
#include "util/charset.h"
#include "util/strings.h"

namespace {

constexpr char16_t kFormatError[] = u"消息格式异常。";
constexpr char16_t kUnsupportedType[] = u"消息类型不支持，请升级客户端。";

std::u16string wtext(const TJson& json, const char* key) { return util::utf8ToWide(json.getString(key)); }

// Older clients stored the source text as "ubbtext"; "ubbText" wins when both are there.
std::u16string storedSourceText(const TJson& json) {
  const bool modern = json.value.isObject() && json.value.isMember("ubbText");
  return wtext(json, modern ? "ubbText" : "ubbtext");
}

std::shared_ptr<CMessageBodyText> textBody(std::u16string text, std::int32_t type) {
  auto body = std::make_shared<CMessageBodyText>(type);
  body->text = std::move(text);
  return body;
}

// An unsigned decimal field of a tag; 0 when it is empty, not a number or too large.
std::uint32_t fieldNumber(const std::u16string& field) {
  const std::uint64_t v = util::toUInt64(util::wideToUtf8(field));
  return v <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(v) : 0;
}

std::u16string extensionOf(const std::u16string& name) { return util::getExtensionW(name, false); }

// The text between the first opening tag and the last closing tag.
std::u16string innerText(const std::u16string& text, std::u16string_view open, std::u16string_view close) {
  const size_t a = text.find(open);
  if (a == std::u16string::npos) return {};
  const size_t b = text.rfind(close);
  if (b == std::u16string::npos) return {};
  const size_t from = a + open.size();
  if (b < from) return text.substr(from);
  return text.substr(from, b - from);
}

template <class Part>
void readParts(const TJson& json, std::vector<MessageBodyPtr>& parts, Part readImage) {
  const TJson list = json.getChild("msg");
  if (!list.value.isArray()) return;
  for (unsigned i = 0; i < list.value.size(); ++i) {
    const TJson item = list.getItem(i);
    if (item.getString("type") == "image") {
      parts.push_back(readImage(item));
    } else {
      parts.push_back(readDbText(item));
    }
  }
}

// The members that stored and page JSON share for files and images.
void readFileFields(CMessageBodyFile& body, const TJson& json) {
  body.url = wtext(json, "url");
  body.aid = wtext(json, "aid");
  body.name = wtext(json, "name");
  body.ext = wtext(json, "ext");
  body.size = json.getInt("size");
  body.isDownload = json.getBool("isDownload");
  body.downloadFail = json.getBool("downloadFail");
}

void readImageFields(CMessageBodyImage& body, const TJson& json) {
  body.url = wtext(json, "url");
  body.aid = wtext(json, "aid");
  body.name = wtext(json, "name");
  body.isDownload = json.getBool("isDownload");
}

MessageBodyPtr pageImage(const TJson& json) {
  auto body = std::make_shared<CMessageBodyImage>();
  readImageFields(*body, json);
  body->isBase64 = json.getBool("isBase64");
  body->ext = wtext(json, "ext");
  body->ubbText = wtext(json, "ubbText");
  return body;
}

MessageBodyPtr pageFile(const TJson& json) {
  auto body = json.getString("ext") == "KXFolderzip" ? std::make_shared<CMessageBodyFolder>()
                                                      : std::make_shared<CMessageBodyFile>();
  readFileFields(*body, json);
  body->ubbText = wtext(json, "ubbText");
  return body;
}

template <class Body>
MessageBodyPtr pageParts(const TJson& json) {
  auto body = std::make_shared<Body>();
  readParts(json, body->parts, pageImage);
  body->ubbText = wtext(json, "ubbText");
  return body;
}

template <class Body>
MessageBodyPtr storedParts(const TJson& json) {
  auto body = std::make_shared<Body>();
  readParts(json, body->parts, readDbImage);
  body->ubbText = storedSourceText(json);
  return body;
}

}  // namespace

MessageBodyPtr makeTextBody(std::u16string text) { return textBody(std::move(text), MT_TEXT); }
MessageBodyPtr makeSystemTextBody(std::u16string text) { return textBody(std::move(text), MT_SYSTEM); }

// --- readers of stored and page JSON ---

MessageBodyPtr readDbFile(const TJson& json) {
  auto body = std::make_shared<CMessageBodyFile>();
  readFileFields(*body, json);
  body->ubbText = storedSourceText(json);
  return body;
}

MessageBodyPtr readDbImage(const TJson& json) {
  auto body = std::make_shared<CMessageBodyImage>();
  readImageFields(*body, json);
  body->ubbText = storedSourceText(json);
  return body;
}

MessageBodyPtr readDbVoice(const TJson& json) {
  auto body = std::make_shared<CMessageBodyVoice>();
  body->url = wtext(json, "url");
  body->name = wtext(json, "name");
  body->dur = json.getInt("dur");
  body->isDownload = json.getBool("isDownload");
  return body;
}

MessageBodyPtr readDbLocation(const TJson& json) {
  auto body = std::make_shared<CMessageBodyLocation>();
  body->title = wtext(json, "title");
  body->lng = wtext(json, "lng");
  body->lat = wtext(json, "lat");
  return body;
}

MessageBodyPtr readDbText(const TJson& json) { return makeTextBody(wtext(json, "text")); }

MessageBodyPtr readDbNotice(const TJson& json) {
  auto body = std::make_shared<CMessageBodyNotice>();
  body->text = wtext(json, "text");
  body->url = wtext(json, "url");
  return body;
}

MessageBodyPtr readDbImageText(const TJson& json) { return storedParts<CMessageBodyImageText>(json); }
MessageBodyPtr readDbAt(const TJson& json) { return storedParts<CMessageBodyAT>(json); }

MessageBodyPtr readDbHistory(const TJson& json) {
  auto body = std::make_shared<CMessageBodyHistory>();
  body->scene = wtext(json, "scene");
  const TJson texts = json.getChild("texts");
  for (unsigned i = 0; texts.value.isArray() && i < texts.value.size(); ++i) body->addText(texts.getItemWString(i));
  const TJson ids = json.getChild("msgIds");
  for (unsigned i = 0; ids.value.isArray() && i < ids.value.size(); ++i) {
    if (const std::uint64_t id = util::toUInt64(ids.getItemString(i)); id != 0) body->msgIds.push_back(id);
  }
  body->ubbText = storedSourceText(json);
  return body;
}

// --- stored content ---

MessageBodyPtr CDbMessageParser::makeSystemText() const { return textBody(text, MT_SYSTEM); }
MessageBodyPtr CDbMessageParser::makeTemporaryText() const { return textBody(text, MT_TEMPORARY); }
MessageBodyPtr CDbMessageParser::makePlainText() const { return textBody(text, MT_TEXT); }

MessageBodyPtr CDbMessageParser::parse() {
  using Reader = MessageBodyPtr (*)(const TJson&);
  Reader reader = nullptr;
  switch (type) {
    case MT_SYSTEM: return makeSystemText();
    case MT_TEMPORARY: return makeTemporaryText();
    case MT_FILE: reader = readDbFile; break;
    case MT_IMAGE: reader = readDbImage; break;
    case MT_VOICE: reader = readDbVoice; break;
    case MT_LOCATION: reader = readDbLocation; break;
    case MT_IMAGE_TEXT: reader = readDbImageText; break;
    case MT_NOTICE: reader = readDbNotice; break;
    case MT_AT: reader = readDbAt; break;
    case MT_HISTORY: reader = readDbHistory; break;
    default: return makePlainText();
  }
  TJson json;
  if (!json.parse(util::wideToUtf8(text))) return makePlainText();
  return reader(json);
}

// --- page content ---

MessageBodyPtr CJsonMessageParser::parse() {
  switch (type) {
    case MT_FILE: return pageFile(content_);
    case MT_IMAGE: return pageImage(content_);
    case MT_VOICE: return readDbVoice(content_);
    case MT_LOCATION: return readDbLocation(content_);
    case MT_IMAGE_TEXT: return pageParts<CMessageBodyImageText>(content_);
    case MT_AT: return pageParts<CMessageBodyAT>(content_);
    case MT_SYSTEM: return textBody(wtext(content_, "text"), MT_SYSTEM);
    case MT_TEMPORARY: return textBody(wtext(content_, "text"), MT_TEMPORARY);
    default: return readDbText(content_);
  }
}

// --- UBB text ---

std::int32_t detectType(const std::u16string& text) {
  if (text.size() <= 9) return MT_TEXT;
  const std::u16string_view head = std::u16string_view(text).substr(0, 4);
  const std::u16string_view tail = std::u16string_view(text).substr(text.size() - 5);
  struct Tag {
    std::u16string_view open, close;
    std::int32_t type;
  };
  static constexpr Tag kWhole[] = {
      {u"[fm]", u"[/fm]", MT_FILE},
      {u"[lm]", u"[/lm]", MT_LOCATION},
      {u"[vm]", u"[/vm]", MT_VOICE},
      {u"[im]", u"[/im]", MT_IMAGE},
  };
  for (const Tag& tag : kWhole) {
    if (head == tag.open && tail == tag.close) return tag.type;
  }
  if (text.find(u"[im]") != std::u16string::npos && text.find(u"[/im]") != std::u16string::npos) return MT_IMAGE_TEXT;
  return MT_TEXT;
}

MessageBodyPtr CUbbMessageParser::parse() {
  if (type < MT_TEXT || type > MT_HISTORY) type = detectType(text);
  return parseKnownType();
}

MessageBodyPtr CUbbMessageParser::parseKnownType() {
  switch (type) {
    case MT_TEXT: return makeTextBody(text);
    case MT_SYSTEM: return makeSystemTextBody(text);
    case MT_TEMPORARY: return textBody(text, MT_TEMPORARY);
    case MT_DIFFERENT: return parseDifferent();
    default: break;
  }
  if (text.size() <= 2) return makeTextBody(text);
  switch (type) {
    case MT_IMAGE_TEXT: return parseImageText();
    case MT_AT: return parseAt();
    case MT_NOTICE: return makeSystemTextBody(kUnsupportedType);
    default: return parseTagged();
  }
}

MessageBodyPtr CUbbMessageParser::parseTagged() {
  struct Tag {
    std::int32_t type;
    std::u16string_view open, close;
  };
  static constexpr Tag kTags[] = {
      {MT_FILE, u"[fm]", u"[/fm]"},     {MT_IMAGE, u"[im]", u"[/im]"},   {MT_VOICE, u"[vm]", u"[/vm]"},
      {MT_LOCATION, u"[lm]", u"[/lm]"}, {MT_HISTORY, u"[hm]", u"[/hm]"},
  };
  const Tag* tag = nullptr;
  for (const Tag& t : kTags) {
    if (t.type == type) tag = &t;
  }
  const auto fields = util::splitW(innerText(text, tag->open, tag->close), u'|', false);
  if (fields.size() < 3) return makeSystemTextBody(kFormatError);
  MessageBodyPtr body;
  switch (type) {
    case MT_FILE: body = parseFile(fields); break;
    case MT_IMAGE: body = parseImage(fields); break;
    case MT_VOICE: {
      auto voice = std::make_shared<CMessageBodyVoice>();
      voice->url = fields[0];
      voice->name = fields[1];
      voice->dur = fieldNumber(fields[2]);
      body = voice;
      break;
    }
    case MT_LOCATION: {
      auto location = std::make_shared<CMessageBodyLocation>();
      location->lng = fields[0];
      location->lat = fields[1];
      location->title = fields[2];
      body = location;
      break;
    }
    default: body = parseHistory(fields); break;
  }
  return body ? body : makeSystemTextBody(kFormatError);
}

MessageBodyPtr CUbbMessageParser::parseFile(const std::vector<std::u16string>& fields) const {
  auto body = std::make_shared<CMessageBodyFile>();
  body->aid = fields[0];
  body->name = fields[1];
  body->ext = extensionOf(body->name);
  body->size = fieldNumber(fields[2]);
  body->ubbText = text;
  return body;
}

MessageBodyPtr CUbbMessageParser::parseImage(const std::vector<std::u16string>& fields) const {
  auto body = std::make_shared<CMessageBodyImage>();
  body->aid = fields[0];
  body->name = fields[1];
  body->ubbText = text;
  return body;
}

MessageBodyPtr CUbbMessageParser::parseHistory(const std::vector<std::u16string>& fields) const {
  if (fields.size() < 5) return nullptr;
  auto body = std::make_shared<CMessageBodyHistory>();
  body->scene = fields[0];
  for (size_t i = 1; i <= 3; ++i) body->addText(fields[i]);
  for (size_t i = 4; i < fields.size(); ++i) {
    const std::uint64_t id = util::toUInt64(util::wideToUtf8(fields[i]));
    if (id == 0) return nullptr;
    body->msgIds.push_back(id);
  }
  body->ubbText = text;
  return body;
}

std::vector<MessageBodyPtr> CUbbMessageParser::splitImageParts() const {
  std::vector<MessageBodyPtr> parts;
  std::u16string rest = text;
  while (!rest.empty()) {
    const size_t p = rest.find(u"[im]");
    if (p == std::u16string::npos) {
      parts.push_back(makeTextBody(rest));
      break;
    }
    const std::u16string pending = rest.substr(0, p);
    rest.erase(0, p);
    const size_t q = rest.find(u"[/im]");
    if (q == std::u16string::npos) {
      parts.push_back(makeTextBody(pending + rest));
      break;
    }
    const auto fields = util::splitW(std::u16string_view(rest).substr(4, q - 4), u'|', true);
    const size_t tagEnd = q + 5;
    if (fields.size() >= 3) {
      if (!pending.empty()) parts.push_back(makeTextBody(pending));
      parts.push_back(parseImage(fields));
    } else {
      parts.push_back(makeTextBody(pending + rest.substr(0, tagEnd)));
    }
    rest.erase(0, tagEnd);
  }
  return parts;
}

MessageBodyPtr CUbbMessageParser::parseImageText() const {
  auto parts = splitImageParts();
  if (parts.size() == 1) return parts.front();
  auto body = std::make_shared<CMessageBodyImageText>();
  body->parts = std::move(parts);
  body->ubbText = text;
  return body;
}

MessageBodyPtr CUbbMessageParser::parseAt() const {
  auto body = std::make_shared<CMessageBodyAT>();
  body->parts = splitImageParts();
  body->ubbText = text;
  return body;
}

MessageBodyPtr CUbbMessageParser::parseDifferent() const {
  const std::u16string who =
      fromSelf_ ? msgctx::languageText("you", "您") : msgctx::languageText("other", "对方");
  return makeSystemTextBody(who + text);
}
