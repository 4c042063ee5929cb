#pragma once
// The JSON value the client's modules hand each other, and the client's own
// JSON writer.
//
// TJson wraps one jsoncpp value and adds a parse that never throws and lenient
// getters that always answer: a getter converts between numbers and numeric
// texts and falls back to 0, false or an empty text when the member is
// absent, null or of an unsuitable kind. Everything else is done on `value`
// directly. Texts are UTF-8.
//
// The writer produces two layouts with raw UTF-8: the styled one (members on
// lines of their own in ascending byte order of their keys, three-space
// indent, " : ", short arrays of scalars on one line, a final line break)
// and the compact one (no white space at all, no final line break).
#include <json/value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TJson {
 public:
  TJson() = default;
  explicit TJson(Json::Value v) : value(std::move(v)) {}
  TJson(const TJson&) = default;
  TJson(TJson&&) = default;
  TJson& operator=(const TJson&) = default;
  TJson& operator=(TJson&&) = default;
  virtual ~TJson() = default;

  // Parses the whole text (comments allowed, any value at the top level);
  // false on a syntax error, on anything but white space or comments after
  // the value, and on nesting deeper than 1000 levels.
  [[nodiscard]] bool parse(std::string_view text);

  // Member getters answer their fallback unless this value is an object.
  [[nodiscard]] TJson getChild(std::string_view key) const;
  [[nodiscard]] std::uint32_t getInt(std::string_view key) const;
  [[nodiscard]] std::uint64_t getUInt64(std::string_view key) const;
  // A string as it is, an integer as decimal digits, an object as styled
  // text; anything else empty.
  [[nodiscard]] std::string getString(std::string_view key) const;
  [[nodiscard]] std::u16string getWString(std::u16string_view key) const;
  [[nodiscard]] std::string getGbString(std::string_view key) const;
  // A boolean, a signed integer other than 0, or a numeric text other than 0.
  [[nodiscard]] bool getBool(std::string_view key) const;
  void setBool(std::string_view key, bool flag);

  // Element getters answer their fallback unless this value is an array.
  [[nodiscard]] TJson getItem(unsigned index) const;
  [[nodiscard]] std::string getItemString(unsigned index) const;
  [[nodiscard]] std::u16string getItemWString(unsigned index) const;

  // Styled text of this value, and of {"data": this value, "status": 1}.
  [[nodiscard]] std::string toString() const;
  [[nodiscard]] std::string toStatusData() const;
  // Member names in ascending byte order; none unless this is an object.
  [[nodiscard]] std::vector<std::string> getKeys() const;

  Json::Value value;
};

[[nodiscard]] Json::Value makeEmptyJsonObject();

namespace util {

[[nodiscard]] std::string jsonToStyledString(const Json::Value& value);
// Compact text; null gives "null".
[[nodiscard]] std::string jsonToString(const Json::Value& value);
// Pieces of compact text appended to `out`, for replies written straight from
// records without building a value tree first: a quoted, escaped string, and
// a value as jsonToString writes it.
void appendJsonString(std::string& out, std::string_view utf8);
void appendJson(std::string& out, const Json::Value& value);
// An array of texts in the styled layout, as the value of an object member
// whose line is indented `depth` levels: "[]", all on the member's line, or
// one text a line, just as jsonToStyledString lays out the same array there.
void appendStyledTextArray(std::string& out, const std::vector<std::string>& texts, size_t depth);
// The styled text of any value placed the same way.
void appendStyledValue(std::string& out, const Json::Value& value, size_t depth);
// One member of a big object whose value's styled text was written ahead of
// time, at the depth of the member's line, by whoever holds the records.
struct StyledMember {
  std::string key;
  std::string text;
};
// The members of a (small) object value added that way.
void appendStyledMembers(std::vector<StyledMember>& members, const Json::Value& object, size_t depth);
// The object of those members placed like appendStyledTextArray's array:
// members in ascending byte order of their keys; of equal keys the last one
// given counts, as when the same key is set twice on a value.
void appendStyledObject(std::string& out, std::vector<StyledMember>& members, size_t depth);

}  // namespace util
