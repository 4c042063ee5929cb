// Feeds arbitrary bytes to the unpacker as a stream, the way the kit does:
// whole packets are cut off the front until it asks for more or calls the
// stream bad. It must never read outside the bytes it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/longlink_packer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::setExpectedLongLinkVersion(size > 0 ? data[0] % 3 : 1);
  net::LongLinkPacker packer;
  size_t offset = 1;
  while (offset < size) {
    uint32_t cmd = 0, seq = 0;
    size_t len = 0;
    kit::AutoBuffer body, ext;
    const int rc = packer.unpack(data + offset, size - offset, cmd, seq, len, body, ext);
    if (rc != net::LONGLINK_UNPACK_OK) break;
    if (len < net::kHeaderLength || len > size - offset || body.length() != len - net::kHeaderLength) abort();
    offset += len;
  }
  return 0;
}
