/*
 * Exercises the UTF-16 file helpers in util: first the text functions that take paths apart, then
 * the ones that touch the disk. The disk cases share a fixture that gives each test a temporary
 * folder, held once as UTF-8 and once as UTF-16. A test prepares files through testsupport and the
 * standard library, calls a helper with the UTF-16 path, and reads results on disk back through
 * the UTF-8 one.
 */
#include "fs/file_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/test_env.h"
#include "text/utf.h"

namespace {
namespace stdfs = std::filesystem;
using text::utf16ToUtf8;
using text::utf8ToUtf16;

std::u16string w(const std::string& s) { return utf8ToUtf16(s); }

// The rows fill these fields by position, so their order must match the table.
struct PartCase {
  std::u16string path, name, parent, noExt, ext, extDot;
};

// A trailing separator is skipped when finding the name, but it is all that the parent loses:
// /home/u/docs/ gives the name docs and the parent /home/u/docs. A bare name has the parent ".",
// while /abs has an empty one. Only a dot in the last component starts an extension, so
// /home/u/a.b/c has none.
TEST(FilePathParts, SplitsOnBothSeparators) {
  const PartCase cases[] = {
      {u"C:\\a\\report.docx", u"report.docx", u"C:\\a", u"C:\\a\\report", u"docx", u".docx"},
      {u"/home/u/a.b/c", u"c", u"/home/u/a.b", u"/home/u/a.b/c", u"", u""},
      {u"/home/u/docs/", u"docs", u"/home/u/docs", u"/home/u/docs/", u"", u""},
      {u"C:\\a\\folder\\", u"folder", u"C:\\a\\folder", u"C:\\a\\folder\\", u"", u""},
      {u"archive.tar.gz", u"archive.tar.gz", u".", u"archive.tar", u"gz", u".gz"},
      {u"/abs", u"abs", u"", u"/abs", u"", u""},
      {u"name", u"name", u".", u"name", u"", u""},
      {u"x/中文.txt", u"中文.txt", u"x", u"x/中文", u"txt", u".txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16ToUtf8(c.path));
    EXPECT_EQ(util::getFileNameW(c.path), c.name);
    EXPECT_EQ(util::getParentPathW(c.path), c.parent);
    EXPECT_EQ(util::removeExtensionW(c.path), c.noExt);
    EXPECT_EQ(util::getExtensionW(c.path, false), c.ext);
    EXPECT_EQ(util::getExtensionW(c.path, true), c.extDot);
  }
}

// The marker is matched with its exact case, and the stamp is dropped only along with it. Dots in
// the folder's own name stay, as in my.docs.
TEST(FolderZipName, StripsStampAndMarkerOnlyForZippedFolders) {
  EXPECT_EQ(util::getFolderZipShowName(u"my.docs.20240102030405_utf8.KXFolderzip"), u"my.docs");
  EXPECT_EQ(util::getFolderZipShowName(u"plain.20240102030405_utf8.zip"), u"plain.20240102030405_utf8.zip");
  EXPECT_EQ(util::getFolderZipShowName(u"a.kxfolderzip"), u"a.kxfolderzip");
  EXPECT_EQ(util::getFolderZipShowName(u"x.KXFolderzip"), u"x");
}

class FileOps : public ::testing::Test {
 protected:
  // dir must stay declared before wdir, which is initialised from it. Tests append names directly,
  // so makeTempDir has to return a path ending in a separator.
  std::string dir = testsupport::makeTempDir("ops");
  std::u16string wdir = w(dir);
};

TEST_F(FileOps, ExistenceAndSize) {
  testsupport::writeFile(dir + "f.bin", "12345");
  EXPECT_TRUE(util::isFileExistW(wdir + u"f.bin"));
  EXPECT_TRUE(util::isFileExistW(wdir));
  EXPECT_FALSE(util::isFileExistW(wdir + u"missing"));
  EXPECT_TRUE(util::isDirectoryW(wdir));
  EXPECT_FALSE(util::isDirectoryW(wdir + u"f.bin"));
  EXPECT_EQ(util::getFileSizeW(wdir + u"f.bin"), 5u);
  // Zero also stands for a folder or a missing file, so it does not prove that an empty file
  // exists.
  EXPECT_EQ(util::getFileSizeW(wdir), 0u);
  EXPECT_EQ(util::getFileSizeW(wdir + u"missing"), 0u);
}

TEST_F(FileOps, UniqueFileNameCountsPastTakenNames) {
  testsupport::writeFile(dir + "report.docx", "x");
  testsupport::writeFile(dir + "report[1].docx", "x");
  EXPECT_EQ(util::getUniqueFileNameW(wdir + u"report.docx"), wdir + u"report[2].docx");
  EXPECT_EQ(util::getUniqueFileNameW(wdir + u"free.docx"), wdir + u"free.docx");
  stdfs::create_directory(dir + "noext");
  EXPECT_EQ(util::getUniqueFileNameW(wdir + u"noext"), wdir + u"noext[1]");
  stdfs::create_directory(dir + "a.b");
  testsupport::writeFile(dir + "a.b/c", "x");
  // The dot belongs to the folder a.b, so the counter goes to the end of c.
  EXPECT_EQ(util::getUniqueFileNameW(wdir + u"a.b/c"), wdir + u"a.b/c[1]");
}

TEST_F(FileOps, UniqueFileNameShortensALongStemToFit) {
  // 251 + 4 bytes already fill the 255-byte limit, so making room for the three bytes of [1] costs
  // the stem three letters: 248 + 3 + 4 = 255.
  const std::string stem(251, 'a');
  testsupport::writeFile(dir + stem + ".txt", "x");
  const std::u16string got = util::getUniqueFileNameW(wdir + w(stem) + u".txt");
  const std::string name = utf16ToUtf8(util::getFileNameW(got));
  EXPECT_EQ(name.size(), util::kMaxNameBytes);
  EXPECT_EQ(name, std::string(248, 'a') + "[1].txt");
}

TEST_F(FileOps, DeleteAndCopyFiles) {
  EXPECT_TRUE(util::delFile(wdir + u"missing"));
  testsupport::writeFile(dir + "f", "x");
  EXPECT_TRUE(util::delFile(wdir + u"f"));
  EXPECT_FALSE(stdfs::exists(dir + "f"));

  testsupport::writeFile(dir + "from", "new");
  testsupport::writeFile(dir + "to", "old");
  EXPECT_TRUE(util::copyFileTo(wdir + u"from", wdir + u"to"));
  // An existing target is kept and still reported as success, unlike util::copyFile, which
  // replaces it.
  EXPECT_EQ(testsupport::readFile(dir + "to"), "old");
  EXPECT_TRUE(util::copyFileTo(wdir + u"from", wdir + u"fresh"));
  EXPECT_EQ(testsupport::readFile(dir + "fresh"), "new");
  EXPECT_FALSE(util::copyFileTo(wdir + u"missing", wdir + u"other"));

  testsupport::writeFile(dir + "tree/a/b/c.txt", "c");
  util::deleteDirectory(dir + "tree");
  EXPECT_FALSE(stdfs::exists(dir + "tree"));
}

TEST_F(FileOps, ListsRegularFilesWithExactExtension) {
  testsupport::writeFile(dir + "data.db", "1");
  testsupport::writeFile(dir + "DATA.DB", "2");
  testsupport::writeFile(dir + "x.dmp", "3");
  stdfs::create_directory(dir + "sub.db");
  auto all = util::getFiles(wdir);
  // Directory iteration has no fixed order. Capitals sort before small letters, hence DATA.DB
  // first.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::u16string>{wdir + u"DATA.DB", wdir + u"data.db", wdir + u"x.dmp"}));
  EXPECT_EQ(util::getSpecifiedTypeFiles(wdir, u".db"), std::vector<std::u16string>{wdir + u"data.db"});
  EXPECT_TRUE(util::getFiles(wdir + u"missing").empty());
  EXPECT_TRUE(util::getFiles(wdir + u"data.db").empty());
}

TEST_F(FileOps, FolderSizeCountsRegularFilesOnly) {
  EXPECT_EQ(util::getFolderSize(wdir), 0u);
  testsupport::writeFile(dir + "a", "123");
  testsupport::writeFile(dir + "s/b", "4567");
  testsupport::writeFile(dir + "../outside-big", std::string(1000, 'x'));
  stdfs::create_symlink(dir + "../outside-big", dir + "link");
  stdfs::create_directory_symlink(dir + "..", dir + "s/up");  // would loop if followed
  // 3 + 4 bytes; neither the 1000 bytes behind the link nor the parent folder is counted.
  EXPECT_EQ(util::getFolderSize(wdir), 7u);
  EXPECT_EQ(util::getFolderSize(wdir + u"missing"), 0u);
}

TEST_F(FileOps, CopyFolderRecreatesNestedTree) {
  testsupport::writeFile(dir + "src/a.txt", "a");
  testsupport::writeFile(dir + "src/s1/s2/b.txt", "b");
  stdfs::create_directories(dir + "src/empty");
  testsupport::writeFile(dir + "dst/a.txt", "old");
  ASSERT_TRUE(util::copyFolderTo(wdir + u"src", wdir + u"dst"));
  // Unlike copyFileTo, the folder copy overwrites a file already there.
  EXPECT_EQ(testsupport::readFile(dir + "dst/a.txt"), "a");
  EXPECT_EQ(testsupport::readFile(dir + "dst/s1/s2/b.txt"), "b");
  EXPECT_TRUE(stdfs::is_directory(dir + "dst/empty"));
  ASSERT_TRUE(util::copyFolderTo(wdir + u"src/", wdir + u"dst2/"));
  EXPECT_EQ(testsupport::readFile(dir + "dst2/s1/s2/b.txt"), "b");
}

TEST_F(FileOps, CopyFolderRefusesLinksLoopsAndMissingParents) {
  testsupport::writeFile(dir + "secret", "s");
  testsupport::writeFile(dir + "src/a.txt", "a");
  stdfs::create_symlink(dir + "secret", dir + "src/link");
  EXPECT_FALSE(util::copyFolderTo(wdir + u"src", wdir + u"dst"));
  EXPECT_FALSE(stdfs::exists(dir + "dst/link"));

  // The link alone would make the next copies fail, so it has to go before the other refusals can
  // be tested.
  stdfs::remove(dir + "src/link");
  EXPECT_FALSE(util::copyFolderTo(wdir + u"src", wdir + u"src/inner"));  // would grow while walked
  EXPECT_FALSE(util::copyFolderTo(wdir + u"src", wdir + u"src"));
  EXPECT_FALSE(util::copyFolderTo(wdir + u"missing", wdir + u"dst3"));
  // Only the last folder of the target path may be missing, as dst2 was above.
  EXPECT_FALSE(util::copyFolderTo(wdir + u"src", wdir + u"no/such/parent"));

  // A link already at the destination must not carry the copy elsewhere.
  stdfs::create_directories(dir + "elsewhere");
  stdfs::create_directories(dir + "dst4");
  testsupport::writeFile(dir + "src/sub/x.txt", "x");
  stdfs::create_directory_symlink(dir + "elsewhere", dir + "dst4/sub");
  EXPECT_FALSE(util::copyFolderTo(wdir + u"src", wdir + u"dst4"));
  EXPECT_FALSE(stdfs::exists(dir + "elsewhere/x.txt"));
}

}  // namespace
