/*
 * Checks OaVersion::parse against a table of texts.
 */
#include "core/oa_version.h"

#include <gtest/gtest.h>

namespace {

// A failed parse leaves the old numbers: "12.3" keeps {9, 9, 9}. Parts after the third are
// ignored, and an empty or non-numeric middle part reads as 0.
TEST(OaVersion, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t major, minor, build;  // after parsing into {9, 9, 9}
  } cases[] = {
      {"12.3.4", true, 12, 3, 4},
      {"12.3", false, 9, 9, 9},
      {"", false, 9, 9, 9},
      {"1.2.3.4", true, 1, 2, 3},
      {"1..3", true, 1, 0, 3},
      {"1.2.", false, 9, 9, 9},
      {"2017.x.7", true, 2017, 0, 7},
  };
  for (const auto& c : cases) {
    OaVersion v{9, 9, 9};
    EXPECT_EQ(v.parse(c.text), c.ok) << c.text;
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.build, c.build) << c.text;
  }
}

}  // namespace
