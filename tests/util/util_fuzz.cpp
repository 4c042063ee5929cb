// Any bytes: TJson::parse never throws, and whatever it accepts our writers
// write back as JSON that reads as the same value; the charset conversions
// never fail on malformed input, and UTF-8 survives the trip through UTF-16.
// (GB18030 is not checked for round trips: the C library cannot encode a few
// private-use characters, which become "?".)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/utf.h"
#include "util/charset.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  TJson parsed;
  if (parsed.parse(bytes)) {
    for (const std::string& written : {util::jsonToStyledString(parsed.value), util::jsonToString(parsed.value)}) {
      TJson again;
      if (!again.parse(written) || !(again.value == parsed.value)) std::abort();
    }
    (void)parsed.getString("a");
    (void)parsed.getInt("a");
    (void)parsed.getItemString(0);
  }

  const std::u16string wide = util::gbToWide(bytes);
  (void)util::wideToGb(wide);
  if (bytes.find('\0') == bytes.npos && text::isValidUtf8(bytes)) {
    if (util::wideToUtf8(util::utf8ToWide(bytes)) != bytes) std::abort();
  }
  return 0;
}
