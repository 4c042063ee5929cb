// Old history rows through the old HTML parser: the first byte picks the row's
// type, the second how often the rest is repeated (long single rows of tags,
// as the old product stored them), so work out of proportion to the row shows
// as a time-out and a copy too many as the memory limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "msg/html_message_parser.h"
#include "util/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::int8_t type = static_cast<std::int8_t>(data[0] % 13);
  const std::string piece(reinterpret_cast<const char*>(data + 2), size - 2);
  // Rows up to 1 MiB: enough for quadratic work to time out, small enough
  // that what a linear parser needs stays far under the memory limit.
  const size_t repeat = std::min<size_t>(1 + static_cast<size_t>(data[1]) * 64, (size_t{1} << 20) / piece.size());
  std::string row;
  row.reserve(piece.size() * repeat);
  for (size_t i = 0; i < repeat; ++i) row += piece;
  const MessageBodyPtr body = CHtmlMessageParser(util::utf8ToWide(row), type, 1001).parse();
  if (!body) __builtin_trap();
  (void)body->dbContent();
  return 0;
}
