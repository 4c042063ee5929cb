#include <algorithm>
#include <array>
#include <cctype>

#include "log/log.h"

namespace qlog {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool startsNoCase(std::string_view s, size_t at, std::string_view prefix) {
  return at <= s.size() && s.size() - at >= prefix.size() && equalsNoCase(s.substr(at, prefix.size()), prefix);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A key name as the program that reads it sees it: percent escapes ("%70ass")
// and JSON escapes ("pass\u0077ord") decoded.
std::string decodeKey(std::string_view raw) {
  std::string key;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
      key += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
      i += 2;
    } else if (raw[i] == '\\' && i + 5 < raw.size() && raw[i + 1] == 'u' && raw[i + 2] == '0' && raw[i + 3] == '0' &&
               hexValue(raw[i + 4]) >= 0 && hexValue(raw[i + 5]) >= 0) {
      key += static_cast<char>(hexValue(raw[i + 4]) * 16 + hexValue(raw[i + 5]));
      i += 5;
    } else {
      key += raw[i];
    }
  }
  return key;
}

// The quotes a key or value may stand in: JSON's, single, escaped inside a
// JSON string, percent-encoded. The longest forms first.
constexpr std::array<std::string_view, 4> kQuotes = {"\\\"", "%22", "\"", "'"};

std::string_view quoteAt(std::string_view s, size_t i) {
  for (std::string_view q : kQuotes)
    if (startsNoCase(s, i, q)) return q;
  return {};
}

// The closing quote of a quoted text whose content starts at `i`; npos when none.
size_t closingQuote(std::string_view s, size_t i, std::string_view quote) {
  for (size_t k = i; k < s.size(); ++k) {
    if (quote.size() == 1 && s[k] == '\\') {
      ++k;
    } else if (startsNoCase(s, k, quote)) {
      return k;
    }
  }
  return std::string_view::npos;
}

// The separator between a key and its value: "=", ":" or their percent forms.
size_t separatorLength(std::string_view s, size_t i) {
  if (i < s.size() && (s[i] == '=' || s[i] == ':')) return 1;
  if (startsNoCase(s, i, "%3D") || startsNoCase(s, i, "%3A")) return 3;
  return 0;
}

size_t skipSpaces(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// The end of an object or array starting at `i`, strings inside included.
size_t nestedEnd(std::string_view s, size_t i) {
  int depth = 0;
  for (size_t k = i; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '"') {
      const size_t close = closingQuote(s, k + 1, "\"");
      if (close == std::string_view::npos) return s.size();
      k = close;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return k + 1;
    }
  }
  return s.size();
}

// The end of an unquoted value: form fields end at "&" or ";", JSON values
// also at ",", "}" or "]"; a line ends every value. Spaces and "#" belong to
// the value: a secret may hold them.
size_t bareValueEnd(std::string_view s, size_t i, bool json) {
  for (size_t k = i; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '&' || c == ';' || c == '\r' || c == '\n' || c == '"' || c == '\'') return k;
    if (json && (c == ',' || c == '}' || c == ']')) return k;
    if (startsNoCase(s, k, "%26") || startsNoCase(s, k, "%22")) return k;
  }
  return s.size();
}

// Appends the masked value that starts at `i` and answers where it ends.
size_t maskValue(std::string_view s, size_t i, bool json, std::string& out) {
  if (const std::string_view q = quoteAt(s, i); !q.empty()) {
    const size_t close = closingQuote(s, i + q.size(), q);
    out.append(q).append("***").append(q);
    return close == std::string_view::npos ? s.size() : close + q.size();
  }
  if (i < s.size() && (s[i] == '{' || s[i] == '[')) {
    out += "\"***\"";
    return nestedEnd(s, i);
  }
  const size_t end = bareValueEnd(s, i, json);
  if (end > i) out += json ? "\"***\"" : "***";
  return end;
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The length of one character of a key name at `k`: a letter, digit or "_"
// as it is, percent-encoded or as a JSON "\u00XX" escape; 0 for anything else.
size_t keyCharLength(std::string_view s, size_t k) {
  if (k >= s.size()) return 0;
  if (isWordChar(s[k])) return 1;
  if (s[k] == '%' && k + 2 < s.size() && hexValue(s[k + 1]) >= 0 && hexValue(s[k + 2]) >= 0 &&
      isWordChar(static_cast<char>(hexValue(s[k + 1]) * 16 + hexValue(s[k + 2]))))
    return 3;
  if (s[k] == '\\' && k + 5 < s.size() && s[k + 1] == 'u' && s[k + 2] == '0' && s[k + 3] == '0' &&
      hexValue(s[k + 4]) >= 0 && hexValue(s[k + 5]) >= 0 &&
      isWordChar(static_cast<char>(hexValue(s[k + 4]) * 16 + hexValue(s[k + 5]))))
    return 6;
  return 0;
}

size_t keyNameEnd(std::string_view s, size_t k) {
  while (const size_t n = keyCharLength(s, k)) k += n;
  return k;
}

// A key starting at `i` ("key", 'key', \"key\", %22key%22 or a bare word):
// its decoded name, where its text ends and whether it was quoted. False when none starts there.
bool keyAt(std::string_view s, size_t i, std::string& name, size_t& end, bool& quoted) {
  if (const std::string_view q = quoteAt(s, i); !q.empty()) {
    const size_t from = i + q.size();
    const size_t k = keyNameEnd(s, from);
    if (k == from || !startsNoCase(s, k, q)) return false;
    name = decodeKey(s.substr(from, k - from));
    end = k + q.size();
    quoted = true;
    return true;
  }
  const size_t k = keyNameEnd(s, i);
  if (k == i) return false;
  name = decodeKey(s.substr(i, k - i));
  end = k;
  quoted = false;
  return true;
}

// Where the text of an XML element of a secret's name starting at `i` begins
// ("<password>x</password>", with attributes too); 0 when none starts there.
size_t secretElementText(std::string_view s, size_t i) {
  std::string name;
  size_t nameEnd = 0;
  bool quoted = false;
  if (s[i] != '<' || !keyAt(s, i + 1, name, nameEnd, quoted) || quoted || !isSecretKey(name)) return 0;
  if (nameEnd >= s.size() || (s[nameEnd] != '>' && s[nameEnd] != ' ' && s[nameEnd] != '\t')) return 0;
  const size_t close = s.find('>', nameEnd);
  return close == std::string_view::npos || s[close - 1] == '/' ? 0 : close + 1;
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
  size_t elementText = 0;  // where a secret element's text starts; 0: none pending
  while (i < s.size()) {
    if (elementText != 0 && i >= elementText) {
      // Its attributes went through the rules below; its text goes whole.
      const bool atText = i == elementText;
      elementText = 0;
      if (atText) {
        out += "***";
        i = std::min(s.find("</", i), s.size());
        continue;
      }
    }
    if (elementText == 0) elementText = secretElementText(s, i);
    std::string name;
    size_t keyEnd = 0;
    bool quoted = false;
    if (!keyAt(s, i, name, keyEnd, quoted)) {
      // A percent escape is passed whole, so its digits never start a key.
      const size_t n = s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0 ? 3 : 1;
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    const size_t sepAt = skipSpaces(s, keyEnd);
    const size_t sep = separatorLength(s, sepAt);
    if (!isSecretKey(name) || sep == 0) {
      // Not a secret's key: go on inside it, so a quoted text that merely
      // begins here is still searched.
      out.append(s.substr(i, quoted ? 1 : keyEnd - i));
      i += quoted ? 1 : keyEnd - i;
      continue;
    }
    const size_t valueAt = skipSpaces(s, sepAt + sep);
    out.append(s.substr(i, valueAt - i));
    i = maskValue(s, valueAt, quoted && s[sepAt] == ':', out);
  }
  return out;
}

}  // namespace qlog
