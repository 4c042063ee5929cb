/*
 * Drives elliptic-curve key agreement, GCM encryption and the reading of the keys file, and pins
 * the exact error texts callers get. Two objects built with the same IV and additional data act as
 * the two ends: each makes a pair with GetPubkey, hands over its public key, and ComputeKey turns
 * the peer's key into the shared one. The one-argument ComputeKey keeps that result as the session
 * key for Encrypt and Decrypt calls without a key, so the order is GetPubkey, ComputeKey, then the
 * session forms. A Python tool computes the same values separately, which catches a mistake made
 * alike in both directions.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/keys.h"
#include "support/test_env.h"

namespace {

using module::CryptMoudle_Impl;
using testsupport::fromHex;
using testsupport::toHex;

// 12 bytes of IV and 16 of additional data, the same sizes the built-in keys are checked for
// below.
const std::string kIv = fromHex("000102030405060708090a0b");
const std::string kAad = fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
// Used as 32 raw characters, not decoded from hex; its first 16 and 24 characters serve as the
// shorter keys.
const std::string kKey32 = "0123456789abcdef0123456789ABCDEF";

// The trailing space lets callers append the subcommand and its arguments directly.
std::string tool() { return "python3 " + testsupport::sourceDir() + "tests/crypto/gcm_tool.py "; }

bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

TEST(CryptoKeys, PairsAreFreshCompressedPointsAndBothSidesAgree) {
  CryptMoudle_Impl a(kIv, kAad), b(kIv, kAad);
  std::string pa1, pa2, pb;
  ASSERT_TRUE(a.GetPubkey(pa1));
  ASSERT_TRUE(a.GetPubkey(pa2));
  ASSERT_TRUE(b.GetPubkey(pb));
  for (const auto* p : {&pa1, &pa2, &pb}) {
    // A compressed point is one prefix byte, 2 or 3 for the parity of y, and the 32 bytes of x.
    ASSERT_EQ(p->size(), 33u);
    EXPECT_TRUE((*p)[0] == 2 || (*p)[0] == 3);
  }
  EXPECT_NE(pa1, pa2);
  std::string ka, kb;
  ASSERT_TRUE(a.ComputeKey(pb, ka));
  ASSERT_TRUE(b.ComputeKey(pa2, kb));  // the second pair is the current one
  EXPECT_EQ(ka.size(), 32u);
  EXPECT_EQ(ka, kb);
  std::string stale;
  // pa1 belongs to the pair that a's second GetPubkey replaced: b can still compute with it, but
  // gets a key that a no longer shares.
  ASSERT_TRUE(b.ComputeKey(pa1, stale));
  EXPECT_NE(stale, kb);
}

TEST(CryptoKeys, EcdhMatchesAnIndependentImplementation) {
  CryptMoudle_Impl a(kIv, kAad);
  std::string own;
  ASSERT_TRUE(a.GetPubkey(own));
  // The tool gets our public key and answers with its own public key and the shared secret, both
  // in hex with one space between them.
  const std::string reply = testsupport::runCommand(tool() + "ecdh " + toHex(own));
  const size_t space = reply.find(' ');
  ASSERT_NE(space, std::string::npos) << reply;
  std::string shared;
  ASSERT_TRUE(a.ComputeKey(fromHex(reply.substr(0, space)), shared)) << a.getLastError();
  EXPECT_EQ(toHex(shared), reply.substr(space + 1));
}

TEST(CryptoKeys, ComputeKeyFailures) {
  CryptMoudle_Impl a(kIv, kAad);
  std::string out = "kept";
  // 33 bytes is a valid length, so this call fails because no pair exists before the first
  // GetPubkey.
  EXPECT_FALSE(a.ComputeKey(std::string(33, '\2'), out));
  EXPECT_EQ(a.getLastError(), "ComputeKey m_ecdh error.");
  std::string own;
  ASSERT_TRUE(a.GetPubkey(own));
  // One byte less than a compressed point, and the size of an uncompressed one: only the 33-byte
  // form is accepted, even when the prefix byte is 4.
  for (size_t n : {32u, 65u}) {
    EXPECT_FALSE(a.ComputeKey(std::string(n, '\4'), out));
    EXPECT_EQ(a.getLastError(), "inPeerkey length error:" + std::to_string(n));
  }
  // Right length and a valid prefix, so the length check passes and the failure comes from
  // decoding the point.
  std::string notOnCurve(33, '\xff');
  notOnCurve[0] = 2;
  EXPECT_FALSE(a.ComputeKey(notOnCurve, out));
  EXPECT_TRUE(startsWith(a.getLastError(), "EC_POINT_oct2point error:")) << a.getLastError();
  EXPECT_EQ(out, "kept");
  // The session key moves only on success: still none, so the session forms fail on length 0.
  EXPECT_FALSE(a.ComputeKey(notOnCurve));
  EXPECT_FALSE(a.Encrypt("abc", out));
  EXPECT_EQ(a.getLastError(), "Encrypt Do not allow the use of secret key length is 0,must be 16 or 24 or 32.");
}

TEST(CryptoGcm, RoundTripsAcrossPieceBoundariesAndKeySizes) {
  CryptMoudle_Impl c(kIv, kAad);
  for (size_t keyLen : {16u, 24u, 32u, 33u}) {
    // kKey32 ends at 32 characters, so the 33-byte key is all of it plus one x.
    const std::string key = kKey32.substr(0, std::min<size_t>(keyLen, 32)) + std::string(keyLen > 32 ? 1 : 0, 'x');
    // Lengths just below, at and above 128, a multiple of it and an uneven larger one, so that
    // text left over after the last full piece is covered.
    for (size_t n : {1u, 3u, 127u, 128u, 129u, 256u, 1000u}) {
      std::string plain(n, '\0');
      for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 7 + keyLen);
      std::string cipher, back;
      ASSERT_TRUE(c.Encrypt(plain, cipher, key)) << c.getLastError();
      // GCM keeps the length of the text; the extra 16 bytes are the tag, so 1 byte becomes 17 and
      // 1000 become 1016.
      EXPECT_EQ(cipher.size(), n + 16);
      ASSERT_TRUE(c.Decrypt(cipher, back, key)) << c.getLastError();
      EXPECT_EQ(back, plain);
      EXPECT_EQ(c.getLastError(), "");
    }
  }
}

TEST(CryptoGcm, MatchesAnIndependentImplementationBothWays) {
  CryptMoudle_Impl c(kIv, kAad);
  for (const std::string& key : {kKey32.substr(0, 16), kKey32.substr(0, 24), kKey32}) {
    const std::string plain = "serialization::archive " + std::string(300, 'z');
    std::string ours;
    ASSERT_TRUE(c.Encrypt(plain, ours, key));
    const std::string args = toHex(key) + " " + toHex(kIv) + " " + toHex(kAad) + " ";
    // The IV is fixed for each object, so equal input gives equal output and the two results can
    // be compared byte for byte.
    EXPECT_EQ(testsupport::runCommand(tool() + "encrypt " + args + toHex(plain)), toHex(ours));
    const std::string theirs = fromHex(testsupport::runCommand(tool() + "encrypt " + args + toHex("from python")));
    std::string back;
    ASSERT_TRUE(c.Decrypt(theirs, back, key)) << c.getLastError();
    EXPECT_EQ(back, "from python");
  }
}

TEST(CryptoGcm, ThirtyThirdKeyByteIsIgnored) {
  CryptMoudle_Impl c(kIv, kAad);
  std::string a, b;
  ASSERT_TRUE(c.Encrypt("abc", a, kKey32));
  ASSERT_TRUE(c.Encrypt("abc", b, kKey32 + "Z"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 19u);
}

TEST(CryptoGcm, TamperingWrongKeyIvOrAadFailTheTag) {
  CryptMoudle_Impl c(kIv, kAad);
  std::string cipher;
  ASSERT_TRUE(c.Encrypt("abc", cipher, kKey32));
  std::vector<std::pair<std::string, std::string>> cases;  // cipher, key
  // The cipher has 19 bytes, so one bit is flipped at positions 0, 5, 10 and 15, each in a fresh
  // copy.
  for (size_t i = 0; i < cipher.size(); i += 5) {
    std::string t = cipher;
    t[i] ^= 1;
    cases.push_back({t, kKey32});
  }
  std::string otherKey = kKey32;
  otherKey[0] = 'X';
  cases.push_back({cipher, otherKey});
  for (const auto& [text, key] : cases) {
    // Decrypt must leave the output alone when the tag does not match, so no unverified text
    // reaches the caller.
    std::string out = "kept";
    EXPECT_FALSE(c.Decrypt(text, out, key));
    EXPECT_TRUE(startsWith(c.getLastError(), "Decrypt EVP_DecryptFinal_ex error:")) << c.getLastError();
    EXPECT_EQ(out, "kept");
  }
  // Both keep the right lengths and differ only in content, so it is the tag that fails and not a
  // length check.
  CryptMoudle_Impl otherIv(fromHex("ff0102030405060708090a0b"), kAad), otherAad(kIv, std::string(16, 'a'));
  std::string out;
  EXPECT_FALSE(otherIv.Decrypt(cipher, out, kKey32));
  EXPECT_FALSE(otherAad.Decrypt(cipher, out, kKey32));
}

TEST(CryptoGcm, InputErrorsAndErrorClearing) {
  CryptMoudle_Impl c(kIv, kAad);
  std::string out;
  EXPECT_FALSE(c.Encrypt("", out, kKey32));
  EXPECT_EQ(c.getLastError(), "Encrypt inText is empty.");
  EXPECT_FALSE(c.Encrypt("abc", out, std::string(20, 'k')));
  EXPECT_EQ(c.getLastError(), "Encrypt Do not allow the use of secret key length is 20,must be 16 or 24 or 32.");
  EXPECT_FALSE(c.Decrypt("abc", out, std::string(20, 'k')));
  EXPECT_EQ(c.getLastError(), "Decrypt Do not allow the use of secret key length is 20,must be 16 or 24 or 32.");
  // 16 bytes would be a tag without text. Encrypt refuses empty text, so the shortest real cipher
  // has 17.
  EXPECT_FALSE(c.Decrypt(std::string(16, 'x'), out, kKey32));
  EXPECT_EQ(c.getLastError(), "Decrypt Do not allow the use of inText length is 16,must be 16");
  ASSERT_TRUE(c.Encrypt("abc", out, kKey32));
  EXPECT_EQ(c.getLastError(), "");
}

TEST(CryptoGcm, SessionKeyServesManyThreads) {
  CryptMoudle_Impl a(kIv, kAad), b(kIv, kAad);
  std::string pa, pb;
  ASSERT_TRUE(a.GetPubkey(pa));
  ASSERT_TRUE(b.GetPubkey(pb));
  ASSERT_TRUE(a.ComputeKey(pb));
  ASSERT_TRUE(b.ComputeKey(pa));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // i stays below 200, so t * 1000 + i is unique across threads and a result mixed up with
        // another thread's fails the comparison.
        const std::string plain = "body " + std::to_string(t * 1000 + i);
        std::string cipher, back;
        if (!a.Encrypt(plain, cipher) || !b.Decrypt(cipher, back) || back != plain) ++failures;
        std::string bad;
        if (a.Decrypt("short", bad)) ++failures;  // failing calls race with good ones
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(CryptoKeysFile, MissingFileGivesBuiltInValuesAndTheShippedFileEqualsThem) {
  const auto builtIn = crypto::builtInKeys();
  EXPECT_EQ(builtIn.settingsKey.size(), 32u);
  // One byte more than the longest GCM key, a length Encrypt accepts by ignoring the last byte.
  EXPECT_EQ(builtIn.accountKey.size(), 33u);
  EXPECT_EQ(builtIn.gcmIv.size(), 12u);
  EXPECT_EQ(builtIn.gcmAad.size(), 16u);
  const auto none = crypto::readKeysFile(testsupport::makeTempDir() + "absent.json");
  EXPECT_EQ(none.settingsKey, builtIn.settingsKey);
  const auto shipped = crypto::readKeysFile(testsupport::programDir() + crypto::kKeysFileName);
  EXPECT_EQ(shipped.settingsKey, builtIn.settingsKey);
  EXPECT_EQ(shipped.accountKey, builtIn.accountKey);
  EXPECT_EQ(shipped.gcmIv, builtIn.gcmIv);
  EXPECT_EQ(shipped.gcmAad, builtIn.gcmAad);
  EXPECT_EQ(shipped.ssoLinkKey, builtIn.ssoLinkKey);
  EXPECT_EQ(crypto::deploymentKeys().gcmIv, builtIn.gcmIv);
  // No crash-report server is built in or shipped: reports stay off until a deployment names one.
  EXPECT_EQ(builtIn.dmpReportUrl + builtIn.dmpReportKey, "");
  EXPECT_EQ(shipped.dmpReportUrl + shipped.dmpReportKey, "");
}

// The crash-report server of a deployment: an https base URL and a report key,
// each taken only in its form.
TEST(CryptoKeysFile, CrashReportServerIsTakenOnlyInItsForm) {
  struct Case {
    const char* file;
    const char* url;
    const char* key;
  };
  // Each member is judged by itself. Row one loses its trailing slash but keeps the port; row two
  // fails on plain http and on upper-case hex; row three has no host and a number for a key; row
  // four has no key, yet its URL is taken.
  const Case cases[] = {
      {R"({"dmpReportUrl": "https://stats.example:8443/", "dmpReportKey": "0123456789abcdef0123456789abcdef"})",
       "https://stats.example:8443", "0123456789abcdef0123456789abcdef"},
      {R"({"dmpReportUrl": "http://stats.example", "dmpReportKey": "0123456789ABCDEF0123456789ABCDEF"})", "", ""},
      {R"({"dmpReportUrl": "https://", "dmpReportKey": 7})", "", ""},
      {R"({"dmpReportUrl": "https://127.0.0.1:4443"})", "https://127.0.0.1:4443", ""},
  };
  const std::string path = testsupport::makeTempDir() + "keys.json";
  for (const Case& c : cases) {
    testsupport::writeFile(path, c.file);
    const auto k = crypto::readKeysFile(path);
    EXPECT_EQ(k.dmpReportUrl, c.url) << c.file;
    EXPECT_EQ(k.dmpReportKey, c.key) << c.file;
  }
}

TEST(CryptoKeysFile, ValidMembersOverrideMalformedOnesKeepBuiltIns) {
  const std::string path = testsupport::makeTempDir() + "keys.json";
  testsupport::writeFile(path, R"({"settingsKey": "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
    "accountKey": " 0123456789ABCDEF0123456789abcdef", "gcmIv": "00112233445566778899aabb",
    "gcmAad": "zz", "ssoLinkKey": "00112233445566778899aabbccddeeff"})");
  const auto k = crypto::readKeysFile(path);
  const auto builtIn = crypto::builtInKeys();
  EXPECT_EQ(k.settingsKey, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  EXPECT_EQ(k.accountKey, builtIn.accountKey);  // lower-case hex is not the account key's form
  // The IV is written as 24 hex digits and held as 12 raw bytes, while ssoLinkKey below stays the
  // text it was.
  EXPECT_EQ(toHex(k.gcmIv), "00112233445566778899aabb");
  EXPECT_EQ(k.gcmAad, builtIn.gcmAad);
  EXPECT_EQ(k.ssoLinkKey, "00112233445566778899aabbccddeeff");
  testsupport::writeFile(path, R"({"ssoLinkKey": "00112233445566778899AABBCCDDEEFF"})");
  EXPECT_EQ(crypto::readKeysFile(path).ssoLinkKey, builtIn.ssoLinkKey);  // upper case is not its form
  testsupport::writeFile(path, "not json");
  // A file that does not parse counts like a missing one: the built-in values stand.
  EXPECT_EQ(crypto::readKeysFile(path).gcmIv, builtIn.gcmIv);
}

}  // namespace
