#pragma once
// Small text utilities shared by the whole client. Narrow text is UTF-8 (any
// bytes for the byte-wise operations), wide text is UTF-16. Stateless; any
// thread.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// Pieces between the separator bytes, each trimmed of blanks (0x20); empty
// pieces are dropped.
[[nodiscard]] std::vector<std::string> splitTrim(std::string_view text, char separator);
// Every piece before each separator, empty ones included; the rest after the
// last separator only when it is not empty.
[[nodiscard]] std::vector<std::string> splitString(std::string_view text, std::string_view separator);
// The non-zero decimal numbers of splitString's pieces, in text order; pieces
// that are not a number of 32 bits are skipped.
[[nodiscard]] std::vector<std::uint32_t> splitToUInts(std::string_view text, std::string_view separator);
// Pieces between separators (empty ones only without skipEmpty); an empty last
// piece is never added.
[[nodiscard]] std::vector<std::u16string> splitW(std::u16string_view text, char16_t separator, bool skipEmpty);

// True when the whole text, blanks around it aside, reads as one number
// (sign, decimals and exponent allowed).
[[nodiscard]] bool isNumber(std::string_view text);
[[nodiscard]] bool isNumberW(std::u16string_view text);
// The leading decimal digits of a number text; 0 when the text is not a
// number or does not fit 64 bits. "12.7" gives 12.
[[nodiscard]] std::uint64_t toUInt64(std::string_view text);

// Replaces every occurrence, never searching the inserted text again.
void replaceAll(std::string_view from, std::string_view to, std::string& text);
void replaceAllW(std::u16string_view from, std::u16string_view to, std::u16string& text);
// Replaces each span from a start marker through the next end marker, always
// searching again from the beginning; stops at a start marker without an end.
void replaceBetweenW(std::u16string_view replacement, std::u16string_view start, std::u16string_view end,
                     std::u16string& text);

// The text strictly between the first start marker and the next end marker;
// empty when either is missing.
[[nodiscard]] std::string getBetween(std::string_view text, std::string_view start, std::string_view end);
[[nodiscard]] std::u16string getBetweenW(std::u16string_view text, std::u16string_view start,
                                         std::u16string_view end, bool withMarkers);

void removeChar(std::string& text, char c);
// Leading and trailing blanks (0x20 only).
void trim(std::string& text);
[[nodiscard]] bool startsWith(std::string_view text, std::string_view prefix);
// ASCII letters only; every other byte unchanged.
[[nodiscard]] std::string toUpper(std::string_view text);
[[nodiscard]] std::string toLower(std::string_view text);

// True when the text contains any of the patterns (an empty one always).
[[nodiscard]] bool containsAny(const std::set<std::string>& patterns, std::string_view text);

}  // namespace util
