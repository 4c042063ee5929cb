/*
 * Pins the JSON forms of the settings records in both directions. The golden test compares whole
 * serialized strings, so a changed member name, order or default shows; the later tests feed JSON
 * back into the record from fixedConfig and check which fields change and which stay.
 */
#include <gtest/gtest.h>

#include "settings/records.h"
#include "util/json.h"

namespace {

OaConfig fixedConfig() {
  OaConfig c;
  c.userName = "0123";
  c.demoUrlValue = "https://demo";
  c.demoUrlText = "Demo";
  // Each place holds two backslashes here, and the golden text shows the same two, which a JSON
  // reader takes as one.
  c.receiveFileUrl = "C:\\\\recv\\\\";
  // The ids are strings, so the map puts "10" before "9" and the golden forms list ten first.
  c.quickReplays = {{"9", "nine"}, {"10", "ten"}};
  c.urls = {{3, "Ours", "http://oa.cn/", "im.cn", 1188}};
  c.autoReplayContent = "away";
  return c;
}

TJson parsed(const std::string& text) {
  TJson j;
  EXPECT_TRUE(j.parse(text)) << text;
  return j;
}

TEST(SettingsJson, GoldenForms) {
  const OaConfig c = fixedConfig();
  EXPECT_EQ(util::jsonToString(c.toJson().value),
            R"({"autoOffline":true,"autoOfflineTime":"10","autoReceive":false,"autoReplayContent":"away",)"
            R"("autoReplayWhenBusy":true,"autoReplayWhenOffline":true,"autoRun":"0","captureScreenCustom":"A",)"
            R"("chatFontSize":14,"closeEvent":"0","closeVoice":false,"ctrlEnter":false,"defaultShow":"chat",)"
            R"("demoUrlText":"Demo","demoUrlValue":"https://demo","downloadedCloseDownWnd":false,)"
            R"("isAutoLogin":false,"isDemoUrlVisible":true,"passWord":"",)"
            R"("quickReplays":[{"content":"ten","id":"10"},{"content":"nine","id":"9"}],)"
            R"("receiveFileUrl":"C:\\recv\\","receiveWithSender":false,"remindMode":0,"sendMsgKey":"0",)"
            R"("urls":[{"id":3,"imIp":"im.cn","imPort":1188,"name":"Ours","oaAddr":"http://oa.cn/"}],)"
            R"("userName":"0123"})");
  // The demo address comes after the configured urls with id 0, and a url's imIp and imPort are
  // left out of this form.
  EXPECT_EQ(util::jsonToString(c.toLoginJson().value),
            R"({"isAutoLogin":false,"isRemember":false,"passWord":"","urlId":0,)"
            R"("urlTexts":[{"id":3,"name":"Ours","oaAddr":"http://oa.cn/"},{"id":0,"name":"Demo","oaAddr":"https://demo"}],)"
            R"("userName":"0123"})");
  EXPECT_EQ(util::jsonToString(c.toChatJson().value),
            R"({"autoReceive":false,"captureIgnoreWindow":false,"chatFontSize":14,"ctrlEnter":false,"hide":[],)"
            R"("menuUse":"recent","quickReplays":[{"content":"ten","id":"10"},{"content":"nine","id":"9"}],)"
            R"("theme":"light"})");
  AccountMap m;
  m.add("oa.cn", Account{"a", ""}, "pa");
  m.add("oa.cn", Account{"b", ""}, "");
  m.add("x.cn", Account{"c", ""}, "");
  // Removing the last account keeps the domain with an empty list, hence the x.cn entry below; in
  // oa.cn the later added b precedes a.
  m.remove("x.cn", Account{"c", ""});
  EXPECT_EQ(util::jsonToString(m.toJson().value),
            R"([{"accounts":[{"name":"b","pass":""},{"name":"a","pass":"pa"}],"domain":"oa.cn"},)"
            R"({"accounts":[],"domain":"x.cn"}])");
}

TEST(SettingsJson, DemoEntryLeftOutWithoutText) {
  OaConfig c = fixedConfig();
  c.demoUrlText.clear();
  EXPECT_EQ(c.toLoginJson().value["urlTexts"].size(), 1u);
  c.urls.clear();
  // With no urls the member must still be an array, [], not null or absent.
  EXPECT_TRUE(c.toJson().value["urls"].isArray());
  EXPECT_EQ(c.toJson().value["urls"].size(), 0u);
}

TEST(SettingsJson, FromJsonAppliesSentMembersAndKeepsMissingOnes) {
  OaConfig c = fixedConfig();
  // Numbers may come as text ("16" gives 16) and 1 counts as true. An entry's ip is used only when
  // it has no oaAddr, and of two replies with id "1" the first stays.
  c.fromJson(parsed(R"({"userName":"u","urls":[{"id":"5","name":"n","ip":"http://ip/","oaAddr":"http://oa/"},
      {"id":6,"ip":"http://only-ip/"}],"quickReplays":[{"id":"1","content":"first"},{"id":"1","content":"second"}],
      "chatFontSize":"16","remindMode":1,"closeVoice":1})"));
  EXPECT_EQ(c.userName, "u");
  ASSERT_EQ(c.urls.size(), 2u);
  EXPECT_EQ(c.urls[0].id, 5);
  EXPECT_EQ(c.urls[0].oaAddr, "http://oa/");
  EXPECT_EQ(c.urls[1].oaAddr, "http://only-ip/");
  EXPECT_EQ(c.quickReplays, (std::map<std::string, std::string>{{"1", "first"}}));
  EXPECT_EQ(c.chatFontSize, 16);
  EXPECT_EQ(c.remindMode, 1);
  EXPECT_TRUE(c.closeVoice);
  EXPECT_EQ(c.autoRun, "0");  // not sent: kept, so autostart is not switched off
  EXPECT_EQ(c.autoReplayContent, "away");
  EXPECT_EQ(c.dataVersion, 0.0);
  // A lone object counts as a list of one and replaces the whole map: id "1" is gone afterwards.
  c.fromJson(parsed(R"({"quickReplays":{"id":"x","content":"single"}})"));
  EXPECT_EQ(c.quickReplays, (std::map<std::string, std::string>{{"x", "single"}}));
  OaConfig loaded;
  loaded.load();
  EXPECT_EQ(loaded.quickReplays, c.quickReplays);  // saved
}

TEST(SettingsJson, FromChatJsonTakesPresentMembersOnly) {
  OaConfig c = fixedConfig();
  c.fromChatJson(parsed(R"({"theme":"dark","urlId":"3","ctrlEnter":true})"));
  EXPECT_EQ(c.theme, "dark");
  EXPECT_EQ(c.urlId, 3);
  EXPECT_TRUE(c.ctrlEnter);
  EXPECT_EQ(c.menuUse, "recent");
  // A present member is applied even when it is no number: "abc" turns urlId from 3 to 0.
  c.fromChatJson(parsed(R"({"urlId":"abc","locale":null})"));
  EXPECT_EQ(c.urlId, 0);
  EXPECT_EQ(c.locale, "");
  c.fromChatJson(parsed("{}"));
  EXPECT_EQ(c.theme, "dark");
}

}  // namespace
