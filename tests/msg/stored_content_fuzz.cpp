// The content column of the message table with its type: the first byte is
// the stored type, the rest the content. A database file is outside input
// (older installations, a copied profile), so any bytes must give a body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "body_forms.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  testsupport::useFuzzDataRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzzsupport::exerciseBody(CDbMessageParser(util::utf8ToWide(content), static_cast<std::int8_t>(data[0])).parse());
  return 0;
}
