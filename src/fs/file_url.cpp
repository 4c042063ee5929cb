/*
 * Encodes a path byte by byte into a URL and decodes one back, with two small helpers for the
 * character classes. Both directions treat the text as plain bytes and don't check that it is
 * UTF-8.
 */
#include "fs/file_url.h"

#include <cctype>

namespace util {
namespace {

bool keptAsIs(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string fileUrlFromPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

std::string pathFromFileUrl(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size() || url.substr(0, kScheme.size()) != kScheme) return {};
  url.remove_prefix(kScheme.size());
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view host = url.substr(0, slash);
  if (!host.empty() && host != "localhost") return {};
  url.remove_prefix(slash);
  // The cut comes before decoding, so a raw "#" ends the path while "%23" still decodes into part
  // of a name.
  if (const size_t cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  std::string path;
  for (size_t i = 0; i < url.size(); ++i) {
    // Both digits must be present and valid, else the "%" is copied as it stands: "100%" stays
    // "100%", while "%41" gives 4 * 16 + 1 = 65, "A".
    if (url[i] == '%' && i + 2 < url.size()) {
      const int hi = hexValue(url[i + 1]);
      const int lo = hexValue(url[i + 2]);
      if (hi >= 0 && lo >= 0) {
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    path += url[i];
  }
  return path;
}

}  // namespace util
