#include "zip/zip.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "util/charset.h"

namespace fs = std::filesystem;
using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::writeFile;

namespace {

// One entry of a hand-made archive: the raw name bytes as they go into the
// header, and what the header claims about the data.
struct RawEntry {
  std::string name;
  std::string data;
  unsigned long madeBy = 0;      // host system in the high byte
  unsigned long externalFa = 0;  // Unix mode in the high half when madeBy says Unix
  unsigned long flag = 0;
  // When set, the data is stored deflated as it is and the header declares
  // this size and the checksum of `data` instead of the truth.
  long long declaredSize = -1;
  bool badCrc = false;
};

void writeRawZip(const std::string& path, const std::vector<RawEntry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const RawEntry& e : entries) {
    zip_fileinfo info{};
    info.external_fa = e.externalFa;
    const bool raw = e.declaredSize >= 0 || e.badCrc;
    ASSERT_EQ(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                      nullptr, 0, e.madeBy, e.flag, 1),
              ZIP_OK);
    if (!raw) {
      ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
      ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
      continue;
    }
    // Raw deflate of the data, then a header that says what the case wants.
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, e.data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
    z.avail_in = static_cast<uInt>(e.data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_EQ(zipWriteInFileInZip(zf, out.data(), static_cast<unsigned>(out.size())), ZIP_OK);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    if (e.badCrc) crc ^= 1;
    const unsigned long long size = e.declaredSize >= 0 ? e.declaredSize : e.data.size();
    ASSERT_EQ(zipCloseFileInZipRaw64(zf, size, crc), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// Every path below root (relative, folders with a trailing "/").
std::set<std::string> treeOf(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.insert(fs::relative(e.path(), root).generic_string() + (e.is_directory() ? "/" : ""));
  }
  return out;
}

// A nested tree with Chinese names, an empty folder, an empty and a binary file.
void makeSampleTree(const std::string& root) {
  fs::create_directories(root + "资料/子目录/深层");
  fs::create_directories(root + "空文件夹");
  writeFile(root + "说明 a b&c.txt", "你好, world\n");
  writeFile(root + "资料/空.txt", "");
  std::string binary;
  for (unsigned i = 0; i < 300000; ++i) binary += static_cast<char>((i * 7919u) % 251u);
  writeFile(root + "资料/子目录/深层/数据.bin", binary);
}

TEST(ZipFolder, RoundTripKeepsTreeForBothNameEncodings) {
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "utf8 names" : "gb18030 names");
    const std::string dir = makeTempDir("rt");
    const std::string source = dir + "源文件夹/";
    makeSampleTree(source);
    uint64_t lastDone = 0, lastTotal = 0;
    zip::CZipModule packer([&](uint64_t d, uint64_t t) { lastDone = d, lastTotal = t; }, utf8);
    ASSERT_TRUE(packer.ZipFolder(source, dir + "a.zip")) << packer.error();
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_GT(lastTotal, 300000u);

    zip::CZipModule unpacker(nullptr, utf8);
    ASSERT_TRUE(unpacker.UnzipFolder(dir + "a.zip", dir + "out/")) << unpacker.error();
    EXPECT_EQ(runCommand("diff -r '" + source + "' '" + dir + "out/' >/dev/null 2>&1; echo $?"), "0");
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(dir)) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"源文件夹", "a.zip", "out"})) << "no staging folder or temporary archive stays";
  }
}

// Archives that other zip programs read: names decode by the flag bit or by
// the agreed GB18030 without it.
TEST(ZipFolder, OtherReadersSeeTheSameNames) {
  const std::string dir = makeTempDir("interop");
  makeSampleTree(dir + "src/");
  const char* script =
      "import sys, zipfile\n"
      "enc = sys.argv[2] if len(sys.argv) > 2 else None\n"
      "z = zipfile.ZipFile(sys.argv[1], metadata_encoding=enc) if enc else zipfile.ZipFile(sys.argv[1])\n"
      "print(sorted(n for n in z.namelist() if not n.endswith('/'))[0])\n";
  writeFile(dir + "names.py", script);
  zip::CZipModule utf8(nullptr, true), gb(nullptr, false);
  ASSERT_TRUE(utf8.ZipFolder(dir + "src/", dir + "u.zip"));
  ASSERT_TRUE(gb.ZipFolder(dir + "src/", dir + "g.zip"));
  EXPECT_EQ(runCommand("python3 '" + dir + "names.py' '" + dir + "u.zip'"), "说明 a b&c.txt");
  EXPECT_EQ(runCommand("python3 '" + dir + "names.py' '" + dir + "g.zip' gb18030"), "说明 a b&c.txt");

  // And the other way round: a GB18030 archive from elsewhere, without the flag.
  writeRawZip(dir + "w.zip", {{util::utf8ToGb("文件夹\\报告.txt"), "内容"}});
  zip::CZipModule reader(nullptr, false);
  ASSERT_TRUE(reader.UnzipFolder(dir + "w.zip", dir + "w/")) << reader.error();
  EXPECT_EQ(readFile(dir + "w/文件夹/报告.txt"), "内容");
}

TEST(UnzipFolder, HostileArchivesWriteNothingAndFail) {
  std::vector<RawEntry> many;
  for (int i = 0; i < 10000; ++i) many.push_back({"f" + std::to_string(i), "x"});
  const std::string zeros(1 << 20, '\0');
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
  };
  const std::vector<Case> cases = {
      {"parent", {{"ok.txt", "1"}, {"../x", "evil"}}},
      {"deep parent", {{"a/../../x", "evil"}}},
      {"absolute", {{"/abs", "evil"}}},
      {"backslash parent", {{"a\\..\\..\\b", "evil"}}},
      {"drive letter", {{"C:\\x", "evil"}}},
      {"link entry", {{"ok.txt", "1"}, {"link", "/etc", 3ul << 8, 0120777ul << 16}}},
      {"device entry", {{"dev", "", 3ul << 8, 0020666ul << 16}}},
      {"encrypted entry", {{"secret", "x", 0, 0, 1}}},
      {"ten thousand entries", many},
      {"bomb by its header", {{"bomb", zeros, 0, 0, 0, 5ll << 30}}},
      {"inflates past its header", {{"ok.txt", "1"}, {"liar", zeros, 0, 0, 0, 10}}},
      {"checksum", {{"ok.txt", "1"}, {"bad", "payload", 0, 0, 0, -1, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = makeTempDir("hostile");
    writeRawZip(dir + "h.zip", c.entries);
    fs::create_directories(dir + "keep/");
    writeFile(dir + "keep/mine.txt", "mine");
    const std::set<std::string> before = treeOf(dir);
    for (const std::string& target : {dir + "new/", dir + "keep/"}) {
      zip::CZipModule unpacker(nullptr, true);
      EXPECT_FALSE(unpacker.UnzipFolder(dir + "h.zip", target));
      EXPECT_FALSE(unpacker.error().empty());
      EXPECT_EQ(treeOf(dir), before);
      EXPECT_EQ(readFile(dir + "keep/mine.txt"), "mine");
    }
  }
}

TEST(UnzipFolder, MergesIntoExistingFolderWithoutFollowingLinks) {
  const std::string dir = makeTempDir("merge");
  fs::create_directories(dir + "target/sub");
  fs::create_directories(dir + "outside");
  writeFile(dir + "target/other.txt", "other");
  writeFile(dir + "target/sub/old.txt", "old");
  writeFile(dir + "target/a.txt", "old a");
  writeRawZip(dir + "m.zip", {{"a.txt", "new a"}, {"sub/new.txt", "n"}, {"./top.txt", "t"}});
  zip::CZipModule unpacker(nullptr, true);
  ASSERT_TRUE(unpacker.UnzipFolder(dir + "m.zip", dir + "target")) << unpacker.error();
  EXPECT_EQ(treeOf(dir + "target"),
            (std::set<std::string>{"a.txt", "other.txt", "sub/", "sub/old.txt", "sub/new.txt", "top.txt"}));
  EXPECT_EQ(readFile(dir + "target/a.txt"), "new a");

  // A link standing where the archive puts a folder leads nowhere.
  fs::create_directory_symlink(dir + "outside", dir + "target/escape");
  writeRawZip(dir + "e.zip", {{"escape/x", "evil"}});
  EXPECT_FALSE(unpacker.UnzipFolder(dir + "e.zip", dir + "target"));
  EXPECT_TRUE(fs::is_empty(dir + "outside"));
}

TEST(ZipFolder, RefusesWhatReceiversWouldRefuseAndSkipsLinks) {
  const std::string dir = makeTempDir("limits");
  fs::create_directories(dir + "src");
  for (int i = 0; i < 5; ++i) writeFile(dir + "src/f" + std::to_string(i), "data");
  zip::CZipModule small(nullptr, true, zip::Limits{4, 1 << 20});
  EXPECT_FALSE(small.ZipFolder(dir + "src/", dir + "x.zip"));
  EXPECT_FALSE(fs::exists(dir + "x.zip"));

  writeFile(dir + "secret", "not packed");
  fs::create_symlink(dir + "secret", dir + "src/link");
  zip::CZipModule packer(nullptr, true);
  ASSERT_TRUE(packer.ZipFolder(dir + "src/", dir + "y.zip"));
  ASSERT_TRUE(packer.UnzipFolder(dir + "y.zip", dir + "out/"));
  EXPECT_EQ(treeOf(dir + "out"), (std::set<std::string>{"f0", "f1", "f2", "f3", "f4"}));
  EXPECT_FALSE(packer.ZipFolder(dir + "missing/", dir + "z.zip"));
}

TEST(ReadEntry, ReadsOneEntryIntoMemory) {
  const std::string dir = makeTempDir("entry");
  writeRawZip(dir + "org.zip", {{"orgutf8.xml", "<org/>"},
                                {util::utf8ToGb("目录\\组织.xml"), "gb"},
                                {"big.xml", std::string(5000, 'x')},
                                {"bad.xml", "payload", 0, 0, 0, -1, true}});
  writeFile(dir + "not.zip", "plain text");
  struct Case {
    std::string archive, name;
    uint64_t max;
    bool utf8;
    zip::EntryStatus status;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"org.zip", "orgutf8.xml", 100, false, zip::EntryStatus::Ok, "<org/>"},
      {"org.zip", "目录/组织.xml", 100, false, zip::EntryStatus::Ok, "gb"},
      {"org.zip", "目录\\组织.xml", 100, false, zip::EntryStatus::Ok, "gb"},
      {"org.zip", "org.xml", 100, false, zip::EntryStatus::NotFound, ""},
      {"org.zip", "big.xml", 4999, false, zip::EntryStatus::TooLarge, ""},
      {"org.zip", "big.xml", 5000, false, zip::EntryStatus::Ok, std::string(5000, 'x')},
      {"org.zip", "bad.xml", 100, false, zip::EntryStatus::BadArchive, ""},
      {"not.zip", "org.xml", 100, false, zip::EntryStatus::BadArchive, ""},
      {"missing.zip", "org.xml", 100, false, zip::EntryStatus::BadArchive, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.name);
    const zip::EntryRead r = zip::readEntry(dir + c.archive, c.name, c.max, c.utf8);
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_EQ(r.data, c.data);
  }
  EXPECT_EQ(treeOf(dir), (std::set<std::string>{"org.zip", "not.zip"}));
}

}  // namespace
