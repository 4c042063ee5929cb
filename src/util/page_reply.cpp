/*
 * Wraps a result or an error message in a status object and returns its styled text.
 */
#include "util/page_reply.h"

#include <utility>

#include "util/json.h"

namespace util {

// The explicit copy is a temporary, so this picks the moving overload instead of calling itself.
std::string jsonStatusData(const Json::Value& data) { return jsonStatusData(Json::Value(data)); }

std::string jsonStatusData(Json::Value&& data) {
  Json::Value reply(Json::objectValue);
  reply["status"] = 1;
  reply["data"] = std::move(data);
  return jsonToStyledString(reply);
}

std::string jsonStatusMsg(const std::string& msg) {
  Json::Value reply(Json::objectValue);
  reply["status"] = 0;
  reply["msg"] = msg;
  return jsonToStyledString(reply);
}

}  // namespace util
