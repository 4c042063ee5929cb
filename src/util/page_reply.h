#pragma once
// Replies of the client's native functions to its pages, and lenient readers
// of single members of a jsoncpp object. Stateless; any thread.
//
// A page reply is a styled JSON object with exactly two members: "data" (any
// value) and "status" 1 for success, "msg" (a text) and "status" 0 for failure.
#include <json/value.h>

#include <string>
#include <string_view>

namespace util {

[[nodiscard]] std::string jsonStatusData(const Json::Value& data);
// The same text; a large reply (the whole organisation) is moved in, not copied.
[[nodiscard]] std::string jsonStatusData(Json::Value&& data);
[[nodiscard]] std::string jsonStatusMsg(const std::string& msg);

// A string member as it is, an integer member as decimal digits; empty for
// anything else, a missing member, or a value that is not an object.
[[nodiscard]] std::string getJsonString(const Json::Value& object, std::string_view key);
// A boolean, a signed integer other than 0, or a string that is a number whose
// leading digits are not 0; false for anything else.
[[nodiscard]] bool getJsonBool(const Json::Value& object, std::string_view key);

}  // namespace util
