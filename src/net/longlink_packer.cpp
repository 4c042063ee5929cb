/*
 * Writes and reads the 16-byte big-endian header that frames each packet, and adapts both to the
 * kit's packer hooks. Packing stamps the fixed wire version, while unpacking compares against a
 * process-wide expected version that is set separately, so packets are refused until the two
 * agree. The class methods add the buffer handling around the two free functions and answer the
 * kit's questions about heartbeats and pushes.
 */
#include "net/longlink_packer.h"

namespace net {

namespace {

// Relaxed order is enough because no other data is published through this value.
std::atomic<uint16_t> g_expectedVersion{0};

// Higher bits are dropped: 0x12345 is written as 0x23 0x45.
void put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}

uint32_t get16(const uint8_t* at) { return uint32_t(at[0]) << 8 | at[1]; }

uint32_t get32(const uint8_t* at) { return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | get16(at + 2); }

}  // namespace

void setExpectedLongLinkVersion(uint16_t version) { g_expectedVersion.store(version, std::memory_order_relaxed); }

uint16_t expectedLongLinkVersion() { return g_expectedVersion.load(std::memory_order_relaxed); }

void PackLongLinkPacket(uint32_t cmdid, uint32_t seq, const kit::AutoBuffer& body, kit::AutoBuffer& out) {
  const size_t n = body.length();
  const uint32_t total = static_cast<uint32_t>(n + kHeaderLength);
  uint8_t header[kHeaderLength] = {};
  header[0] = static_cast<uint8_t>(total >> 24);
  header[1] = static_cast<uint8_t>(total >> 16);
  put16(header + 2, total);
  put16(header + 4, kWireVersion);
  put16(header + 8, 3);
  put16(header + 10, cmdid);
  put16(header + 12, seq);
  out.reserve(out.pos() + total);  // one allocation, and the body is not zeroed before it is copied
  out.write(header, kHeaderLength);
  out.write(body.ptr(), n);
  out.seek(0);
}

int UnpackLongLinkPacket(const uint8_t* data, size_t length, uint32_t& cmdid, uint32_t& seq, size_t& packageLen,
                         size_t& bodyLen) {
  packageLen = 0;
  bodyLen = 0;
  // Too short to judge, even for the version, so `cmdid` and `seq` stay as the caller left them.
  if (length < kHeaderLength) return LONGLINK_UNPACK_CONTINUE;
  if (get16(data + 4) != expectedLongLinkVersion()) return LONGLINK_UNPACK_FALSE;
  cmdid = get16(data + 10);
  seq = get16(data + 12);
  const uint32_t total = get32(data);
  // A length shorter than the header frames nothing: the stream is lost.
  if (total < kHeaderLength) return LONGLINK_UNPACK_FALSE;
  // Set before the remaining checks, so the caller learns the length of a packet still arriving:
  // with 18 bytes of a 20-byte packet there, the result is CONTINUE with `packageLen` 20 and
  // `bodyLen` 4. A packet over the limit reports its length too, along with FALSE.
  packageLen = total;
  bodyLen = total - kHeaderLength;
  if (total > kMaxPacketLength) return LONGLINK_UNPACK_FALSE;
  if (length < total) return LONGLINK_UNPACK_CONTINUE;
  return LONGLINK_UNPACK_OK;
}

void LongLinkPacker::pack(uint32_t cmdid, uint32_t seq, const kit::AutoBuffer& body, const kit::AutoBuffer&,
                          kit::AutoBuffer& out) {
  PackLongLinkPacket(cmdid, seq, body, out);
}

int LongLinkPacker::unpack(const uint8_t* data, size_t length, uint32_t& cmdid, uint32_t& seq, size_t& packageLen,
                           kit::AutoBuffer& body, kit::AutoBuffer& extend) {
  size_t bodyLen = 0;
  const int rc = UnpackLongLinkPacket(data, length, cmdid, seq, packageLen, bodyLen);
  extend.reset();
  // `body` is replaced only by a complete packet; on the other results it keeps what it held,
  // while `extend` is emptied every time.
  if (rc == LONGLINK_UNPACK_OK) {
    body.reset();
    body.write(data + kHeaderLength, bodyLen);
    body.seek(0);
  }
  return rc;
}

void LongLinkPacker::heartbeatRequestBody(kit::AutoBuffer& body, kit::AutoBuffer& extend) {
  body.reset();
  extend.reset();
  // A heartbeat has an empty body, so this request for one serves as the signal that a heartbeat
  // is going out.
  if (onHeartbeat_) onHeartbeat_();
}

bool LongLinkPacker::isHeartbeatAnswer(uint32_t taskid, uint32_t cmdid, uint32_t, const kit::AutoBuffer&,
                                       const kit::AutoBuffer&) {
  return taskid == kit::kHeartbeatTaskId && cmdid == kHeartbeatCmdId;
}

bool LongLinkPacker::isPush(uint32_t, uint32_t taskid, const kit::AutoBuffer&, const kit::AutoBuffer&) {
  return taskid == 0;
}

}  // namespace net
