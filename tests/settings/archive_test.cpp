/*
 * Checks the binary settings archive, the records stored in it and the url and locale helpers they
 * rely on. Bytes pass through ArchiveReader, whose header() has to succeed before a record's
 * read() is called; ArchiveWriter supplies the header itself, and the record's write() fills in
 * the rest. Values carry no names, so reading depends on order and on the class versions. Expected
 * archives are built either byte by byte or through the writer, then loaded and in several tests
 * written again to compare the bytes.
 */
#include <gtest/gtest.h>

#include <random>

#include "settings/archive.h"
#include "settings/records.h"
#include "settings/url.h"
#include "support/test_env.h"

namespace {

using settings::ArchiveClass;
using settings::ArchiveReader;
using settings::ArchiveWriter;

// The header is 36 bytes: the length 22 (hex 16), the 22 characters of the signature, a two-byte
// version 17 at offset 26, four bytes from offset 28 and a four-byte word at offset 32. Other
// tests use these offsets directly.
const std::string kHeader = testsupport::fromHex(
    "16000000" + testsupport::toHex("serialization::archive") + "1100" "04040408" "01000000");

// Copies the number as it lies in memory, so the result is little-endian only on a little-endian
// machine.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(SettingsArchive, AccountFileExampleByteForByte) {
  AccountMap map;
  // add() saves; build through the archive instead to stay in memory.
  std::string expected = kHeader;
  // The length 5 is given because the text contains zero bytes and would otherwise end at the
  // first. A prefix is one zero byte followed by the class version in four bytes, here 2.
  expected += std::string("\0\2\0\0\0", 5);           // AccountMap, class version 2
  expected += std::string("\0\0\0\0\0", 5);           // map of domains
  expected += le32(1) + le32(0);                      // one domain, element version 0
  expected += std::string("\0\0\0\0\0", 5);           // pair
  expected += le32(8) + "oa.x.com";                   // the domain
  expected += std::string("\0\0\0\0\0", 5);           // list of Account
  expected += le32(1) + le32(0);
  expected += std::string("\0\0\0\0\0", 5);           // Account
  expected += le32(5) + "alice";
  expected += le32(0);
  // Guards the hand-built bytes themselves: 36 for the header, 10 for two prefixes, 8 for count
  // and version, 5 + 12 for the pair and its domain, 13 for the list, and 5 + 9 + 4 for the
  // account make 102.
  ASSERT_EQ(expected.size(), 102u);

  ArchiveReader r(expected);
  ASSERT_TRUE(r.header());
  map.read(r);
  ASSERT_EQ(map.domains().size(), 1u);
  const auto& accounts = map.domains().at("oa.x.com");
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts.front().name, "alice");
  EXPECT_EQ(accounts.front().pass, "");

  ArchiveWriter w;
  map.write(w);
  // Compared as hex so that a failure prints readable text.
  EXPECT_EQ(testsupport::toHex(w.bytes()), testsupport::toHex(expected));
}

// A class writes its prefix only where it first appears in an archive. The first domain carries
// those of pair, list and account; from the second domain on, the values follow each other
// directly.
TEST(SettingsArchive, SecondDomainCarriesNoPrefixes) {
  std::string bytes = kHeader + std::string("\0\2\0\0\0", 5) + std::string("\0\0\0\0\0", 5) + le32(2) + le32(0);
  bytes += std::string("\0\0\0\0\0", 5) + le32(1) + "a" + std::string("\0\0\0\0\0", 5) + le32(1) + le32(0) +
           std::string("\0\0\0\0\0", 5) + le32(1) + "x" + le32(1) + "p";
  bytes += le32(1) + "b" + le32(2) + le32(0) + le32(1) + "y" + le32(0) + le32(1) + "z" + le32(0);
  AccountMap map;
  ArchiveReader r(bytes);
  ASSERT_TRUE(r.header());
  map.read(r);
  ASSERT_EQ(map.domains().size(), 2u);
  EXPECT_EQ(map.domains().at("a").front().pass, "p");
  ASSERT_EQ(map.domains().at("b").size(), 2u);
  EXPECT_EQ(map.domains().at("b").back().name, "z");
  ArchiveWriter w;
  map.write(w);
  EXPECT_EQ(w.bytes(), bytes);
}

// In class version 1 a domain is followed directly by one account, without a list prefix or a
// count. Reading turns it into a list of one, so callers see the same shape as with version 2.
TEST(SettingsArchive, AccountMapVersionOneHoldsOneAccountADomain) {
  std::string bytes = kHeader + std::string("\0\1\0\0\0", 5) + std::string("\0\0\0\0\0", 5) + le32(2) + le32(0);
  bytes += std::string("\0\0\0\0\0", 5) + le32(1) + "a" + std::string("\0\0\0\0\0", 5) + le32(1) + "x" + le32(1) + "p";
  bytes += le32(1) + "b" + le32(1) + "y" + le32(0);
  AccountMap map;
  ArchiveReader r(bytes);
  ASSERT_TRUE(r.header());
  map.read(r);
  ASSERT_EQ(map.domains().size(), 2u);
  EXPECT_EQ(map.domains().at("a").size(), 1u);
  EXPECT_EQ(map.domains().at("b").front().name, "y");
}

TEST(SettingsArchive, HeaderRejectsNewerLibraryVersionsAndOtherSizes) {
  EXPECT_TRUE(ArchiveReader(kHeader).header());
  // Raising a byte by one damages each part of the header in turn: the signature's length at 0,
  // its first letter at 4, the version at 26 and 27, the four bytes from 28 and the last word at
  // 32. At 26 this turns 17 into 18, which is too new.
  for (size_t offset : {0u, 4u, 26u, 27u, 28u, 29u, 30u, 31u, 32u}) {
    std::string bad = kHeader;
    bad[offset] = static_cast<char>(bad[offset] + 1);
    EXPECT_FALSE(ArchiveReader(bad).header()) << offset;
  }
  // One byte short of the full 36.
  EXPECT_FALSE(ArchiveReader(kHeader.substr(0, 35)).header());
  // Files written by older builds of the archive library stay readable.
  const struct {
    uint16_t version;
    bool readable;
  } versions[] = {{0, true}, {1, true}, {9, true}, {16, true}, {17, true}, {18, false}, {0x0111, false}};
  for (const auto& v : versions) {
    std::string header = kHeader;
    // The version is stored low byte first, so 0x0111 becomes 11 01. Its low byte alone would pass
    // as 17, which is why the high byte has to be checked too.
    header[26] = static_cast<char>(v.version & 0xff);
    header[27] = static_cast<char>(v.version >> 8);
    EXPECT_EQ(ArchiveReader(header).header(), v.readable) << v.version;
  }
}

// The launcher's record: class version 0, fields 1 to 27, entries without message-server fields.
std::string launcherArchive(bool longCapture) {
  // The order of these calls is the format. Moving one shifts the meaning of all that follow.
  ArchiveWriter w;
  w.prefix(ArchiveClass::OaConfig, 0);
  w.f64(20190520.0);
  w.text("bob");
  w.text("");
  w.prefix(ArchiveClass::UrlList, 0);
  w.u32(1);
  w.u32(0);
  w.prefix(ArchiveClass::UrlInfo, 0);
  w.i32(7);
  w.text("Ours");
  w.text("https://oa.ours.cn:8443/");
  w.boolean(false);
  w.text("demo");
  w.text("https://demo");
  w.boolean(true);
  w.text("/home/bob/recv/");
  w.boolean(true);
  w.boolean(false);
  w.prefix(ArchiveClass::QuickReplyMap, 0);
  w.u32(1);
  w.u32(0);
  w.prefix(ArchiveClass::QuickReplyPair, 0);
  w.text("0");
  w.text("ok");
  w.boolean(false);
  w.text("5");
  w.boolean(false);
  w.boolean(true);
  w.text("away");
  w.text("1");
  // Only a capture key of one character is kept on loading; "Ctrl+B" comes back as "A".
  w.text(longCapture ? "Ctrl+B" : "B");
  w.text("1");
  w.text("1");
  w.boolean(true);
  w.i32(7);
  w.boolean(true);
  w.text("dark");
  w.boolean(true);
  w.text("C:\\old\\");
  return w.bytes();
}

TEST(SettingsArchive, LauncherRecordLoadsFieldsOneToTwentySeven) {
  OaConfig c;
  const std::string bytes = launcherArchive(true);
  ArchiveReader r(bytes);
  ASSERT_TRUE(r.header());
  c.read(r);
  EXPECT_EQ(c.dataVersion, 20190520.0);
  EXPECT_EQ(c.userName, "bob");
  ASSERT_EQ(c.urls.size(), 1u);
  // This version has no message-server fields, so the host is taken from the entry's address
  // without its port 8443, and the message port becomes 1188.
  EXPECT_EQ(c.urls[0].imIp, "oa.ours.cn");
  EXPECT_EQ(c.urls[0].imPort, 1188);
  EXPECT_EQ(c.getImPort(), 1188);
  EXPECT_EQ(c.theme, "dark");
  EXPECT_EQ(c.reservedText, "C:\\old\\");
  EXPECT_EQ(c.captureScreenCustom, "A");  // longer than one character
  EXPECT_EQ(c.quickReplays, (std::map<std::string, std::string>{{"0", "ok"}}));
  // Fields of later class versions keep their defaults.
  const OaConfig d;
  EXPECT_EQ(c.menuUse, d.menuUse);
  EXPECT_EQ(c.chatFontSize, 14);
  EXPECT_EQ(c.defaultShow, "chat");
  // Written back, it is a class-version-10 record with all fields.
  ArchiveWriter w;
  c.write(w);
  OaConfig e;
  ArchiveReader r2(w.bytes());
  ASSERT_TRUE(r2.header());
  e.read(r2);
  EXPECT_EQ(e.urls[0].imIp, "oa.ours.cn");
  // The class prefix follows the 36 header bytes; its version byte is 0x0a, which is 10.
  EXPECT_EQ(w.bytes().substr(36, 5), std::string("\0\x0a\0\0\0", 5));
}

TEST(SettingsArchive, TruncatedArchiveKeepsWhatWasRead) {
  const std::string full = launcherArchive(false);
  // Cut right after the url list: fields 1 to 4 load, the rest keep their defaults.
  const size_t cut = 36 + 5 + 8 + 7 + 4 + 5 + 8 + 5 + 4 + 8 + 28;
  OaConfig c;
  const std::string truncated = full.substr(0, cut);
  ArchiveReader r(truncated);
  ASSERT_TRUE(r.header());
  c.read(r);
  EXPECT_EQ(c.userName, "bob");
  ASSERT_EQ(c.urls.size(), 1u);
  // The full archive holds false here and "dark" as the theme, so true and "light" prove that the
  // defaults were left alone after the cut.
  EXPECT_TRUE(c.isDemoUrlVisible);
  EXPECT_EQ(c.theme, "light");
  for (size_t n = 0; n < full.size(); ++n) {  // no cut crashes or throws
    OaConfig any;
    const std::string part = full.substr(0, n);
    ArchiveReader rr(part);
    if (rr.header()) any.read(rr);
  }
}

UrlInfo randomUrl(std::mt19937& g) {
  auto text = [&g](size_t max) {
    std::string s(g() % (max + 1), '\0');
    for (char& ch : s) ch = static_cast<char>(g());
    return s;
  };
  UrlInfo u;
  u.id = static_cast<int32_t>(g());
  u.name = text(12);
  u.oaAddr = text(30);
  u.imIp = text(15);
  u.imPort = static_cast<int32_t>(g() % 65536);
  return u;
}

TEST(SettingsArchive, RandomRecordsRoundTrip) {
  // The fixed seed makes every run produce the same records, so the index printed on a failure is
  // enough to find the case again.
  std::mt19937 g(42);
  auto text = [&g](size_t max) {
    std::string s(g() % (max + 1), '\0');
    // Characters take any byte value, zero included, so a text must be stored by its length and
    // not by a terminator.
    for (char& ch : s) ch = static_cast<char>(g());
    return s;
  };
  for (int i = 0; i < 1000; ++i) {
    OaConfig c;
    c.dataVersion = static_cast<double>(g()) / 7.0;
    c.userName = text(20);
    c.passWord = text(20);
    c.urls.clear();
    for (unsigned n = g() % 4; n > 0; --n) c.urls.push_back(randomUrl(g));
    c.isDemoUrlVisible = g() & 1;
    c.receiveFileUrl = text(40);
    c.quickReplays.clear();
    for (unsigned n = g() % 5; n > 0; --n) c.quickReplays[text(3)] = text(30);
    // At most one character, because a longer key is read back as "A" and the bytes would then
    // differ.
    c.captureScreenCustom = text(1);
    c.urlId = static_cast<int32_t>(g());
    c.mainWndRect = {static_cast<int32_t>(g()), -5, 800, 600, static_cast<bool>(g() & 1)};
    c.remindMode = static_cast<int32_t>(g() % 3);
    c.chatFontSize = static_cast<int32_t>(g() % 40);
    c.locale = text(6);
    ArchiveWriter w;
    c.write(w);
    OaConfig back;
    ArchiveReader r(w.bytes());
    ASSERT_TRUE(r.header());
    back.read(r);
    ArchiveWriter w2;
    back.write(w2);
    ASSERT_EQ(w2.bytes(), w.bytes()) << "record " << i;

    AccountMap m;
    std::string bytes;
    {
      ArchiveWriter aw;
      // Built through the writer because adding an account to the record would save it.
      aw.prefix(ArchiveClass::AccountMap, 2);
      aw.prefix(ArchiveClass::DomainMap, 0);
      const unsigned domains = g() % 4;
      aw.u32(domains);
      aw.u32(0);
      for (unsigned d = 0; d < domains; ++d) {
        // Called for every domain, yet the bytes appear only the first time; the writer keeps
        // track of the classes it has already written.
        aw.prefix(ArchiveClass::DomainPair, 0);
        // The leading letter a, b or c keeps the domains distinct and in ascending order. Two
        // equal names would fall together in the map, and the rewritten bytes could not match.
        aw.text(std::string(1, static_cast<char>('a' + d)) + text(8));
        aw.prefix(ArchiveClass::AccountList, 0);
        const unsigned n = g() % 6;
        aw.u32(n);
        aw.u32(0);
        for (unsigned k = 0; k < n; ++k) {
          aw.prefix(ArchiveClass::Account, 0);
          aw.text(text(10));
          aw.text(text(10));
        }
      }
      bytes = aw.bytes();
    }
    ArchiveReader ar(bytes);
    ASSERT_TRUE(ar.header());
    m.read(ar);
    ArchiveWriter aw2;
    m.write(aw2);
    ASSERT_EQ(aw2.bytes(), bytes) << "account map " << i;
  }
}

TEST(SettingsRecords, NewRecordDefaults) {
  OaConfig c;
  EXPECT_EQ(c.dataVersion, 0.0);
  ASSERT_EQ(c.userName.size(), 4u);
  EXPECT_EQ(c.userName[0], '0');
  EXPECT_TRUE(c.isDemoUrlVisible);
  EXPECT_EQ(c.urlId, 0);
  EXPECT_EQ(c.quickReplays.size(), 2u);
  EXPECT_EQ(c.quickReplays.count("0") + c.quickReplays.count("1"), 2u);
  EXPECT_EQ(c.autoRun, "0");
  EXPECT_EQ(c.chatFontSize, 14);
  EXPECT_EQ(c.getImPort(), 1188);
  // With no server entries, both the address and the message host fall back to the demo value.
  EXPECT_EQ(c.getImIp(), c.demoUrlValue);
  EXPECT_EQ(c.getOaAddress(), c.demoUrlValue);
}

TEST(SettingsRecords, ServerEntrySelection) {
  OaConfig c;
  c.demoUrlValue = "demo.host";
  EXPECT_EQ(c.getOaAddress(), "http://demo.host");
  EXPECT_EQ(c.getImIp(), "demo.host");
  c.urls = {{1, "one", "oa1.cn:88/", "im1", 2000}, {7, "seven", "", "", 0}};
  c.urlId = 7;  // entry 7 has no address or port: the first entry's
  EXPECT_EQ(c.getOaAddress(), "http://oa1.cn:88/");
  EXPECT_EQ(c.getImIp(), "im1");
  EXPECT_EQ(c.getImPort(), 2000);
  c.urlId = 9;  // no such entry
  EXPECT_EQ(c.getImPort(), 2000);
  c.urls[0].oaAddr = "https://secure";
  EXPECT_EQ(c.getOaAddress(), "https://secure");
  c.urls[0].oaAddr = "HTTP://caps";
  EXPECT_EQ(c.getOaAddress(), "http://HTTP://caps");
  c.urlId = 0;
  // With the demo server hidden and id 0 chosen, the first entry is used, and the demo host is
  // left out of the set of hosts.
  c.isDemoUrlVisible = false;
  EXPECT_EQ(c.getImIp(), "im1");
  EXPECT_EQ(c.getAllOaHosts(), std::set<std::string>{"caps"});
  c.urls[0].oaAddr = "http://10.1.1.1:8080/";
  c.isDemoUrlVisible = true;
  // Hosts keep their port in this set, and the demo host joins once it is visible again.
  EXPECT_EQ(c.getAllOaHosts(), (std::set<std::string>{"10.1.1.1:8080", "demo.host"}));
  c.downloadPath = ".\\dl";
  EXPECT_EQ(c.getDownloadPath(), "");
  c.downloadPath = "/home/x/dl/";
  EXPECT_EQ(c.getDownloadPath(), "/home/x/dl/");
}

// LC_ALL wins over LANG, anything from "." or "@" on is dropped and "_" becomes "-", so
// "de_DE@euro" gives "de-DE". "C", "POSIX" and no setting at all give "zh-CN".
TEST(SettingsRecords, SystemLocale) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* want;
  } cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", "zh-CN"},
      {"en_US.UTF-8", nullptr, "zh_CN.UTF-8", "en-US"},
      {nullptr, "de_DE@euro", nullptr, "de-DE"},
      {nullptr, nullptr, "C", "zh-CN"},
      {"POSIX", nullptr, nullptr, "zh-CN"},
      {nullptr, nullptr, nullptr, "zh-CN"},
  };
  for (const Case& c : cases) {
    // A null value removes the variable, so neither the machine's own settings nor the previous
    // row can influence a case.
    const auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    set("LC_ALL", c.all);
    set("LC_MESSAGES", c.messages);
    set("LANG", c.lang);
    EXPECT_EQ(settings::systemLocale(), c.want);
  }
  OaConfig o;
  // A locale set in the record takes precedence; the environment left by the last row would have
  // given "zh-CN".
  o.locale = "en-GB";
  EXPECT_EQ(o.getLocale(), "en-GB");
}

// getUrlHost() drops the port, also after a bracketed IPv6 address, whose brackets stay.
// getUrlHostPort() keeps the port and works with or without a scheme.
TEST(SettingsUrl, HostsAndEncoding) {
  EXPECT_EQ(util::getUrlHost("http://10.1.1.1:8080/oa"), "10.1.1.1");
  EXPECT_EQ(util::getUrlHost("http://[::1]:88/x"), "[::1]");
  EXPECT_EQ(util::getUrlHost("host/path"), "host");
  EXPECT_EQ(util::getUrlHost("host/a/b"), "host/a");
  EXPECT_EQ(util::getUrlHostPort("http://10.1.1.1:8080/"), "10.1.1.1:8080");
  EXPECT_EQ(util::getUrlHostPort("10.1.1.1:8080"), "10.1.1.1:8080");
}

// Query values: the unreserved characters stay, a blank is "+", every other
// byte "%XX" in upper case, so "+", "&", "=", "%", "/" and "?" never read as
// syntax on the server.
TEST(SettingsUrl, EncodingOfQueryValues) {
  // The input is a std::string with an explicit length where it contains a zero byte. Encoding
  // works on bytes, so one Chinese character in UTF-8 becomes three groups.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b&c", "a+b%26c"},
      {"1+1=2", "1%2B1%3D2"},
      {"50%", "50%25"},
      {"../a/b?c#d", "..%2Fa%2Fb%3Fc%23d"},
      {"中", "%E4%B8%AD"},
      {"\xCD\xBC", "%CD%BC"},  // GB18030 bytes pass as bytes
      {std::string("a\0b\t\n", 5), "a%00b%09%0A"},
      {"!*'();:@$,[]", "%21%2A%27%28%29%3B%3A%40%24%2C%5B%5D"},
      {"\x7F\xFF", "%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::urlEncode(c.in), c.out) << c.in;
}

}  // namespace
