/*
 * Checks ids packed from a number and a time in seconds, and the text for file sizes.
 */
#include <gtest/gtest.h>

#include "util/message_id.h"

namespace {

TEST(MessageId, BitLayout) {
  EXPECT_EQ(util::makeMessageId(0, 1483200000), 0x200000u);
  EXPECT_EQ(util::makeMessageId(5, 1483200001), 0xFA200005u);
  EXPECT_EQ(util::makeMessageId(5 + 0x100000, 1483200001), 0xFA200005u);  // only the low 20 bits of n
  EXPECT_EQ(util::makeMessageId(0xFFFFFFFF, 1483200000), 0x2FFFFFu);
  // One second before the base gives a 32-bit difference of 0xFFFFFFFF, which is widened before
  // the scaling.
  EXPECT_EQ(util::makeMessageId(0, 1483199999), 0xFFFFFFFFull * 0xFA000000ull | 0x200000u);  // wraps
  EXPECT_EQ(util::makeMessageId(7, 1700000000), (1700000000ull - 1483200000) * 1000 << 22 | 0x200000 | 7);
}

// A unit is left only above 1024: 1024 bytes stay in B, 1025 become 1.00 KB.
TEST(FileSize, Text) {
  struct Case {
    std::uint64_t bytes;
    std::u16string text;
  } cases[] = {
      {0, u"0.00 B"},           {1024, u"1024.00 B"},          {1025, u"1.00 KB"},
      {1536, u"1.50 KB"},       {1048576, u"1024.00 KB"},      {1048577, u"1.00 MB"},
      {5ull << 40, u"5.00 TB"}, {~0ull, u"16.00 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::formatFileSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
