// Log lines carry URLs, form bodies, cookies and server texts that others
// wrote. Any text must pass qlog::redact without a sanitizer report, and a
// secret field set among arbitrary text must never show its value.
//
// Input: a control byte, then text. When the control byte's low bit is
// clear the whole text is redacted as it is. Otherwise the text is split at
// its first NUL into a head and a tail (quotes, backslashes and percent signs
// replaced, so the field stays a field), and a secret field is put between
// them in the form and under the key the control byte picks.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "log/log.h"
#include "support/fuzz_env.h"

namespace {

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string plain(std::string_view s) {
  std::string out(s);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '"' || c == '\\' || c == '\'' || c == '%'; }, '_');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!(control & 1)) {
    (void)qlog::redact(text);
    return 0;
  }
  static constexpr std::array<std::string_view, 8> kKeys = {
      "password", "pass", "PHPSESSID", "session_id", "ukey", "codeuid", "verify_code_mobile", "passWord"};
  const std::string_view key = kKeys[(control >> 1) & 7];
  FUZZ_CHECK(qlog::isSecretKey(key));
  // A value no key and no mask contains, so it can only come from the field or the text around it.
  const std::string secret = "Zq7Secret" + std::to_string(size);
  const size_t nul = text.find('\0');
  const std::string head = plain(text.substr(0, nul));
  const std::string tail = nul == std::string_view::npos ? std::string() : plain(text.substr(nul + 1));
  std::string field;
  switch ((control >> 4) & 3) {
    case 0: field = "&" + std::string(key) + "=" + secret + "&"; break;                // form body or query
    case 1: field = "; " + std::string(key) + "=" + secret + "; "; break;              // cookie header
    case 2: field = "{\"" + std::string(key) + "\":\"" + secret + "\"}"; break;        // JSON text
    default: field = "{\"" + std::string(key) + "\": \"" + secret + "\", \"a\":1}"; break;
  }
  const std::string line = head + field + tail;
  FUZZ_CHECK(count(qlog::redact(line), secret) <= count(head, secret) + count(tail, secret));
  return 0;
}
