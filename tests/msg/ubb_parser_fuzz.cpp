// Feeds arbitrary UBB text and types to the parser and every form of the
// body it builds; any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "msg/message_parser.h"
#include "util/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::int8_t type = static_cast<std::int8_t>(data[0]);
  const bool fromSelf = data[1] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const MessageBodyPtr body = CUbbMessageParser(util::utf8ToWide(text), type, fromSelf).parse();
  if (!body) __builtin_trap();
  (void)body->summary();
  (void)body->searchText();
  (void)body->atMeType();
  const std::string stored = body->dbContent();
  (void)CDbMessageParser(util::utf8ToWide(stored), static_cast<std::int8_t>(body->type)).parse();
  return 0;
}
