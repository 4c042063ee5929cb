/*
 * Reads JSON leniently on top of jsoncpp. The getters look a value up through member or element,
 * which answer a null pointer for a missing, null or unreachable one. numberOf and scalarText turn
 * that pointer into 0 or an empty text, and convert between integers and numeric texts on the way.
 * The two free readers for plain jsoncpp objects share these helpers, while all writing goes to
 * the styled writer.
 */
#include "util/json.h"

#include <json/reader.h>

#include <memory>

#include "util/charset.h"
#include "util/detail/number.h"
#include "util/page_reply.h"
#include "util/strings.h"

namespace {

std::unique_ptr<Json::CharReader> makeReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;  // comments never reach a written text
  // Without this, text left after the value would be ignored and {} x would parse.
  builder["failIfExtra"] = true;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// A member of an object, or nothing; a JSON null counts as missing.
const Json::Value* member(const Json::Value& object, std::string_view key) {
  if (!object.isObject()) return nullptr;
  const Json::Value* found = object.find(key.data(), key.data() + key.size());
  return found && !found->isNull() ? found : nullptr;
}

const Json::Value* element(const Json::Value& array, unsigned index) {
  if (!array.isArray() || index >= array.size()) return nullptr;
  const Json::Value& found = array[index];
  return found.isNull() ? nullptr : &found;
}

// Integers are cast to the width of U, so -1 read as 32 bits gives 4294967295. A text must be a
// number as a whole before its leading digits count: "12.7" gives 12, "12abc" gives 0. Reals and
// booleans give 0.
template <class U>
U numberOf(const Json::Value* v) {
  if (!v) return 0;
  if (v->type() == Json::intValue) return static_cast<U>(v->asLargestInt());
  if (v->type() == Json::uintValue) return static_cast<U>(v->asLargestUInt());
  if (v->isString()) {
    const std::string text = v->asString();
    if (util::isNumber(text)) return util::detail::leadingUnsigned<U>(text).value_or(0);
  }
  return 0;
}

// Integers as decimal digits, keeping the sign of a negative one.
std::string integerText(const Json::Value& v) {
  return v.type() == Json::uintValue ? std::to_string(v.asLargestUInt()) : std::to_string(v.asLargestInt());
}

std::string scalarText(const Json::Value* v) {
  if (!v) return {};
  if (v->isString()) return v->asString();
  if (v->type() == Json::intValue || v->type() == Json::uintValue) return integerText(*v);
  return {};
}

}  // namespace

bool TJson::parse(std::string_view text) {
  // A reader keeps state while it parses, so threads must not share one; building it once per
  // thread spares later calls the setup.
  thread_local const std::unique_ptr<Json::CharReader> reader = makeReader();
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  } catch (const std::exception&) {  // nesting beyond the reader's limit
    return false;
  }
}

TJson TJson::getChild(std::string_view key) const {
  const Json::Value* v = member(value, key);
  return v ? TJson(*v) : TJson();
}

std::uint32_t TJson::getInt(std::string_view key) const { return numberOf<std::uint32_t>(member(value, key)); }

std::uint64_t TJson::getUInt64(std::string_view key) const { return numberOf<std::uint64_t>(member(value, key)); }

std::string TJson::getString(std::string_view key) const {
  const Json::Value* v = member(value, key);
  // Objects are caught first because scalarText would answer an empty text for them, as it still
  // does for arrays.
  if (v && v->isObject()) return util::jsonToStyledString(*v);
  return scalarText(v);
}

namespace util {

std::string getJsonString(const Json::Value& object, std::string_view key) { return scalarText(member(object, key)); }

bool getJsonBool(const Json::Value& object, std::string_view key) {
  const Json::Value* v = member(object, key);
  if (!v) return false;
  if (v->isBool()) return v->asBool();
  if (v->type() == Json::intValue) return v->asLargestInt() != 0;
  // Only the leading digits decide: "0.5" is a number, yet its digits give 0 and the answer is
  // false.
  if (v->isString()) return numberOf<std::uint64_t>(v) != 0;
  return false;
}

}  // namespace util

std::u16string TJson::getWString(std::u16string_view key) const {
  return util::utf8ToWide(getString(util::wideToUtf8(key)));
}

std::string TJson::getGbString(std::string_view key) const { return util::utf8ToGb(getString(key)); }

bool TJson::getBool(std::string_view key) const { return util::getJsonBool(value, key); }

// A null value, as in a fresh TJson, becomes an object with its first member here; arrays and
// scalars stay unchanged.
void TJson::setBool(std::string_view key, bool flag) {
  if (!value.isNull() && !value.isObject()) return;  // jsoncpp would throw
  value[std::string(key)] = flag;
}

TJson TJson::getItem(unsigned index) const {
  const Json::Value* v = element(value, index);
  return v ? TJson(*v) : TJson();
}

std::string TJson::getItemString(unsigned index) const { return scalarText(element(value, index)); }

std::u16string TJson::getItemWString(unsigned index) const { return util::utf8ToWide(getItemString(index)); }

std::string TJson::toString() const { return util::jsonToStyledString(value); }

std::string TJson::toStatusData() const { return util::jsonStatusData(value); }

std::vector<std::string> TJson::getKeys() const {
  // getMemberNames throws on an array or scalar, so these must leave before it.
  if (!value.isObject()) return {};
  return value.getMemberNames();
}

// Unlike a default Json::Value, which is null and written as null, this one is written as {}.
Json::Value makeEmptyJsonObject() { return Json::Value(Json::objectValue); }
