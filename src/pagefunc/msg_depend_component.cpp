/*
 * Answers three synchronous calls from the settings, the main context and the neighbour hooks, and
 * passes one asynchronous call on to the OA server. getUserMap writes its reply as text while
 * getUserMapByKeys builds a JSON tree, yet both must have the same shape, so a change to
 * userMapReply has to be made in getUserMap too. jsAjax returns at once and replies through a
 * copied invoker when the request's callback runs.
 */
#include "pagefunc/msg_depend_component.h"

#include <utility>
#include <vector>

#include "browser/page_window.h"
#include "core/main_context.h"
#include "core/sys_config.h"
#include "fs/file_url.h"
#include "fs/paths.h"
#include "log/log.h"
#include "pagefunc/general_functions.h"
#include "pagefunc/neighbours.h"
#include "tasks/file_transfer_module.h"
#include "util/json.h"
#include "util/page_reply.h"

namespace {

const bridge::SyncEntry<JsMsgDependComponent> kSync[] = {
    {"getLoginInfo", &JsMsgDependComponent::getLoginInfo},
    {"getUserMap", &JsMsgDependComponent::getUserMap},
    {"getUserMapByKeys", &JsMsgDependComponent::getUserMapByKeys},
};
const bridge::AsyncEntry<JsMsgDependComponent> kAsync[] = {
    {"ajax", &JsMsgDependComponent::jsAjax},
};

}  // namespace

JsMsgDependComponent::JsMsgDependComponent(bridge::JsFunction* owner)
    : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kSync);
  bridge::registerTable(owner->context(), this, kAsync);
}

std::string JsMsgDependComponent::getLoginInfo(const std::string&) {
  // Runs on each call, so a page that asks again reports itself ready again.
  owner_->window()->OnLoadEnd();
  TJson value = module::getSysConfigModule()->getConfig().toChatJson();
  module::getMainContext()->getPageLoginInfo(value);
  return util::jsonStatusData(value.value);
}

namespace {

std::string userMapReply(Json::Value map) {
  Json::Value value(Json::objectValue);
  value["userMap"] = std::move(map);
  value["avatarPath"] = util::fileUrlFromPath(UserDataPaths::getAvatarDir());
  return util::jsonStatusData(std::move(value));
}

}  // namespace

// The whole map is megabytes for a large organisation and the page waits for
// it before its first paint: its text is written from the records, in the
// layout userMapReply gives.
std::string JsMsgDependComponent::getUserMap(const std::string&) {
  std::vector<util::StyledMember> members;
  // Depth 3 is where the entries sit: root, "data", "userMap", entry. Without the hook the list
  // stays empty and the page gets an empty map.
  if (auto& fill = pagefunc::neighbours().fillUserMap) fill(members, 3);
  // The literals follow the styled writer's layout: three blanks a level and members in
  // alphabetical order, so "avatarPath" precedes "userMap" and "data" precedes "status".
  std::string out = "{\n   \"data\" : {\n      \"avatarPath\" : ";
  util::appendJsonString(out, util::fileUrlFromPath(UserDataPaths::getAvatarDir()));
  out += ",\n      \"userMap\" : ";
  util::appendStyledObject(out, members, 2);
  out += "\n   },\n   \"status\" : 1\n}\n";
  return out;
}

std::string JsMsgDependComponent::getUserMapByKeys(const std::string& args) {
  Json::Value map(Json::objectValue);
  TJson json;
  // Even a bad argument gets the full form, with the avatar path and an empty map.
  if (!json.parse(args)) return userMapReply(std::move(map));
  const Json::Value keys = json.getChild("keys").value;
  std::vector<TSessionType> sessions;
  if (keys.isArray()) {
    for (const Json::Value& key : keys) {
      // Entries that are not strings are skipped: ["1_5", 7, null] asks for one session.
      if (key.isString()) sessions.emplace_back(key.asString());
    }
  }
  if (auto& fill = pagefunc::neighbours().fillUserMapOf; fill && !sessions.empty()) fill(sessions, map);
  return userMapReply(std::move(map));
}

void JsMsgDependComponent::jsAjax(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  HttpTaskParam request(json.getString("url"), json.getString("method"));
  const TJson data = json.getChild("data");
  // Data that is not an object is left out and the request still goes, without parameters.
  if (data.value.isObject()) request.setParams(data);
  module::getFileTransferModule()->callPhp(
      request, [send = owner_->window()->invoker(), callName](const HttpTaskCallbackParam& result) {
        std::string reply;
        // Failures are thrown as plain text, either a std::string or a character pointer. Handlers
        // do not convert between the two, so both are needed; each turns the text into a message
        // reply, and the page still gets its answer.
        try {
          reply = result.getJson().toStatusData();
        } catch (const std::string& text) {
          QLOG_ERROR("jsAjax parse err:%_", qlog::redact(text));
          reply = util::jsonStatusMsg(text);
        } catch (const char* text) {
          QLOG_ERROR("jsAjax parse err:%_", text);
          reply = util::jsonStatusMsg(text);
        }
        send(callName, reply);
      });
}
