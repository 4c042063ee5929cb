#pragma once
// The framing of the long link: every packet is a 16-byte big-endian header
// (total length, version 1, reserved 0, constant 3, command id, 16-bit
// sequence, reserved 0) and the body. The server's own packets (pushes) carry
// sequence 0; the heartbeat is command 1793 every 10000 ms.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "net/kit/kit.h"

namespace net {

inline constexpr size_t kHeaderLength = 16;
inline constexpr size_t kMaxPacketLength = 0x100000;
inline constexpr uint32_t kHeartbeatCmdId = 1793;
inline constexpr uint32_t kHeartbeatIntervalMs = 10000;
inline constexpr uint16_t kWireVersion = 1;

enum UnpackResult : int { LONGLINK_UNPACK_OK = 0, LONGLINK_UNPACK_FALSE = -1, LONGLINK_UNPACK_CONTINUE = -2 };

// Any thread. The version the unpacker expects: 0 when the process starts,
// set to 1 by every connect before the kit is told where to connect.
void setExpectedLongLinkVersion(uint16_t version);
[[nodiscard]] uint16_t expectedLongLinkVersion();

// Appends one packet at the buffer's position and sets the position back to 0.
// The header carries the low 16 bits of the command id and the sequence.
void PackLongLinkPacket(uint32_t cmdid, uint32_t seq, const kit::AutoBuffer& body, kit::AutoBuffer& out);

// Frames the front of `data`: LONGLINK_UNPACK_OK with the packet's command id,
// sequence, total length and body length; LONGLINK_UNPACK_CONTINUE while fewer
// bytes than the packet are there; LONGLINK_UNPACK_FALSE for a stream that
// cannot be framed (another version, a total length below 16 or above
// kMaxPacketLength). Reads nothing outside [data, data + length).
[[nodiscard]] int UnpackLongLinkPacket(const uint8_t* data, size_t length, uint32_t& cmdid, uint32_t& seq,
                                       size_t& packageLen, size_t& bodyLen);

// The packer hooks the kit calls on its I/O thread. `onHeartbeat` (may be
// empty) is told each time a heartbeat goes out; it runs on the kit's I/O
// thread and must only set a flag.
class LongLinkPacker final : public kit::LongLinkPacker {
 public:
  explicit LongLinkPacker(std::function<void()> onHeartbeat = {}) : onHeartbeat_(std::move(onHeartbeat)) {}

  void pack(uint32_t cmdid, uint32_t seq, const kit::AutoBuffer& body, const kit::AutoBuffer& extend,
            kit::AutoBuffer& out) override;
  int unpack(const uint8_t* data, size_t length, uint32_t& cmdid, uint32_t& seq, size_t& packageLen,
             kit::AutoBuffer& body, kit::AutoBuffer& extend) override;
  uint32_t heartbeatCmdId() override { return kHeartbeatCmdId; }
  uint32_t heartbeatIntervalMs() override { return kHeartbeatIntervalMs; }
  void heartbeatRequestBody(kit::AutoBuffer& body, kit::AutoBuffer& extend) override;
  bool isHeartbeatAnswer(uint32_t taskid, uint32_t cmdid, uint32_t seq, const kit::AutoBuffer& body,
                         const kit::AutoBuffer& extend) override;
  void heartbeatAnswer(const kit::AutoBuffer&, const kit::AutoBuffer&) override {}
  bool isPush(uint32_t cmdid, uint32_t taskid, const kit::AutoBuffer& body, const kit::AutoBuffer& extend) override;

 private:
  std::function<void()> onHeartbeat_;
};

}  // namespace net
