#pragma once
// Conversions between the three encodings the client meets: UTF-8 (narrow
// text in memory, on the wire and on disk), UTF-16 (wide text, std::u16string,
// at the UI boundary) and GB18030 (older data and texts a server sends or
// expects in it). Stateless; any thread.
//
// Every conversion takes its input up to the first NUL, never fails on
// malformed input (a bad sequence becomes U+FFFD, an unpaired surrogate the
// target's replacement) and answers an empty text for an empty input or an
// unknown code page.
#include <string>
#include <string_view>

namespace util {

inline constexpr unsigned kCodePageUtf8 = 65001;
inline constexpr unsigned kCodePageGb18030 = 54936;

[[nodiscard]] std::u16string multiByteToWide(std::string_view text, unsigned codePage);
[[nodiscard]] std::string wideToMultiByte(std::u16string_view text, unsigned codePage);

[[nodiscard]] std::u16string utf8ToWide(std::string_view text);
[[nodiscard]] std::string wideToUtf8(std::u16string_view text);
[[nodiscard]] std::u16string gbToWide(std::string_view text);
[[nodiscard]] std::string wideToGb(std::u16string_view text);
[[nodiscard]] std::string gbToUtf8(std::string_view text);
[[nodiscard]] std::string utf8ToGb(std::string_view text);

// Where a path crosses between wide and narrow text. Narrow paths are UTF-8,
// never GB18030.
[[nodiscard]] std::u16string pathToWide(std::string_view path);
[[nodiscard]] std::string wideToPath(std::u16string_view path);

}  // namespace util
