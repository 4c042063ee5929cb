#pragma once
// Where an OA address opens and what goes with it, as plain text rules: the
// foreign-address test, the single-sign-on link, the IE URL list, the
// companion's program, address and environment, and the page commands'
// sizes. No Qt, no I/O; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace webmod {

// Begins with "http://", "https://" or "ftp://" (case-sensitive) and does not
// contain the server address anywhere.
[[nodiscard]] bool isForeignUrl(std::string_view url, std::string_view serverAddress);

// The JSON the OA server's goto.php decodes: {"browser_use_id", "uid", "url"}
// as styled text (name order, three-space indent, final line break).
[[nodiscard]] std::string ssoLinkJson(std::uint32_t uid, const std::string& browserUseId, const std::string& url);
// server address + "/quorvel/interface/goto.php?code=" + the URL-encoded
// authcode of ssoLinkJson under `key`; empty when the key is empty.
[[nodiscard]] std::string ssoLink(const std::string& serverAddress, const std::string& key, std::uint32_t uid,
                                  const std::string& browserUseId, const std::string& url);

// The IE URL list's fragments: one a line, trimmed of blanks, carriage
// returns removed, empty lines and "[ie-stand]" skipped; nothing else of INI
// syntax is read.
[[nodiscard]] std::set<std::string> parseUrlConfig(std::string_view body);

// Scheme, "//", host and port: the URL up to the first "/" after its first
// "//"; empty when there is no "//" or no "/" after it.
[[nodiscard]] std::string getUrlOrigin(std::string_view url);

// Every blank and every byte outside printable ASCII as "%XX" (upper case);
// an existing "%XX" stays, so an address passes through unchanged when it has
// nothing to encode.
[[nodiscard]] std::string encodeUrlBlanks(std::string_view url);

// How one companion start looks: the program's file name, the full address
// it gets as its one argument, and its three variables.
struct CompanionPlan {
  std::string program;  // "quorvelNtko" or "quorvelIE"
  std::string url;
  std::map<std::string, std::string> env;  // OA_PHP_SESSION, OA_PHP_COOKIES, OA_PHP_ADDR
};
// `cookiesOfHost` lists the stored cookies of a host ("name" -> value, names
// ascending); asked only for a page on another server. A relative path
// (no origin) lands on the OA server.
[[nodiscard]] CompanionPlan planCompanion(
    const std::string& url, const std::string& serverAddress, const std::string& sessionId,
    const std::map<std::string, std::string>& cookiesOfHost);
// Whether the page at `origin` is the OA server: the same scheme, host and
// port (compared without regard to case), so the session never goes to
// another service of the same host; an empty origin (a path) is.
[[nodiscard]] bool isOaOrigin(const std::string& origin, const std::string& serverAddress);

// "SET_SIZE"'s window size of a page's width and height texts: (w + 50) by
// (h + 60); an empty text reads 0; nothing when either is not a decimal
// integer of 0 to 10000.
[[nodiscard]] std::optional<std::pair<int, int>> pageCommandSize(std::string_view width, std::string_view height);

}  // namespace webmod
