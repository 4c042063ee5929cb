/*
 * Checks the long-link packet format from both ends: what packing puts on the wire, and what
 * unpacking makes of whole, cut, oversized or wrongly versioned bytes. The edge cases for
 * unpacking are built by hand, so they do not lean on the packing code. The last test joins both
 * ends through one long stream cut at random places. The expected version is state shared outside
 * the packer object, so the fixture sets it around each test.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/longlink_packer.h"

namespace {

using kit::AutoBuffer;

// Lays out the 16 header bytes by hand, high byte first: total at 0, version at 4, command at 10,
// sequence at 12. The remaining bytes get odd values, such as 7 where packing writes 3, so a check
// on them would fail the cases that expect success.
std::vector<uint8_t> header(uint32_t total, uint16_t version, uint16_t cmd, uint16_t seq) {
  return {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total), uint8_t(version >> 8),
          uint8_t(version),     0xAA,                 0xBB,                0x00,           0x07,
          uint8_t(cmd >> 8),    uint8_t(cmd),         uint8_t(seq >> 8),   uint8_t(seq),   0xCC,
          0xDD};
}

// Each test starts with version 1 expected and leaves 0 behind, so a version set inside one test
// does not reach the next.
class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override { net::setExpectedLongLinkVersion(1); }
  void TearDown() override { net::setExpectedLongLinkVersion(0); }
};

TEST_F(PackerTest, PacksTheHeaderBigEndian) {
  AutoBuffer out;
  net::PackLongLinkPacket(2100, 70000, AutoBuffer("abc"), out);
  // The total is 16 + 3 = 19 and counts the header; 2100 is 0x0834 and 4464 is 0x1170.
  const std::vector<uint8_t> want = {0, 0, 0, 19, 0, 1, 0, 0, 0, 3, 0x08, 0x34, 0x11, 0x70, 0, 0, 'a', 'b', 'c'};
  EXPECT_EQ(std::vector<uint8_t>(out.ptr(), out.ptr() + out.length()), want);  // 70000 goes out as 4464
  EXPECT_EQ(out.pos(), 0u);

  // With no body the total is the header alone, and a sequence of 0xFFFFFFFF keeps only its low 16
  // bits.
  AutoBuffer empty;
  net::PackLongLinkPacket(1793, 0xFFFFFFFF, AutoBuffer(), empty);
  ASSERT_EQ(empty.length(), 16u);
  EXPECT_EQ(empty.ptr()[3], 16);
  EXPECT_EQ(empty.ptr()[12], 0xFF);
  EXPECT_EQ(empty.ptr()[13], 0xFF);
}

TEST_F(PackerTest, PackAppendsAtThePosition) {
  AutoBuffer out("xy");
  net::PackLongLinkPacket(1, 2, AutoBuffer("b"), out);
  // The two bytes already there stay; 16 of header and 1 of body follow, which puts 'b' at index
  // 18.
  ASSERT_EQ(out.length(), 2u + 17u);
  EXPECT_EQ(out.ptr()[0], 'x');
  EXPECT_EQ(out.ptr()[18], 'b');
}

// The lengths count for failures too: given 16 bytes, the right version and a total of at least
// 16, they come from the header even when the packet is incomplete or too large. Otherwise both
// are 0.
struct UnpackCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint16_t expectedVersion;
  int result;
  size_t packageLen;
  size_t bodyLen;
};

std::vector<uint8_t> withBody(std::vector<uint8_t> head, size_t bodyBytes) {
  head.resize(head.size() + bodyBytes, 'x');
  return head;
}

TEST_F(PackerTest, UnpackEdgeCases) {
  // One byte short of a header: the total of 40 is already readable, yet no length may be
  // reported.
  auto fifteen = header(40, 1, 5, 6);
  fifteen.resize(15);
  const std::vector<UnpackCase> cases = {
      {"empty body", header(16, 1, 5, 6), 1, net::LONGLINK_UNPACK_OK, 16, 0},
      {"15 bytes", fifteen, 1, net::LONGLINK_UNPACK_CONTINUE, 0, 0},
      {"header of 40, 16 bytes there", header(40, 1, 5, 6), 1, net::LONGLINK_UNPACK_CONTINUE, 40, 24},
      {"header of 40, 39 bytes there", withBody(header(40, 1, 5, 6), 23), 1, net::LONGLINK_UNPACK_CONTINUE, 40, 24},
      {"header of 40, 41 bytes there", withBody(header(40, 1, 5, 6), 25), 1, net::LONGLINK_UNPACK_OK, 40, 24},
      {"exactly 0x100000", withBody(header(0x100000, 1, 5, 6), 0x100000 - 16), 1, net::LONGLINK_UNPACK_OK, 0x100000,
       0x100000 - 16},
      {"0x100001", header(0x100001, 1, 5, 6), 1, net::LONGLINK_UNPACK_FALSE, 0x100001, 0x100001 - 16},
      {"0xFFFFFFFF", header(0xFFFFFFFF, 1, 5, 6), 1, net::LONGLINK_UNPACK_FALSE, 0xFFFFFFFF, 0xFFFFFFFF - 16},
      {"total 15", header(15, 1, 5, 6), 1, net::LONGLINK_UNPACK_FALSE, 0, 0},
      {"total 0", header(0, 1, 5, 6), 1, net::LONGLINK_UNPACK_FALSE, 0, 0},
      {"version 2", header(16, 2, 5, 6), 1, net::LONGLINK_UNPACK_FALSE, 0, 0},
      {"version 1 before any connect", header(16, 1, 5, 6), 0, net::LONGLINK_UNPACK_FALSE, 0, 0},
      {"version 0 before any connect", header(16, 0, 5, 6), 0, net::LONGLINK_UNPACK_OK, 16, 0},
      {"bad version, short header", std::vector<uint8_t>{0, 0, 0, 16, 0, 9}, 1, net::LONGLINK_UNPACK_CONTINUE, 0, 0},
  };
  for (const UnpackCase& c : cases) {
    net::setExpectedLongLinkVersion(c.expectedVersion);
    uint32_t cmd = 0, seq = 0;
    // Starting at 99 shows that an expected 0 was really written by the call.
    size_t packageLen = 99, bodyLen = 99;
    const int rc = net::UnpackLongLinkPacket(c.bytes.data(), c.bytes.size(), cmd, seq, packageLen, bodyLen);
    EXPECT_EQ(rc, c.result) << c.name;
    EXPECT_EQ(packageLen, c.packageLen) << c.name;
    EXPECT_EQ(bodyLen, c.bodyLen) << c.name;
    if (rc == net::LONGLINK_UNPACK_OK) {
      EXPECT_EQ(cmd, 5u) << c.name;  // reserved fields and the constant are never checked
      EXPECT_EQ(seq, 6u) << c.name;
    }
  }
}

TEST_F(PackerTest, HooksAnswerHeartbeatAndPush) {
  int heartbeats = 0;
  net::LongLinkPacker packer([&] { ++heartbeats; });
  // Both buffers start filled, so the hook must empty them rather than leave them alone.
  AutoBuffer body("stale"), extend("stale");
  packer.heartbeatRequestBody(body, extend);
  EXPECT_TRUE(body.empty());
  EXPECT_TRUE(extend.empty());
  EXPECT_EQ(heartbeats, 1);
  EXPECT_EQ(packer.heartbeatCmdId(), 1793u);
  EXPECT_EQ(packer.heartbeatIntervalMs(), 10000u);
  const AutoBuffer none;
  // The heartbeat command is not enough without the reserved ids, nor the ids without the command.
  EXPECT_TRUE(packer.isHeartbeatAnswer(0xFFFFFFFF, 1793, 0xFFFF, none, none));
  EXPECT_FALSE(packer.isHeartbeatAnswer(0xFFFFFFFF, 1794, 0xFFFF, none, none));
  EXPECT_FALSE(packer.isHeartbeatAnswer(7, 1793, 7, none, none));
  // Sequence 0 marks a push even under the heartbeat's own command, 1793.
  EXPECT_TRUE(packer.isPush(2100, 0, none, none));
  EXPECT_TRUE(packer.isPush(1793, 0, none, none));
  EXPECT_FALSE(packer.isPush(2100, 1, none, none));

  AutoBuffer wire;
  net::PackLongLinkPacket(2300, 0, AutoBuffer("push"), wire);
  uint32_t cmd = 0, seq = 9;
  size_t len = 0;
  AutoBuffer got, ext("x");
  ASSERT_EQ(packer.unpack(wire.ptr(), wire.length(), cmd, seq, len, got, ext), net::LONGLINK_UNPACK_OK);
  EXPECT_EQ(got.view(), "push");
  EXPECT_TRUE(ext.empty());
  EXPECT_EQ(seq, 0u);
  EXPECT_EQ(cmd, 2300u);
}

// Random packets cut into random chunks come out whole and in order, as the
// kit's receive loop sees them.
TEST_F(PackerTest, RandomPacketsInRandomChunksComeOutIdentical) {
  // The fixed seed repeats the same packets and cuts, so a failure can be run again.
  std::mt19937 rng(20240601);
  struct Sent {
    uint16_t cmd, seq;
    std::string body;
  };
  std::vector<Sent> sent;
  AutoBuffer stream;
  for (int i = 0; i < 10000; ++i) {
    // Every hundredth body can reach 69999 bytes and span many chunks of at most 4096; the others
    // stay below 600, so one chunk can hold several packets.
    Sent s{uint16_t(rng()), uint16_t(rng()), std::string(rng() % (i % 100 == 0 ? 70000 : 600), '\0')};
    for (char& c : s.body) c = char(rng());
    AutoBuffer one;
    net::PackLongLinkPacket(s.cmd, s.seq, AutoBuffer(s.body), one);
    stream.seek(stream.length());
    stream.write(one.ptr(), one.length());
    sent.push_back(std::move(s));
  }
  net::LongLinkPacker packer;
  std::vector<uint8_t> pending;
  size_t fed = 0, next = 0;
  while (fed < stream.length()) {
    const size_t chunk = std::min<size_t>(1 + rng() % 4096, stream.length() - fed);
    pending.insert(pending.end(), stream.ptr() + fed, stream.ptr() + fed + chunk);
    fed += chunk;
    size_t offset = 0;
    // Takes out each packet that is complete before more is fed. CONTINUE must also come back when
    // no bytes are left, or the loop would not end.
    for (;;) {
      uint32_t cmd = 0, seq = 0;
      size_t len = 0;
      AutoBuffer body, ext;
      const int rc = packer.unpack(pending.data() + offset, pending.size() - offset, cmd, seq, len, body, ext);
      if (rc == net::LONGLINK_UNPACK_CONTINUE) break;
      ASSERT_EQ(rc, net::LONGLINK_UNPACK_OK);
      ASSERT_LT(next, sent.size());
      ASSERT_EQ(cmd, sent[next].cmd) << next;
      ASSERT_EQ(seq, sent[next].seq) << next;
      ASSERT_EQ(body.view(), sent[next].body) << next;
      ++next;
      // The length covers header and body, so the offset lands on the first byte of the next
      // packet.
      offset += len;
    }
    // Moves the start of a cut packet to the front, where the next chunk is added behind it.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  // The checks in the loop see only packets that came out; these two catch a missing tail.
  EXPECT_EQ(next, sent.size());
  EXPECT_TRUE(pending.empty());
}

}  // namespace
