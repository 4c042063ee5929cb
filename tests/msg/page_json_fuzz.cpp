// The content object a chat page sends with a message: the first byte is the
// type (read signed, so types outside 1 to 12 come too), the rest the JSON
// text. Pages run web content, so any JSON must give a body whose forms hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "body_forms.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  testsupport::useFuzzDataRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TJson content;
  if (!content.parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1))) return 0;
  fuzzsupport::exerciseBody(CJsonMessageParser(content, static_cast<std::int8_t>(data[0])).parse());
  return 0;
}
