// The JSON forms in which the pages see and change the settings.
#include "settings/records.h"
#include "util/json.h"
#include "util/strings.h"

namespace {

// A member the page sent; an absent or null member keeps the field as it is.
bool sent(const TJson& json, const char* key) {
  // The object test comes first because JsonCpp does not allow a member lookup on an array or a
  // plain value. The const lookup does not insert a missing key.
  return json.value.isObject() && json.value.isMember(key) && !json.value[key].isNull();
}

void takeText(const TJson& json, const char* key, std::string& field) {
  if (sent(json, key)) field = json.getString(key);
}

void takeBool(const TJson& json, const char* key, bool& field) {
  if (sent(json, key)) field = json.getBool(key);
}

void takeInt(const TJson& json, const char* key, int32_t& field) {
  if (sent(json, key)) field = static_cast<int32_t>(json.getInt(key));
}

// Negative numbers wrap when shown this way: -1 goes out as 4294967295.
Json::Value unsignedValue(int32_t v) { return Json::Value(static_cast<Json::UInt>(v)); }

}  // namespace

TJson UrlInfo::toJson() const {
  // Extends the login form, so a key added there appears in both forms.
  TJson j = toLoginJson();
  j.value["imIp"] = imIp;
  j.value["imPort"] = unsignedValue(imPort);
  return j;
}

TJson UrlInfo::toLoginJson() const {
  TJson j{Json::Value(Json::objectValue)};
  j.value["id"] = unsignedValue(id);
  j.value["name"] = name;
  j.value["oaAddr"] = oaAddr;
  return j;
}

void UrlInfo::fromJson(const TJson& json) {
  // id, name, imIp and imPort are read without a presence test, so unlike the address they do not
  // keep their old values by design of this method; callers should pass a complete entry.
  id = static_cast<int32_t>(json.getInt("id"));
  name = json.getString("name");
  // The address may come under either key. When both are present the later line wins: "ip" = "a"
  // with "oaAddr" = "b" stores "b". With neither, the address stays as it is.
  if (json.value.isObject() && json.value.isMember("ip")) oaAddr = json.getString("ip");
  if (json.value.isObject() && json.value.isMember("oaAddr")) oaAddr = json.getString("oaAddr");
  imIp = json.getString("imIp");
  imPort = static_cast<int32_t>(json.getInt("imPort"));
}

TJson OaConfig::quickRepliesToJson() const {
  TJson j{Json::Value(Json::arrayValue)};
  // The map orders ids as text, so "10" comes before "2".
  for (const auto& [id, content] : quickReplays) {
    Json::Value reply(Json::objectValue);
    reply["id"] = id;
    reply["content"] = content;
    j.value.append(std::move(reply));
  }
  return j;
}

TJson OaConfig::toJson() const {
  TJson j{Json::Value(Json::objectValue)};
  Json::Value& v = j.value;
  v["userName"] = userName;
  v["passWord"] = passWord;
  v["urls"] = Json::Value(Json::arrayValue);
  for (const UrlInfo& u : urls) v["urls"].append(u.toJson().value);
  v["isDemoUrlVisible"] = isDemoUrlVisible;
  v["demoUrlText"] = demoUrlText;
  v["demoUrlValue"] = demoUrlValue;
  v["isAutoLogin"] = isAutoLogin;
  std::string receive = receiveFileUrl;
  // The literals stand for two backslashes and one. The replacement works on a copy, so the stored
  // path keeps its own form.
  util::replaceAll("\\\\", "\\", receive);
  v["receiveFileUrl"] = receive;
  v["closeVoice"] = closeVoice;
  v["autoReceive"] = autoReceive;
  v["quickReplays"] = quickRepliesToJson().value;
  v["autoOffline"] = autoOffline;
  v["autoOfflineTime"] = autoOfflineTime;
  v["autoReplayWhenBusy"] = autoReplayWhenBusy;
  v["autoReplayWhenOffline"] = autoReplayWhenOffline;
  v["autoReplayContent"] = autoReplayContent;
  v["sendMsgKey"] = sendMsgKey;
  v["captureScreenCustom"] = captureScreenCustom;
  v["autoRun"] = autoRun;
  v["closeEvent"] = closeEvent;
  v["ctrlEnter"] = ctrlEnter;
  // Sent as a signed number, unlike chatFontSize, so a negative mode stays negative.
  v["remindMode"] = Json::Value(static_cast<Json::Int>(remindMode));
  v["defaultShow"] = defaultShow;
  v["receiveWithSender"] = receiveWithSender;
  v["chatFontSize"] = unsignedValue(chatFontSize);
  v["downloadedCloseDownWnd"] = downloadedCloseDownWnd;
  return j;
}

TJson OaConfig::toLoginJson() const {
  TJson j{Json::Value(Json::objectValue)};
  Json::Value& v = j.value;
  v["userName"] = userName;
  v["passWord"] = passWord;
  v["isRemember"] = isRemember;
  v["isAutoLogin"] = isAutoLogin;
  v["urlId"] = unsignedValue(urlId);
  v["urlTexts"] = Json::Value(Json::arrayValue);
  for (const UrlInfo& u : urls) v["urlTexts"].append(u.toLoginJson().value);
  // The demo entry is appended after the real ones, and only when it has a text to show.
  if (isDemoUrlVisible && !demoUrlText.empty()) {
    Json::Value demo(Json::objectValue);
    // Id 0 is the value of urlId that getOaAddress resolves to the demo address while the demo
    // entry is visible.
    demo["id"] = 0;
    demo["name"] = demoUrlText;
    demo["oaAddr"] = demoUrlValue;
    v["urlTexts"].append(std::move(demo));
  }
  return j;
}

TJson OaConfig::toChatJson() const {
  TJson j{Json::Value(Json::objectValue)};
  Json::Value& v = j.value;
  v["captureIgnoreWindow"] = captureIgnoreWindow;
  v["theme"] = theme;
  v["autoReceive"] = autoReceive;
  v["quickReplays"] = quickRepliesToJson().value;
  v["ctrlEnter"] = ctrlEnter;
  v["menuUse"] = menuUse;
  // A constant empty list; no field of the record stands behind it.
  v["hide"] = Json::Value(Json::arrayValue);
  v["chatFontSize"] = unsignedValue(chatFontSize);
  return j;
}

void OaConfig::fromJson(const TJson& data) {
  // Resetting the version affects the launcher form: write() then stops after this number, because
  // 0.0 is below kLauncherFieldsSince. The client form still writes every field.
  dataVersion = 0.0;
  takeText(data, "userName", userName);
  takeText(data, "passWord", passWord);
  if (sent(data, "urls")) {
    // The sent list replaces the old one whole; entries are not merged by id. Since the clearing
    // comes before the array test, a value that is not an array leaves no entries.
    urls.clear();
    const TJson list = TJson(data.value["urls"]);
    for (Json::ArrayIndex i = 0; list.value.isArray() && i < list.value.size(); ++i) {
      UrlInfo u;
      u.fromJson(list.getItem(i));
      urls.push_back(std::move(u));
    }
  }
  takeBool(data, "isDemoUrlVisible", isDemoUrlVisible);
  takeText(data, "demoUrlText", demoUrlText);
  takeText(data, "demoUrlValue", demoUrlValue);
  takeBool(data, "isAutoLogin", isAutoLogin);
  takeText(data, "receiveFileUrl", receiveFileUrl);
  takeBool(data, "closeVoice", closeVoice);
  takeBool(data, "autoReceive", autoReceive);
  if (sent(data, "quickReplays")) {
    // As with the server entries, the new replies replace all old ones, and an empty array removes
    // them all.
    quickReplays.clear();
    const Json::Value& replies = data.value["quickReplays"];
    const auto addReply = [this](const Json::Value& v) {
      const TJson reply(v);
      quickReplays.emplace(reply.getString("id"), reply.getString("content"));  // the first of an id stays
    };
    // A single reply may also come bare, without an array around it; it then becomes the only
    // reply.
    if (replies.isArray())
      for (const Json::Value& r : replies) addReply(r);
    else
      addReply(replies);
  }
  takeBool(data, "autoOffline", autoOffline);
  takeText(data, "autoOfflineTime", autoOfflineTime);
  takeBool(data, "autoReplayWhenBusy", autoReplayWhenBusy);
  takeBool(data, "autoReplayWhenOffline", autoReplayWhenOffline);
  takeText(data, "autoReplayContent", autoReplayContent);
  takeText(data, "sendMsgKey", sendMsgKey);
  takeText(data, "captureScreenCustom", captureScreenCustom);
  takeText(data, "autoRun", autoRun);
  takeText(data, "closeEvent", closeEvent);
  takeBool(data, "ctrlEnter", ctrlEnter);
  takeInt(data, "remindMode", remindMode);
  takeText(data, "defaultShow", defaultShow);
  takeBool(data, "receiveWithSender", receiveWithSender);
  takeInt(data, "chatFontSize", chatFontSize);
  takeBool(data, "downloadedCloseDownWnd", downloadedCloseDownWnd);
  // Runs even when the page sent no known member, so each call rewrites the file.
  save();
}

void OaConfig::fromChatJson(const TJson& json) {
  // Here a member that is present counts, null included.
  const auto has = [&json](const char* key) { return json.value.isObject() && json.value.isMember(key); };
  // These keys are not the mirror of toChatJson: urlId and locale are accepted here but not sent
  // there, while autoReceive, quickReplays and chatFontSize are sent there but ignored here.
  if (has("captureIgnoreWindow")) captureIgnoreWindow = json.getBool("captureIgnoreWindow");
  if (has("theme")) theme = json.getString("theme");
  if (has("urlId")) urlId = static_cast<int32_t>(json.getInt("urlId"));
  if (has("ctrlEnter")) ctrlEnter = json.getBool("ctrlEnter");
  if (has("menuUse")) menuUse = json.getString("menuUse");
  if (has("locale")) locale = json.getString("locale");
  save();
}

TJson AccountMap::toJson() const {
  TJson j{Json::Value(Json::arrayValue)};
  // Domains come in text order and accounts in list order, which add() keeps newest first. A
  // domain whose accounts were all removed still gives an entry, with an empty array.
  for (const auto& [domain, accounts] : domains_) {
    Json::Value entry(Json::objectValue);
    entry["domain"] = domain;
    entry["accounts"] = Json::Value(Json::arrayValue);
    for (const Account& a : accounts) {
      Json::Value account(Json::objectValue);
      account["name"] = a.name;
      account["pass"] = a.pass;
      entry["accounts"].append(std::move(account));
    }
    j.value.append(std::move(entry));
  }
  return j;
}
