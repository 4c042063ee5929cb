#pragma once
// URL text helpers of the settings records and the pages. Pure text.
#include <string>
#include <string_view>

namespace util {

// The host: the scheme dropped; a bracketed IPv6 literal kept whole (without
// its port); otherwise the text cut at the last ":" or, without one, at the last "/".
[[nodiscard]] std::string getUrlHost(std::string_view url);
// Host and port: the scheme dropped, then the text cut before the last "/".
[[nodiscard]] std::string getUrlHostPort(std::string_view url);
// Letters, digits and "-_.~" kept, a blank "+", every other byte "%XX" (upper case).
[[nodiscard]] std::string urlEncode(std::string_view text);

}  // namespace util
