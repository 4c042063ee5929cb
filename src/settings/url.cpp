/*
 * Cuts hosts out of URL text and encodes text for a query; both cutting functions first pass
 * through withoutScheme.
 */
#include "settings/url.h"

namespace util {
namespace {

std::string_view withoutScheme(std::string_view url) {
  const size_t at = url.find("://");
  return at == std::string_view::npos ? url : url.substr(at + 3);
}

}  // namespace

std::string getUrlHost(std::string_view url) {
  const std::string_view rest = withoutScheme(url);
  if (const size_t bracket = rest.rfind(']'); bracket != std::string_view::npos)
    return std::string(rest.substr(0, bracket + 1));
  if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos)
    return std::string(rest.substr(0, colon));
  return std::string(rest.substr(0, rest.rfind('/')));
}

std::string getUrlHostPort(std::string_view url) {
  const std::string_view rest = withoutScheme(url);
  return std::string(rest.substr(0, rest.rfind('/')));
}

std::string urlEncode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned char so that a UTF-8 byte above 127 stays a valid index into hex: 0xE6 gives
  // 14 and 6, so "%E6".
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace util
