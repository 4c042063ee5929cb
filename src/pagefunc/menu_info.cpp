/*
 * Builds the navigation menu from a tree kept as text and the permissions and icons of the login
 * reply. parse stores the login part, getMenuJson takes the tree from the database or the server
 * into menuText_, and toJson joins the two. parse has to run first, since until then the version
 * is 0 and the permissions are null. The lock is held only while fields are touched, not during
 * the download.
 */
#include "pagefunc/menu_info.h"

#include <chrono>

#include "db/context_table.h"
#include "db/syspara_table.h"
#include "http/http_client.h"
#include "log/log.h"
#include "util/page_reply.h"
#include "util/strings.h"

MenuInfo& MenuInfo::instance() {
  static MenuInfo menu;
  return menu;
}

void MenuInfo::parse(const TJson& loginData) {
  std::lock_guard guard(lock_);
  const Json::Value& v = loginData.value;
  // A reply that is not an object resets both values to null, so nothing of an earlier login
  // remains.
  naviAuthArr_ = v.isObject() ? v["navi_auth_arr"] : Json::Value();
  iconfontMenu_ = v.isObject() ? v["iconfont_menu"] : Json::Value();
  naviUpdateTime_ = loginData.getInt("navi_update_time");
}

std::string MenuInfo::getMenuJson(const std::string& serverAddress) {
  const auto start = std::chrono::steady_clock::now();
  db::TDbContext context;
  db::TDbSysPara params;
  const std::string storedText = params.sqlGetSysStringValue("navi_update_time");
  const uint32_t stored = static_cast<uint32_t>(util::toUInt64(storedText));
  uint32_t version;
  {
    std::lock_guard guard(lock_);
    // Copied once, so the version compared is also the one stored, even if parse changes the field
    // during the download.
    version = naviUpdateTime_;
  }
  std::string text;
  // An empty stored text counts as no cached menu, whatever number it converts to.
  if (!storedText.empty() && stored == version) {
    text = context.sqlGetContextByName("menuarr");
  } else {
    Http::HttpClient client;
    Http::HttpRequest request("get", serverAddress + "/quorvel/interface/interface.php?ACTION=get_menu");
    Http::HttpResponse response;
    if (!client.execute(&request, &response)) {
      QLOG_ERROR("download menu file err:%_", client.getError());
      return util::jsonStatusMsg(client.getError());
    }
    TJson check;
    if (!check.parse(response.body)) {
      QLOG_ERROR("download menu file err:%_", response.body.substr(0, 200));
      return util::jsonStatusMsg(response.body);
    }
    text = response.body;
    // The text is stored before its version: if the second write does not happen, the old version
    // stays and the next call downloads again.
    context.sqlInsertContext("menuarr", text);
    params.sqlInsertSysIntValue("navi_update_time", version);
  }
  {
    std::lock_guard guard(lock_);
    menuText_ = text;
  }
  QLOG_INFO("load navi takes time,%_.", std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
  // toJson takes the lock itself and std::mutex is not recursive, so the block above has to end
  // first.
  return toJson();
}

std::string MenuInfo::toJson() {
  std::lock_guard guard(lock_);
  TJson menu;
  Json::Value reply(Json::objectValue);
  reply["status"] = 0;
  if (menu.parse(menuText_) && menu.value.isObject()) {
    Json::Value& m = menu.value;
    // The login's arrays replace those of the tree, and become null when the login gave none.
    for (const char* key : {"first_array", "second_array", "third_array"})
      m[key] = naviAuthArr_.isObject() ? naviAuthArr_[key] : Json::Value();
    m["iconfont_menu"] = iconfontMenu_;
    reply["status"] = 1;
    reply["data"] = m;
  }
  return util::jsonToStyledString(reply);
}
