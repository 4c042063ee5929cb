// The IE URL list a server sends and the addresses it names, through the
// rules that decide where an address opens and what a companion gets: the
// first line stands for the OA address, the rest for the list's body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webmod/web_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line = input.find('\n');
  const std::string server(input.substr(0, line));
  const std::string_view body = line == std::string_view::npos ? std::string_view() : input.substr(line + 1);
  for (const std::string& pattern : webmod::parseUrlConfig(body)) {
    (void)webmod::isForeignUrl(pattern, server);
    (void)webmod::isOaOrigin(webmod::getUrlOrigin(pattern), server);
    // An encoded address carries no blank and nothing outside printable ASCII.
    for (const char c : webmod::encodeUrlBlanks(pattern))
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) std::abort();
    const webmod::CompanionPlan plan = webmod::planCompanion(pattern, server, "sid", {{"a", "1"}});
    if (plan.program != "quorvelIE" && plan.program != "quorvelNtko") std::abort();
  }
  return 0;
}
