/*
 * Works out from plain text where an address belongs and what a companion gets with it.
 * getUrlOrigin is the base: isOaOrigin compares its result with the server's, and planCompanion
 * uses both to decide between the OA session and the stored cookies. The functions keep no state.
 * An empty key gives an empty link, and a malformed size gives no value.
 */
#include "webmod/web_rules.h"

#include <charconv>

#include "http/http_client.h"
#include "settings/url.h"
#include "util/codec.h"
#include "util/json.h"
#include "util/strings.h"

namespace webmod {

bool isForeignUrl(std::string_view url, std::string_view serverAddress) {
  const bool web = util::startsWith(url, "http://") || util::startsWith(url, "https://") || util::startsWith(url, "ftp://");
  // The server's address elsewhere in the text (a query, a user name) does not
  // make another site an OA page: only the origin does.
  return web && !Http::sameOrigin(std::string(url), std::string(serverAddress));
}

std::string ssoLinkJson(std::uint32_t uid, const std::string& browserUseId, const std::string& url) {
  Json::Value v(Json::objectValue);
  v["uid"] = Json::UInt(uid);
  v["browser_use_id"] = browserUseId;
  v["url"] = url;
  return util::jsonToStyledString(v);
}

std::string ssoLink(const std::string& serverAddress, const std::string& key, std::uint32_t uid,
                    const std::string& browserUseId, const std::string& url) {
  if (key.empty()) return {};
  const std::string code = AuthcodeEncode(ssoLinkJson(uid, browserUseId, url), key, 0);
  return serverAddress + "/quorvel/interface/goto.php?code=" + util::urlEncode(code);
}

std::set<std::string> parseUrlConfig(std::string_view body) {
  std::set<std::string> patterns;
  for (std::string piece : util::splitTrim(body, '\n')) {
    // A carriage return before the line feed hides the blanks in front of it.
    util::removeChar(piece, '\r');
    util::trim(piece);
    if (piece.empty() || piece == "[ie-stand]") continue;
    patterns.insert(piece);
  }
  return patterns;
}

std::string getUrlOrigin(std::string_view url) {
  const size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return {};
  const size_t end = url.find('/', slashes + 2);
  if (end == std::string_view::npos) return {};
  return std::string(url.substr(0, end));
}

std::string encodeUrlBlanks(std::string_view url) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes from 0x80 up positive, so the shift gives a table index of 0 to 15:
  // 0xE4 becomes "%E4".
  for (const unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool isOaOrigin(const std::string& origin, const std::string& serverAddress) {
  if (origin.empty()) return true;
  std::string server = serverAddress;
  while (!server.empty() && server.back() == '/') server.pop_back();
  // getUrlOrigin needs a slash after the host, so exactly one is put back after the trailing ones
  // are dropped.
  const std::string serverOrigin = getUrlOrigin(server + "/");
  return !serverOrigin.empty() && util::toLower(origin) == util::toLower(serverOrigin);
}

CompanionPlan planCompanion(const std::string& url, const std::string& serverAddress, const std::string& sessionId,
                            const std::map<std::string, std::string>& cookiesOfHost) {
  CompanionPlan plan;
  std::string origin = getUrlOrigin(url);
  plan.url = url;
  if (isOaOrigin(origin, serverAddress)) {
    if (origin.empty()) {
      plan.url = serverAddress + url;
      origin = serverAddress;
    }
    // Either the session or the cookies are filled in and the other is set to an empty text, so
    // the companion never gets both.
    plan.env["OA_PHP_SESSION"] = sessionId;
    plan.env["OA_PHP_COOKIES"] = "";
  } else {
    std::string cookies;
    // Each pair ends with a semicolon, the last one too: a=1 and b=2 give "a=1;b=2;".
    for (const auto& [name, value] : cookiesOfHost) cookies += name + "=" + value + ";";
    plan.env["OA_PHP_SESSION"] = "";
    plan.env["OA_PHP_COOKIES"] = cookies;
  }
  plan.env["OA_PHP_ADDR"] = origin;
  plan.url = encodeUrlBlanks(plan.url);
  plan.program = plan.url.find("/module/OC/") != std::string::npos ? "quorvelNtko" : "quorvelIE";
  return plan;
}

std::optional<std::pair<int, int>> pageCommandSize(std::string_view width, std::string_view height) {
  const auto read = [](std::string_view text) -> std::optional<int> {
    if (text.empty()) return 0;
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end check refuses trailing text such as "12px", and ec refuses texts that are no number
    // or overflow int.
    if (ec != std::errc() || end != text.data() + text.size() || v < 0 || v > 10000) return std::nullopt;
    return v;
  };
  const auto w = read(width), h = read(height);
  if (!w || !h) return std::nullopt;
  // "800" and "600" give 850 by 660; two empty texts give 50 by 60.
  return std::pair{*w + 50, *h + 60};
}

}  // namespace webmod
