/*
 * Checks the conversion between local paths and file URLs in both directions, and that input
 * naming no local path gives an empty string.
 */
#include <gtest/gtest.h>

#include "fs/file_url.h"

namespace {

TEST(FileUrl, RoundTripsNamesThatNeedEncoding) {
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"/home/u/a.png", "file:///home/u/a.png"},
      {"/tmp/a b#c?d%e.txt", "file:///tmp/a%20b%23c%3Fd%25e.txt"},
      {"/数据/图.jpg", "file:///%E6%95%B0%E6%8D%AE/%E5%9B%BE.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::fileUrlFromPath(c.path), c.url);
    EXPECT_EQ(util::pathFromFileUrl(c.url), c.path);
  }
}

TEST(FileUrl, RefusesWhatIsNoLocalPath) {
  EXPECT_EQ(util::fileUrlFromPath("relative/a.txt"), "");
  EXPECT_EQ(util::fileUrlFromPath(""), "");
  EXPECT_EQ(util::pathFromFileUrl("http://host/a"), "");
  EXPECT_EQ(util::pathFromFileUrl("file://otherhost/a"), "");
  // localhost counts as this machine, and the cut-off escape %2 is kept as plain text.
  EXPECT_EQ(util::pathFromFileUrl("file://localhost/a%2"), "/a%2");
  // The query and fragment are cut off.
  EXPECT_EQ(util::pathFromFileUrl("file:///a.txt?x#y"), "/a.txt");
}

}  // namespace
