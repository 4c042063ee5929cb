/*
 * Checks the ini reader and writer on real files inside a temporary folder made for each test. A
 * test plants a file or lets the writer create it, calls the read and write functions, then
 * compares either the value read back or the exact bytes on disk. Comparing bytes matters after a
 * write, because a read alone would not notice a lost comment, a changed line ending or a
 * misplaced section.
 */
#include "platform/ini/ini.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"

namespace {
namespace stdfs = std::filesystem;

class Ini : public ::testing::Test {
 protected:
  // Must stay declared above path, which is built from it. File names are appended directly, so
  // the folder name has to end in a slash.
  std::string dir = testsupport::makeTempDir("ini");
  std::string path = dir + "setting.ini";
};

TEST_F(Ini, ReadsLikeTheWindowsProfileCalls) {
  testsupport::writeFile(path,
                         "\xEF\xBB\xBF[Setting]\r\n"
                         "; a comment = not a key\r\n"
                         "  Page = http://oa.example/vantle/ \r\n"
                         "Language=\"English, UK\"\r\n"
                         "Update=1x\r\n"
                         "Page=second\r\n"
                         "[Other]\r\n"
                         "Page=other\r\n"
                         "[setting]\r\n"
                         "Extra=later section of the same name is ignored\r\n");
  // The first of two equal keys wins, so "Page=second" is never seen, and the blanks before the
  // key, around the sign and after the address are dropped.
  EXPECT_EQ(ini::readString(path, "Setting", "Page"), "http://oa.example/vantle/");
  EXPECT_EQ(ini::readString(path, "SETTING", "page"), "http://oa.example/vantle/");
  EXPECT_EQ(ini::readString(path, "Setting", "Language"), "English, UK");
  EXPECT_EQ(ini::readString(path, "Other", "Page"), "other");
  // Extra stands only under the second "[setting]", which is the same name in another case. The
  // search ends with the first matching section, so the default comes back.
  EXPECT_EQ(ini::readString(path, "Setting", "Extra", "none"), "none");
  // The comment line holds an equals sign, yet it must not be taken for an entry.
  EXPECT_EQ(ini::readString(path, "Setting", "; a comment", "none"), "none");
  EXPECT_EQ(ini::readString(path, "Setting", "Missing", "dflt"), "dflt");
  // Leading digits are enough for a number, so "1x" gives 1; text without any, as in the next
  // check, gives the default 7 and not 0.
  EXPECT_EQ(ini::readInt(path, "Setting", "Update", 0), 1);
  EXPECT_EQ(ini::readInt(path, "Setting", "Language", 7), 7);
  EXPECT_EQ(ini::readString(dir + "missing.ini", "Setting", "Page", "d"), "d");
}

TEST_F(Ini, WriteChangesOneValueAndKeepsTheRest) {
  const std::string before =
      "; installer comment\r\n[Setting]\r\nPage = x\r\nLanguage=English\r\n\r\n[Other]\r\nUpdate=0\r\n";
  testsupport::writeFile(path, before);
  // The key is found whatever its case, but its line is rewritten in the caller's spelling without
  // blanks: "Page = x" turns into "page=...", while the "[Setting]" header stays as it was.
  ASSERT_TRUE(ini::writeString(path, "setting", "page", "http://a/b?x=1,2"));
  EXPECT_EQ(testsupport::readFile(path),
            "; installer comment\r\n[Setting]\r\npage=http://a/b?x=1,2\r\nLanguage=English\r\n\r\n[Other]\r\nUpdate=0\r\n");
  // Update exists only under [Other], so this has to add a line to [Setting] and leave the other
  // section's 0 alone.
  ASSERT_TRUE(ini::writeString(path, "Setting", "Update", "1"));
  EXPECT_EQ(ini::readString(path, "Setting", "Update"), "1");
  EXPECT_EQ(ini::readString(path, "Other", "Update"), "0");
  // The added line goes behind the section's last entry and before the blank line, with the file's
  // own CRLF ending.
  EXPECT_NE(testsupport::readFile(path).find("Language=English\r\nUpdate=1\r\n\r\n[Other]"), std::string::npos);
  ASSERT_TRUE(ini::writeString(path, "New", "AuthVersion", "5"));
  EXPECT_EQ(ini::readString(path, "New", "AuthVersion"), "5");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 1);  // no temporary left
}

TEST_F(Ini, NewFileIsPrivateAndExistingModeIsKept) {
  ASSERT_TRUE(ini::writeString(path, "Setting", "AuthVersion", "5"));
  EXPECT_EQ(testsupport::readFile(path), "[Setting]\nAuthVersion=5\n");
  // The mask leaves just the read, write and execute bits, so the check is for exactly 0600.
  EXPECT_EQ(stdfs::status(path).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  const std::string shared = dir + "shared.ini";
  testsupport::writeFile(shared, "[Setting]\nPage=a");  // no final line break
  stdfs::permissions(shared, stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                                 stdfs::perms::others_read);
  // The last line lacks a break, so the writer has to add one first; otherwise the file would hold
  // "Page=aUpdate=1".
  ASSERT_TRUE(ini::writeString(shared, "Setting", "Update", "1"));
  EXPECT_EQ(testsupport::readFile(shared), "[Setting]\nPage=a\nUpdate=1\n");
  EXPECT_EQ(stdfs::status(shared).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read | stdfs::perms::others_read);
}

// A name with blanks around it is the name without them, as in the file: a
// write under it once appended a new section every time and read back nothing.
TEST_F(Ini, NamesWithBlanksAroundThemFindTheirSection) {
  testsupport::writeFile(path, "[Setting]\nPage=a\n");
  EXPECT_EQ(ini::readString(path, " Setting\t", " Page "), "a");
  ASSERT_TRUE(ini::writeString(path, " Launcher ", "AuthVersion", "5"));
  ASSERT_TRUE(ini::writeString(path, " Launcher ", "AuthVersion", "6"));
  EXPECT_EQ(ini::readString(path, " Launcher ", "AuthVersion"), "6");
  EXPECT_EQ(ini::readString(path, "Launcher", "AuthVersion"), "6");
  // The header keeps the blanks it was first written with, and the second write replaced 5 by 6
  // instead of adding a section.
  EXPECT_EQ(testsupport::readFile(path), "[Setting]\nPage=a\n[ Launcher ]\nAuthVersion=6\n");
}

TEST_F(Ini, RefusesTextThatWouldAddLines) {
  testsupport::writeFile(path, "[Setting]\nPage=a\n");
  // A line break in the value would turn its rest into a section and a key of their own. The calls
  // below cover other text that would not read back as the same name: a key cut at "=", a header
  // closed early by "]", an empty key and a key that becomes a comment.
  EXPECT_FALSE(ini::writeString(path, "Setting", "Page", "x\n[Evil]\nk=v"));
  EXPECT_FALSE(ini::writeString(path, "Setting", "Pa=ge", "x"));
  EXPECT_FALSE(ini::writeString(path, "Set]ting", "Page", "x"));
  EXPECT_FALSE(ini::writeString(path, "Setting", "", "x"));
  EXPECT_FALSE(ini::writeString(path, "Setting", ";Page", "x"));
  EXPECT_EQ(testsupport::readFile(path), "[Setting]\nPage=a\n");
  // The writer does not create missing parent folders; it answers false.
  EXPECT_FALSE(ini::writeString(dir + "no/such/folder.ini", "Setting", "Page", "x"));
}

}  // namespace
