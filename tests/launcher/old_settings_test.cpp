/*
 * Runs readOldSettingsBytes over settings files built in memory. OldFile encodes single values,
 * oldFile strings them together in archive order for one version, and read hands the bytes to the
 * reader with a record of launcher defaults and returns it filled. The version, a date stored as a
 * double at the front, decides which blocks follow, so writer and reader must agree on every
 * condition. Further tests cover cut files, oversized lengths and the two text helpers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fs/paths.h"
#include "launcher/launcher.h"
#include "util/charset.h"

namespace {

// Writes the old product's settings file the way its framework archived it.
struct OldFile {
  std::string bytes;
  void f64(double v) { bytes.append(reinterpret_cast<const char*>(&v), 8); }
  void i32(int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
  void ints(int n) {
    for (int i = 0; i < n; ++i) i32(1000 + i);
  }
  void raw(size_t n) { bytes.append(n, '\x7f'); }
  // The prefix grows with the length: 4 takes one byte, 300 becomes FF 2C 01, and 70000 takes FF
  // FF FF plus four bytes. 0xFFFE needs the long form, because its two-byte form would be FF FE
  // FF, the mark wide() writes.
  void length(uint64_t n) {
    if (n < 0xFF) {
      bytes += static_cast<char>(n);
    } else if (n < 0xFFFE) {
      bytes += '\xFF';
      bytes.append(reinterpret_cast<const char*>(&n), 2);
    } else {
      bytes += "\xFF\xFF\xFF";
      bytes.append(reinterpret_cast<const char*>(&n), 4);
    }
  }
  void ansi(const std::string& utf8) {
    const std::string gb = util::utf8ToGb(utf8);
    length(gb.size());
    bytes += gb;
  }
  // The length counts UTF-16 units, not bytes: "ok" is written as 2 and then four bytes.
  void wide(const std::u16string& text) {
    bytes += "\xFF\xFE\xFF";
    length(text.size());
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  }
};

// Every value a file of that version holds, with recognisable values.
std::string oldFile(double v, int32_t secondEntryChosen = 1) {
  OldFile f;
  f.f64(v);
  f.ansi("张三");
  // Descrambling is its own inverse, so the same call scrambles the password here and the reader
  // gets "secret" back.
  f.wide(descrambleText(u"secret", u"plixor"));
  f.ansi("http://oa.example");
  f.i32(1);  // auto login
  f.i32(2);  // autostart off
  f.ints(2);
  f.ansi("10.0.0.1");
  f.raw(16);
  f.raw(8);
  f.i32(1200);
  f.ints(4);
  f.ansi("x");
  f.ints(2);
  // Both >= and > occur below, and each must match the reader: one value too many or too few
  // shifts everything after it.
  if (v >= 20081203) f.ansi("D:\\files");
  if (v >= 20081205) f.i32(2), f.ansi("好"), f.wide(u"ok");
  if (v >= 20081208) f.ints(2), f.ansi("y");
  if (v > 20081218) f.i32(3), f.ints(3), f.ints(1);
  if (v > 20090601) f.ints(1);
  if (v > 20090908) f.ints(1), f.ansi("z");
  if (v > 20100801) f.ints(1);
  if (v > 20100806) f.ints(1);
  if (v > 20100901) f.ints(3);
  if (v > 20100906) f.ansi("E:\\old");
  if (v >= 20110601) f.ansi("http://oa2.example"), f.ansi("10.0.0.2"), f.i32(secondEntryChosen), f.ints(1);
  if (v >= 20110716) f.ints(1);
  if (v >= 20110907) f.i32(1);
  if (v > 20110908) f.ints(2);
  if (v > 20110916) f.i32(15), f.ansi("忙"), f.i32(1), f.i32(0);
  if (v > 20110929) f.i32(1);
  if (v > 20111017) f.ints(2);
  if (v > 20111201) f.i32(1), f.ints(3);
  if (v > 20111211) f.ints(2);
  if (v > 20121010) f.ints(2);
  if (v > 20130316) f.ints(2);
  if (v > 20130917) f.i32(1), f.ints(1);
  if (v > 20131127) f.ints(1);
  if (v > 20140730) f.ints(1), f.i32(1);
  for (double since : {20140819.0, 20141020.0, 20141214.0, 20160301.0})
    if (v > since) f.ints(1);
  if (v > 20161108) f.i32(1);
  if (v > 20180715) f.ints(1);
  return f.bytes;
}

OaConfig read(const std::string& bytes, bool expectWhole = true) {
  OaConfig record = launcherDefaults();
  std::string error;
  EXPECT_EQ(readOldSettingsBytes(bytes, record, error), expectWhole) << error;
  return record;
}

TEST(OldSettings, TheOldestFileGivesTheHeadAlone) {
  // 20081202 lies just below the first condition, 20081203, so the file ends after the fixed head.
  const OaConfig r = read(oldFile(20081202));
  EXPECT_EQ(r.userName, "张三");
  EXPECT_EQ(r.passWord, "secret");
  ASSERT_EQ(r.urls.size(), 1u);
  EXPECT_EQ(r.urls[0].id, 1);
  EXPECT_EQ(r.urls[0].name, "网络1");
  EXPECT_EQ(r.urls[0].oaAddr, "http://oa.example");
  EXPECT_EQ(r.urls[0].imIp, "10.0.0.1");
  EXPECT_EQ(r.urls[0].imPort, 1200);
  EXPECT_EQ(r.urlId, 1);
  EXPECT_TRUE(r.isAutoLogin);
  EXPECT_EQ(r.autoRun, "0");
  EXPECT_EQ(r.receiveFileUrl, UserDataPaths::getFileReceiveDir());
  EXPECT_TRUE(r.quickReplays.empty());
}

TEST(OldSettings, BlocksFollowTheirVersionConditions) {
  // 20081218 reads the block from 20081208 but neither block after 20081218;
  // a reader taking them too would run off the end of the file.
  const OaConfig at18 = read(oldFile(20081218));
  EXPECT_EQ(at18.receiveFileUrl, "D:\\files");
  EXPECT_EQ(at18.quickReplays, (std::map<std::string, std::string>{{"0", "好"}, {"1", "ok"}}));
  read(oldFile(20081219));

  const OaConfig two = read(oldFile(20110601));
  ASSERT_EQ(two.urls.size(), 2u);
  EXPECT_EQ(two.urls[1].id, 2);
  EXPECT_EQ(two.urls[1].name, "网络2");
  EXPECT_EQ(two.urls[1].oaAddr, "http://oa2.example");
  EXPECT_EQ(two.urls[1].imIp, "10.0.0.2");
  EXPECT_EQ(two.urls[1].imPort, 1200);
  EXPECT_EQ(two.urlId, 2);
  EXPECT_EQ(two.reservedText, "E:\\old");
  EXPECT_EQ(read(oldFile(20110601, 0)).urlId, 1);

  // 20161109 meets every condition but the last, > 20180715, which the closing read of 20190101
  // covers.
  const OaConfig all = read(oldFile(20161109));
  EXPECT_EQ(all.closeEvent, "1");
  EXPECT_EQ(all.autoOfflineTime, "15");
  EXPECT_EQ(all.autoReplayContent, "忙");
  EXPECT_TRUE(all.autoReplayWhenOffline);
  EXPECT_FALSE(all.autoReplayWhenBusy);
  EXPECT_TRUE(all.closeVoice);
  EXPECT_TRUE(all.autoReceive);
  EXPECT_TRUE(all.isRemember);
  EXPECT_TRUE(all.downloadedCloseDownWnd);
  EXPECT_TRUE(all.captureIgnoreWindow);
  read(oldFile(20190101));
}

TEST(OldSettings, ACutFileKeepsWhatCameBeforeTheCut) {
  const std::string whole = oldFile(20161109);
  // Every proper prefix must fail with an error text, the empty one included; only the full length
  // counts as whole.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    OaConfig r = launcherDefaults();
    std::string error;
    ASSERT_FALSE(readOldSettingsBytes(std::string_view(whole).substr(0, cut), r, error)) << cut;
    EXPECT_FALSE(error.empty());
  }
  const OaConfig r = read(whole.substr(0, whole.size() / 2), false);
  EXPECT_EQ(r.userName, "张三");
  EXPECT_EQ(r.urls.size(), 1u);
}

TEST(OldSettings, AHugeLengthStopsBeforeAnyAllocation) {
  // Each prefix stands where the user name would start. The first declares 0x7FFFFFFF bytes, the
  // second goes on to the eight-byte length that OldFile never writes, and the third declares
  // 0x7FFFFFFF units after the wide mark. No text follows, so the reader has to compare the length
  // with what is left.
  for (const std::string& prefix : {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 7),
                                    std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 15),
                                    std::string("\xFF\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 10)}) {
    OldFile f;
    f.f64(20161109);
    f.bytes += prefix;
    OaConfig r = launcherDefaults();
    std::string error;
    EXPECT_FALSE(readOldSettingsBytes(f.bytes, r, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(OldSettings, ATwentyByteAnsiPasswordIsTwentyCharacters) {
  OldFile f;
  f.f64(20081202);
  f.ansi("u");
  f.ansi("abcdefghijklmnopqrst");
  OaConfig r = launcherDefaults();
  std::string error;
  // The result is ignored because the file stops after the password; the values read before that
  // point stay in the record.
  readOldSettingsBytes(f.bytes, r, error);
  EXPECT_EQ(util::utf8ToWide(r.passWord), descrambleText(u"abcdefghijklmnopqrst", u"plixor"));
  EXPECT_EQ(r.passWord.size(), 20u);
}

TEST(OldSettings, Descrambling) {
  const char16_t k0 = u'p', k1 = u'l';
  // The first character is combined with both key characters and the second with k0 alone: 0x41 ^
  // 0x70 ^ 0x6C is 0x5D and 0x42 ^ 0x70 is 0x32, so "AB" becomes "]2".
  EXPECT_EQ(descrambleText(u"AB", u"pl"), (std::u16string{char16_t(0x41 ^ k0 ^ k1), char16_t(0x42 ^ k0)}));
  EXPECT_EQ(descrambleText(descrambleText(u"密码 secret", u"plixor"), u"plixor"), u"密码 secret");
  EXPECT_EQ(descrambleText(u"abc", u""), u"abc");
}

TEST(OldSettings, TrailingBackslash) {
  // A closing slash of either kind is enough, and an empty path stays empty instead of turning
  // into a lone backslash.
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\files", "D:\\files\\"}, {"D:/files/", "D:/files/"}, {"D:\\files\\", "D:\\files\\"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(withTrailingBackslash(in), out);
}

}  // namespace
