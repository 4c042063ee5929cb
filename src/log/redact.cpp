#include <algorithm>
#include <array>
#include <cctype>

#include "log/log.h"

namespace qlog {
namespace {

bool isKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

size_t skipSpaces(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// End of a JSON value that starts at `i` (a string with escapes, or a bare token).
size_t jsonValueEnd(std::string_view s, size_t i) {
  if (i < s.size() && s[i] == '"') {
    for (size_t k = i + 1; k < s.size(); ++k) {
      if (s[k] == '\\') {
        ++k;
      } else if (s[k] == '"') {
        return k + 1;
      }
    }
    return s.size();
  }
  size_t k = i;
  while (k < s.size() && s[k] != ',' && s[k] != '}' && s[k] != ']' && s[k] != '\n' && s[k] != ' ') ++k;
  return k;
}

size_t formValueEnd(std::string_view s, size_t i) {
  const size_t k = s.find_first_of("&; \t\r\n#\"'", i);
  return k == std::string_view::npos ? s.size() : k;
}

}  // namespace

bool isSecretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 7> kSecrets = {
      "pass", "password", "pass0", "session_id", "PHPSESSID", "ukey", "codeuid"};
  if (std::any_of(kSecrets.begin(), kSecrets.end(), [&](std::string_view s) { return equalsNoCase(s, key); }))
    return true;
  constexpr std::string_view kVerifyPrefix = "verify_code_";
  return key.size() > kVerifyPrefix.size() && equalsNoCase(key.substr(0, kVerifyPrefix.size()), kVerifyPrefix);
}

std::string redact(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (!isKeyChar(s[i]) || (i > 0 && isKeyChar(s[i - 1]))) {
      out += s[i++];
      continue;
    }
    size_t end = i;
    while (end < s.size() && isKeyChar(s[end])) ++end;
    const std::string_view key = s.substr(i, end - i);
    out += key;
    if (!isSecretKey(key)) {
      i = end;
      continue;
    }
    const bool quoted = i > 0 && s[i - 1] == '"' && end < s.size() && s[end] == '"';
    if (quoted) {  // JSON: "key" : value
      size_t k = skipSpaces(s, end + 1);
      if (k < s.size() && s[k] == ':') {
        k = skipSpaces(s, k + 1);
        out.append(s.substr(end, k - end));
        const size_t valueEnd = jsonValueEnd(s, k);
        out += "\"***\"";
        i = valueEnd;
        continue;
      }
    } else if (end < s.size() && s[end] == '=') {  // form field, query parameter or cookie
      out += '=';
      const size_t valueEnd = formValueEnd(s, end + 1);
      if (valueEnd > end + 1) out += "***";
      i = valueEnd;
      continue;
    }
    i = end;
  }
  return out;
}

}  // namespace qlog
