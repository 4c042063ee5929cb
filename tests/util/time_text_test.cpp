/*
 * Checks the conversions between Unix times and local-time text, and the version values derived
 * from the build date. The fixture pins the time zone before each of its tests, since the expected
 * texts and numbers hold only there. Most cases use one instant, 1725262200, which is 07:30 UTC
 * and 15:30 in that zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "util/charset.h"
#include "util/time_text.h"

namespace {

// Eight hours east of UTC, without needing the time-zone database.
class TimeText : public ::testing::Test {
 protected:
  void SetUp() override {
    // In a POSIX TZ string the offset is what must be added to local time to reach UTC, so -8
    // means east. tzset makes the C library take up the new value.
    setenv("TZ", "CST-8", 1);
    tzset();
  }
};

TEST_F(TimeText, FormatTime) {
  EXPECT_EQ(util::formatTime(0), "01/01/1970 08:00");
  EXPECT_EQ(util::formatTime(1725262200), "09/02/2024 15:30");
  EXPECT_EQ(util::formatTime(4294967295u), "02/07/2106 14:28");  // zero-extended, never negative
}

TEST_F(TimeText, StampsRoundTrip) {
  // The stamp has whole seconds, so reading the clock before and after brackets the parsed time
  // without a race.
  const std::time_t before = std::time(nullptr);
  const std::string stamp = util::getLocalTimeString();
  EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9]{14}"))) << stamp;
  // The name holds several underscores; the time is read after the last one, up to the dot.
  const std::uint32_t back = util::parseFileNameTime("quorvelPC_2022_" + util::getBuildDate() + "_" + stamp + ".dmp");
  EXPECT_GE(back, static_cast<std::uint32_t>(before));
  EXPECT_LE(back, static_cast<std::uint32_t>(std::time(nullptr)));
  EXPECT_EQ(util::wideToUtf8(util::getLocalTimeStringW()).size(), 14u);
  EXPECT_TRUE(std::regex_match(util::wideToUtf8(util::getLocalDateW()), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
}

TEST_F(TimeText, ParseFileNameTime) {
  EXPECT_EQ(util::parseFileNameTime("shot_20240902153000.png"), 1725262200u);
  EXPECT_EQ(util::parseFileNameTime("20240902153000"), 1725262200u);   // no "_", no "."
  EXPECT_EQ(util::parseFileNameTime("a.b_20240902153000"), 1725262200u);  // the dot is before the "_"
  EXPECT_EQ(util::parseFileNameTime("v_202409021530.amr"), 1725262200u);  // missing seconds count as 0
}

TEST_F(TimeText, ParseDateTimeW) {
  EXPECT_EQ(util::parseDateTimeW(u"2024-09-02 15:30:0"), 0u);  // 18 characters
  EXPECT_EQ(util::parseDateTimeW(u"2024-09-02 15:30:00"), 1725262200u);
  EXPECT_EQ(util::parseDateTimeW(u"2024-09-02 15:30:00+0800"), 1725262200u);  // only the first 19 count
}

TEST(BuildVersion, DerivedFromTheBuildDate) {
  EXPECT_EQ(util::getBuildDate(), "20240902");
  // The version is "13.", the build date and "00", so a build with another date fails here.
  EXPECT_EQ(util::getClientVersion(), "13.2024090200");
  EXPECT_EQ(util::getBuildNumber(), 20240902.0);
}

}  // namespace
