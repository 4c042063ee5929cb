/*
 * Splits, searches, replaces and checks text without any shared state. Number handling has two
 * stages that callers combine: isNumber judges a whole text, while readLeadingDecimal takes only
 * the digits at its front and ignores what follows. splitToUInts uses the second stage alone,
 * toUInt64 asks isNumber first. The wide and narrow replacements share one template, and the
 * splitters walk the text once from left to right.
 */
#include "util/strings.h"

#include <algorithm>
#include <locale>
#include <sstream>

#include "text/utf.h"
#include "util/detail/number.h"

namespace util {

namespace detail {

// Skips leading white space and takes one optional sign, which is stored apart from the magnitude.
// Reading stops at the first other character, so "-12.7" gives 12 with negative set. No digits at
// all, or a magnitude beyond 64 bits, gives nothing.
std::optional<LeadingDecimal> readLeadingDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  LeadingDecimal out;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
  const size_t first = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, since the product itself could wrap. After 1844674407370955161 a
    // digit 5 still fits and gives the largest 64-bit value, while a 6 is refused.
    if (out.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    out.magnitude = out.magnitude * 10 + digit;
  }
  if (i == first) return std::nullopt;
  return out;
}

}  // namespace detail

namespace {

template <class Char>
void replaceAllIn(std::basic_string_view<Char> from, std::basic_string_view<Char> to, std::basic_string<Char>& text) {
  // An empty pattern is found at every position, so the loop below would not end.
  if (from.empty()) return;
  // The search resumes behind the inserted text: replacing "a" by "aa" in "aba" gives "aabaa" and
  // stops.
  for (size_t at = text.find(from); at != text.npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::vector<std::string> splitTrim(std::string_view text, char separator) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view piece) {
    const size_t b = piece.find_first_not_of(' ');
    // A piece of blanks only is dropped here, so the last-character search below always finds
    // something.
    if (b == piece.npos) return;
    out.emplace_back(piece.substr(b, piece.find_last_not_of(' ') - b + 1));
  };
  size_t start = 0;
  for (size_t at = text.find(separator); at != text.npos; at = text.find(separator, start)) {
    add(text.substr(start, at - start));
    start = at + 1;
  }
  add(text.substr(start));
  return out;
}

// "a,,b," split at "," gives "a", an empty piece and "b"; the empty rest after the last separator
// is left out.
std::vector<std::string> splitString(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  if (separator.empty()) {  // no separator to split at: the whole text is one piece
    if (!text.empty()) out.emplace_back(text);
    return out;
  }
  size_t start = 0;
  for (size_t at = text.find(separator); at != text.npos; at = text.find(separator, start)) {
    out.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

std::vector<std::uint32_t> splitToUInts(std::string_view text, std::string_view separator) {
  std::vector<std::uint32_t> out;
  for (const auto& piece : splitString(text, separator)) {
    const auto n = detail::readLeadingDecimal(piece);
    // The upper bound is checked before the cast, which would otherwise turn 4294967297 into 1.
    if (n && !n->negative && n->magnitude != 0 && n->magnitude <= 0xFFFFFFFFu) {
      out.push_back(static_cast<std::uint32_t>(n->magnitude));
    }
  }
  return out;
}

std::vector<std::u16string> splitW(std::u16string_view text, char16_t separator, bool skipEmpty) {
  std::vector<std::u16string> out;
  size_t start = 0;
  for (size_t at = text.find(separator); at != text.npos; at = text.find(separator, start)) {
    // at equals start just when the piece is empty.
    if (at > start || !skipEmpty) out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

// The stream skips white space before each read, so the second read succeeds only if something
// else follows the number: "12 " passes, "12a" and an empty text fail. The classic locale keeps
// the decimal point a dot whatever the global locale is.
bool isNumber(std::string_view text) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  double value = 0;
  if (!(in >> value)) return false;
  char more = 0;
  return !(in >> more);
}

// The classic locale knows no digit, sign or blank beyond ASCII, so the
// UTF-8 form of a wide text is a number exactly when the wide text is.
bool isNumberW(std::u16string_view text) { return isNumber(text::utf16ToUtf8(text)); }

std::uint64_t toUInt64(std::string_view text) {
  if (text.empty() || !isNumber(text)) return 0;
  return detail::leadingUnsigned<std::uint64_t>(text).value_or(0);
}

void replaceAll(std::string_view from, std::string_view to, std::string& text) { replaceAllIn(from, to, text); }

void replaceAllW(std::u16string_view from, std::u16string_view to, std::u16string& text) {
  replaceAllIn(from, to, text);
}

// Both markers go along with the text between them: with an empty replacement and the markers "<"
// and ">", "a<b>c<d>e" becomes "ace".
void replaceBetweenW(std::u16string_view replacement, std::u16string_view start, std::u16string_view end,
                     std::u16string& text) {
  if (start.empty() || end.empty()) return;
  for (;;) {
    const size_t from = text.find(start);
    if (from == text.npos) return;
    const size_t to = text.find(end, from);
    if (to == text.npos) return;
    text.replace(from, to + end.size() - from, replacement);
  }
}

std::string getBetween(std::string_view text, std::string_view start, std::string_view end) {
  const size_t from = text.find(start);
  if (from == text.npos) return {};
  const size_t inner = from + start.size();
  // Searching behind the start marker lets both markers be the same: "x|y|z" with "|" twice gives
  // "y".
  const size_t to = text.find(end, inner);
  if (to == text.npos) return {};
  return std::string(text.substr(inner, to - inner));
}

std::u16string getBetweenW(std::u16string_view text, std::u16string_view start, std::u16string_view end,
                           bool withMarkers) {
  const size_t from = text.find(start);
  if (from == text.npos) return {};
  const size_t inner = from + start.size();
  const size_t to = text.find(end, inner);
  if (to == text.npos) return {};
  if (withMarkers) return std::u16string(text.substr(from, to + end.size() - from));
  return std::u16string(text.substr(inner, to - inner));
}

void removeChar(std::string& text, char c) { std::erase(text, c); }

void trim(std::string& text) {
  const size_t b = text.find_first_not_of(' ');
  if (b == text.npos) {
    text.clear();
    return;
  }
  // The tail goes first, because erasing the front would shift the text and b would still be right
  // only for the old positions.
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, b);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Plain range tests keep the result independent of the locale and leave the bytes of multi-byte
// UTF-8 characters alone.
std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty set gives false; the comparison is by bytes, so case matters.
bool containsAny(const std::set<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [text](const std::string& p) { return text.find(p) != text.npos; });
}

}  // namespace util
