/*
 * Renders message bodies as JSON for the chat pages, as the content column of the message table,
 * and as summary and search text. Several bodies store the very JSON they show; a text body stores
 * its plain text, and images store their location as held while the page gets a resolved URL.
 * Mentions follow the same split: the stored form keeps the markers, and replaceMentions() puts
 * names in only when a text is shown or searched. A container builds its result by asking each of
 * its parts.
 */
#include "msg/message_body.h"

#include "core/common.h"
#include "fs/paths.h"
#include "msg/context.h"
#include "session_types/session_types.h"
#include "util/charset.h"
#include "fs/file_utils.h"
#include "util/strings.h"

namespace {

std::string u8(const std::u16string& text) { return util::wideToUtf8(text); }

// "[" + the type word + "]": the summary of every body that has no text of its own.
std::u16string typeWordSummary(const char* key, const char* fallback) {
  return u"[" + msgctx::languageText(key, fallback) + u"]";
}

std::string storedJson(const TJson& json) { return util::jsonToString(json.value); }

Json::Value decimalTexts(const std::vector<std::uint64_t>& ids) {
  Json::Value array(Json::arrayValue);
  // Written as strings since a JavaScript number is exact only up to 2^53: 9007199254740993 would
  // arrive as 9007199254740992.
  for (std::uint64_t id : ids) array.append(std::to_string(id));
  return array;
}

Json::Value textArray(const std::vector<std::u16string>& lines) {
  Json::Value array(Json::arrayValue);
  for (const auto& line : lines) array.append(u8(line));
  return array;
}

}  // namespace

std::string IMessageBody::typeName() const { return util::msgTypeName(type); }

// --- text ---

std::string CMessageBodyText::dbContent() const { return u8(text); }

TJson CMessageBodyText::toJson() const {
  TJson json;
  json.value["text"] = u8(text);
  return json;
}

void CMessageBodyText::appendJson(std::string& out) const {
  // Must produce the same object as toJson(); a key added there has to be added here too.
  out += "{\"text\":";
  util::appendJsonString(out, u8(text));
  out += '}';
}

// --- file and folder ---

std::u16string CMessageBodyFile::summary() const { return typeWordSummary("file", "文件"); }

std::u16string CMessageBodyFile::showName() const {
  return ext == u"KXFolderzip" ? util::getFolderZipShowName(name) : name;
}

TJson CMessageBodyFile::toJson() const {
  TJson json;
  Json::Value& v = json.value;
  v["size"] = Json::UInt(size);
  v["url"] = u8(url);
  v["aid"] = u8(aid);
  v["name"] = u8(name);
  v["showName"] = u8(showName());
  v["ext"] = u8(ext);
  v["isDownload"] = isDownload;
  v["ubbText"] = u8(ubbText);
  v["downloadFail"] = downloadFail;
  return json;
}

std::string CMessageBodyFile::dbContent() const { return storedJson(toJson()); }

// --- image ---

std::u16string CMessageBodyImage::summary() const { return typeWordSummary("image", "图片"); }

TJson CMessageBodyImage::jsonWithUrl(const std::string& shownUrl) const {
  TJson json;
  Json::Value& v = json.value;
  v["url"] = shownUrl;
  v["aid"] = u8(aid);
  v["name"] = u8(name);
  v["isDownload"] = isDownload;
  v["ubbText"] = u8(ubbText);
  return json;
}

TJson CMessageBodyImage::toJson() const { return jsonWithUrl(pageUrl()); }
TJson CMessageBodyImage::toJson2() const { return jsonWithUrl(u8(url)); }
// Stores the held location: a resolved one would fix the present message folder, or the
// placeholder picture, into the record.
std::string CMessageBodyImage::dbContent() const { return storedJson(toJson2()); }

std::string CMessageBodyImage::pageUrl() const {
  // A location without a file extension is passed on as it is, with no check for a local file.
  if (util::getExtensionW(url, false).empty()) return u8(url);
  std::string path = u8(url);
  const std::string msgDir = msgctx::messageFolder();
  // Both words stand for the message folder, which ends with "/": with "/m/",
  // "info_modulefiledirimg\a.png" turns into "/m/img/a.png".
  util::replaceAll("info_modulefiledir", msgDir, path);
  util::replaceAll("INFO_QUORVELMSGDIR", msgDir, path);
  // Stored locations may come from a client that separates folders with "\".
  util::replaceAll("\\", "/", path);
  // A file of zero bytes counts as not there and shows the placeholder.
  if (util::isNonEmptyFile(path)) return msgctx::fileUrl(path);
  return msgctx::fileUrl(msgctx::programFolder() + "vantle/images/image.jpg");
}

// --- voice ---

std::u16string CMessageBodyVoice::summary() const { return typeWordSummary("voice", "语音"); }

TJson CMessageBodyVoice::toJson() const {
  TJson json;
  Json::Value& v = json.value;
  v["url"] = u8(url);
  v["name"] = u8(name);
  v["dur"] = std::to_string(dur);  // a string: the pages read it as one
  v["isDownload"] = isDownload;
  return json;
}

std::string CMessageBodyVoice::dbContent() const { return storedJson(toJson()); }

// --- location ---

std::u16string CMessageBodyLocation::summary() const { return typeWordSummary("location", "位置"); }

TJson CMessageBodyLocation::toJson() const {
  TJson json;
  json.value["lng"] = u8(lng);
  json.value["lat"] = u8(lat);
  json.value["title"] = u8(title);
  return json;
}

std::string CMessageBodyLocation::dbContent() const { return storedJson(toJson()); }

// --- image and text, mentions ---

std::u16string CMessageBodyImageText::partsSummary() const {
  std::u16string s;
  for (const auto& part : parts) s += part->summary();
  return s;
}

Json::Value CMessageBodyImageText::partsJson(bool stored) const {
  Json::Value object(Json::objectValue);
  // Without parts the "msg" key is left out, not written as an empty array.
  if (!parts.empty()) {
    Json::Value array(Json::arrayValue);
    for (const auto& part : parts) {
      const bool isText = part->type == MT_TEXT;
      // Text parts have no toJson2() of their own and its default is null, so they use toJson() in
      // both forms; image parts switch between the resolved and the held location.
      Json::Value item = (isText || !stored) ? part->toJson().value : part->toJson2().value;
      if (!item.isObject()) item = Json::Value(Json::objectValue);
      item["type"] = isText ? "text" : "image";
      array.append(std::move(item));
    }
    object["msg"] = std::move(array);
  }
  return object;
}

TJson CMessageBodyImageText::toJson() const {
  TJson json(partsJson(false));
  json.value["ubbText"] = u8(ubbText);
  return json;
}

std::string CMessageBodyImageText::dbContent() const {
  TJson json(partsJson(true));
  json.value["ubbText"] = u8(ubbText);
  return storedJson(json);
}

std::u16string CMessageBodyImageText::searchText() const {
  std::u16string s;
  for (const auto& part : parts) {
    // The line break keeps a search from matching across parts: "ab" and "cd" become two lines, in
    // which "bc" is not found.
    if (part->type == MT_TEXT) s += part->searchText() + u"\n";
  }
  return s;
}

bool CMessageBodyImageText::hasImage() const {
  for (const auto& part : parts) {
    if (part->hasImage()) return true;
  }
  return false;
}

int CMessageBodyAT::atMeType() const {
  // Reads the parts' own text, as summary() would already have replaced the markers.
  const std::u16string s = partsSummary();
  const std::u16string me = u"[@" + util::utf8ToWide(std::to_string(msgctx::signedInUserId())) + u"]";
  // The user's own mention is tested first and outranks one of all. The closing bracket belongs to
  // the marker, so user 7 is not found in "[@71]".
  if (s.find(me) != std::u16string::npos) return 2;
  if (s.find(u"[@all]") != std::u16string::npos) return 1;
  return 0;
}

std::u16string CMessageBodyAT::summary() const {
  std::u16string s = partsSummary();
  replaceMentions(s);
  return s;
}

std::u16string CMessageBodyAT::searchText() const {
  std::u16string s = CMessageBodyImageText::searchText();
  replaceMentions(s);
  return s;
}

TJson CMessageBodyAT::toJson() const {
  TJson json(partsJson(false));
  // Works on a copy, so ubbText keeps its markers for dbContent().
  std::u16string shown = ubbText;
  replaceMentions(shown);
  json.value["ubbText"] = u8(shown);
  return json;
}

// --- notice ---

std::u16string CMessageBodyNotice::summary() const { return typeWordSummary("notice", "事务提醒"); }

TJson CMessageBodyNotice::toJson() const {
  TJson json;
  json.value["url"] = u8(url);
  json.value["text"] = u8(text);
  return json;
}

std::string CMessageBodyNotice::dbContent() const { return storedJson(toJson()); }

// --- forwarded history ---

std::u16string CMessageBodyHistory::summary() const { return typeWordSummary("history", "聊天记录"); }

void CMessageBodyHistory::addText(std::u16string line) {
  if (line.empty()) return;
  util::replaceAllW(u"&#124;", u"|", line);
  texts.push_back(std::move(line));
}

TJson CMessageBodyHistory::toJson() const {
  TJson json;
  json.value["scene"] = u8(scene);
  json.value["texts"] = textArray(texts);
  json.value["msgIds"] = decimalTexts(msgIds);
  json.value["ubbText"] = u8(ubbText);
  return json;
}

std::string CMessageBodyHistory::dbContent() const { return storedJson(toJson()); }

// --- mentions ---

void replaceMentions(std::u16string& text) {
  if (text.empty()) return;
  // Goes first because the loop below resolves only numeric ids.
  util::replaceAllW(u"[@all]", msgctx::languageText("atAll", "@全体成员"), text);
  size_t from = 0;
  for (;;) {
    const size_t open = text.find(u"[@", from);
    if (open == std::u16string::npos) return;
    const size_t close = text.find(u']', open + 2);
    if (close == std::u16string::npos) return;
    const std::u16string inner = text.substr(open + 2, close - open - 2);
    std::string name;
    if (util::isNumberW(inner)) {
      const std::uint64_t id = util::toUInt64(util::wideToUtf8(inner));
      const SessionDirectory* directory = sessionDirectory();
      // The range check comes before the cast: 4294967303 would otherwise wrap to 7 and show
      // another user's name. Without a directory the name stays empty.
      if (directory && id != 0 && id <= 0xFFFFFFFFu) name = directory->userName(static_cast<std::uint32_t>(id));
    }
    if (name.empty()) {
      // An unresolved marker stays in the text; moving past it keeps the loop from finding it
      // again forever.
      from = close + 1;
      continue;
    }
    const std::u16string shown = u"@" + util::utf8ToWide(name);
    text.replace(open, close + 1 - open, shown);
    // Resumes behind the inserted name, so brackets in a name are not read as a marker. "[@7] hi"
    // with the name "Li" becomes "@Li hi", and the search goes on at 3.
    from = open + shown.size();
  }
}
