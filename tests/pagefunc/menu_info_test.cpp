// The navigation menu against the simulated OA server and a real database
// file: downloaded once per server version, cached, joined with the login
// reply's permissions; failures answer a failure reply and store nothing.
#include <gtest/gtest.h>

#include "db/context_table.h"
#include "db/database.h"
#include "db/syspara_table.h"
#include "fs/paths.h"
#include "pagefunc/menu_info.h"
#include "support/oa_sim.h"
#include "util/json.h"

namespace {

TJson loginData(int version, bool withAuth) {
  Json::Value d(Json::objectValue);
  d["navi_update_time"] = std::to_string(version);
  if (withAuth) {
    d["navi_auth_arr"]["first_array"].append("1");
    d["navi_auth_arr"]["second_array"] = Json::arrayValue;
    d["navi_auth_arr"]["third_array"] = Json::arrayValue;
  }
  d["iconfont_menu"]["1"] = "icon-home";
  return TJson(d);
}

Json::Value parsed(const std::string& text) {
  TJson j;
  EXPECT_TRUE(j.parse(text)) << text;
  return j.value;
}

Json::Value::ArrayIndex menuRequests() {
  Json::Value::ArrayIndex n = 0;
  for (const Json::Value& r : testsupport::OaSim::get().requests())
    if (r["path"].asString().find("interface.php") != std::string::npos) ++n;
  return n;
}

void serveMenu(const Json::Value& menu) {
  Json::Value update(Json::objectValue);
  update["menu"] = menu;
  testsupport::OaSim::get().configure(update);
}

TEST(MenuInfo, DownloadedOncePerVersionCachedAndJoinedWithThePermissions) {
  ASSERT_TRUE(UserDataPaths::initUserFolder("menu", 31));
  ASSERT_TRUE(db::openDatabase(UserDataPaths::getDbPath()));
  const auto& sim = testsupport::OaSim::get();
  const std::string server = sim.url("");
  sim.reset();

  Json::Value first(Json::objectValue);
  first["menu_arr"][0]["name"] = "工作台";
  serveMenu(first);
  MenuInfo menu;
  menu.parse(loginData(5, true));
  Json::Value reply = parsed(menu.getMenuJson(server));
  EXPECT_EQ(menuRequests(), 1u);
  EXPECT_EQ(reply["status"], 1);
  EXPECT_EQ(reply["data"]["menu_arr"][0]["name"], "工作台");
  EXPECT_EQ(reply["data"]["first_array"][0], "1");
  EXPECT_EQ(reply["data"]["iconfont_menu"]["1"], "icon-home");
  EXPECT_EQ(db::TDbSysPara().sqlGetSysStringValue("navi_update_time"), "5");

  // The same version in the next session: the stored tree, no request.
  Json::Value second(Json::objectValue);
  second["menu_arr"][0]["name"] = "新菜单";
  serveMenu(second);
  MenuInfo next;
  next.parse(loginData(5, false));
  reply = parsed(next.getMenuJson(server));
  EXPECT_EQ(menuRequests(), 1u);
  EXPECT_EQ(reply["data"]["menu_arr"][0]["name"], "工作台");
  // Without permissions in the login reply the three lists are null.
  for (const char* key : {"first_array", "second_array", "third_array"}) {
    EXPECT_TRUE(reply["data"].isMember(key)) << key;
    EXPECT_TRUE(reply["data"][key].isNull()) << key;
  }

  // A new version whose tree is not JSON: a failure reply, nothing stored.
  serveMenu(Json::Value("<html>busy</html>"));
  MenuInfo broken;
  broken.parse(loginData(6, true));
  reply = parsed(broken.getMenuJson(server));
  EXPECT_EQ(menuRequests(), 2u);
  EXPECT_EQ(reply["status"], 0);
  EXPECT_EQ(reply["msg"], "<html>busy</html>");
  EXPECT_EQ(db::TDbSysPara().sqlGetSysStringValue("navi_update_time"), "5");

  // The next try downloads again, and this time keeps both.
  serveMenu(second);
  reply = parsed(broken.getMenuJson(server));
  EXPECT_EQ(menuRequests(), 3u);
  EXPECT_EQ(reply["data"]["menu_arr"][0]["name"], "新菜单");
  EXPECT_EQ(db::TDbSysPara().sqlGetSysStringValue("navi_update_time"), "6");
  EXPECT_EQ(parsed(db::TDbContext().sqlGetContextByName("menuarr"))["menu_arr"][0]["name"], "新菜单");

  // A server that does not answer: the client's error, nothing stored.
  MenuInfo offline;
  offline.parse(loginData(7, true));
  reply = parsed(offline.getMenuJson("http://127.0.0.1:1"));
  EXPECT_EQ(reply["status"], 0);
  EXPECT_FALSE(reply["msg"].asString().empty());
  EXPECT_EQ(db::TDbSysPara().sqlGetSysStringValue("navi_update_time"), "6");
}

}  // namespace
