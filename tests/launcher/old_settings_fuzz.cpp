// The old settings file reader over hostile bytes: no crash, no read past the
// end, no allocation from a length the file cannot hold.
#include <cstdint>
#include <string>

#include "launcher/launcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OaConfig record;
  std::string error;
  (void)readOldSettingsBytes(std::string_view(reinterpret_cast<const char*>(data), size), record, error);
  return 0;
}
