// Every text a page or the OA server sends goes through TJson::parse and then
// the lenient getters, with keys and indexes the caller picks. For any parsed
// value, each getter must answer for every member and element (and for keys
// that are not there) as the getters promise, without a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fuzz_env.h"
#include "text/utf.h"
#include "util/charset.h"
#include "util/json.h"

namespace {

// Asks every getter about `key`; `member` is what the object holds there (or nothing).
void askMember(const TJson& json, const std::string& key, const Json::Value* member) {
  const bool present = member && !member->isNull();
  FUZZ_CHECK((json.getChild(key).value == (present ? *member : Json::Value())));
  const std::string text = json.getString(key);
  const std::uint32_t small = json.getInt(key);
  const std::uint64_t large = json.getUInt64(key);
  const bool flag = json.getBool(key);
  (void)json.getGbString(key);
  // The conversions end a text at its first NUL, so such a key names another member there.
  if (text::isValidUtf8(key) && key.find('\0') == std::string::npos) FUZZ_CHECK(json.getWString(util::utf8ToWide(key)) == util::utf8ToWide(text));
  if (!present) {
    FUZZ_CHECK(text.empty() && small == 0 && large == 0 && !flag);
    return;
  }
  if (member->isString()) FUZZ_CHECK(text == member->asString());
  if (member->isBool()) FUZZ_CHECK(flag == member->asBool() && small == 0 && text.empty());
  if (member->type() == Json::intValue) {
    FUZZ_CHECK(static_cast<std::uint32_t>(large) == small && large == static_cast<std::uint64_t>(member->asLargestInt()));
    FUZZ_CHECK(text == std::to_string(member->asLargestInt()) && flag == (member->asLargestInt() != 0));
  }
  if (member->type() == Json::uintValue) {
    FUZZ_CHECK(large == member->asLargestUInt() && static_cast<std::uint32_t>(large) == small);
    FUZZ_CHECK(text == std::to_string(member->asLargestUInt()));
  }
  if (member->isArray() || member->type() == Json::realValue) FUZZ_CHECK(text.empty());
}

void askItem(const TJson& json, unsigned index) {
  const Json::Value* element = json.value.isArray() && index < json.value.size() ? &json.value[index] : nullptr;
  const bool present = element && !element->isNull();
  FUZZ_CHECK((json.getItem(index).value == (present ? *element : Json::Value())));
  const std::string text = json.getItemString(index);
  FUZZ_CHECK(json.getItemWString(index) == util::utf8ToWide(text));
  if (!present) FUZZ_CHECK(text.empty());
  if (present && element->isString()) FUZZ_CHECK(text == element->asString());
}

// Walks members and elements breadth-limited, so a big document costs a bounded number of calls.
const Json::Value* memberOf(const TJson& json, const std::string& key) {
  return json.value.isObject() ? json.value.find(key.data(), key.data() + key.size()) : nullptr;
}

void walk(const TJson& json, int depth, int& budget) {
  askMember(json, "\x01missing", memberOf(json, "\x01missing"));
  askItem(json, 0xFFFFFFFFu);
  if (--budget <= 0 || depth > 4) return;
  const std::vector<std::string> keys = json.getKeys();
  FUZZ_CHECK(json.value.isObject() ? keys == json.value.getMemberNames() : keys.empty());
  for (const std::string& key : keys) {
    if (budget <= 0) return;
    askMember(json, key, memberOf(json, key));
    walk(json.getChild(key), depth + 1, budget);
  }
  for (unsigned i = 0; json.value.isArray() && i < json.value.size() && budget > 0; ++i) {
    askItem(json, i);
    walk(json.getItem(i), depth + 1, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TJson json;
  if (!json.parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  int budget = 256;
  walk(json, 0, budget);

  TJson reply;
  FUZZ_CHECK(reply.parse(json.toStatusData()) && reply.getInt("status") == 1 && reply.value["data"] == json.value);

  TJson flagged = json;
  flagged.setBool("flag", true);
  FUZZ_CHECK(flagged.getBool("flag") == (json.value.isNull() || json.value.isObject()));
  return 0;
}
