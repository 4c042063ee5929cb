// Names from outside (a peer, the server, a page) must never lead a file or
// folder out of the folder they are joined to, and no helper may loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "fs/file_utils.h"
#include "fs/paths.h"
#include "support/test_env.h"
#include "text/utf.h"

namespace {
namespace stdfs = std::filesystem;

// 100 characters of three bytes each plus .txt make 304 bytes, above kMaxNameBytes. The room left
// for the stem, 251 bytes, ends inside a character, so a plain byte cut would break the UTF-8.
std::string chinese300() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += "中";
  return s + ".txt";
}

// Built once on first use and handed out by reference for the rest of the process. The explicit
// length 5 keeps the NUL inside its string, and the space after \x7f stops the b from being read
// as another digit of the escape. \xff\xfe is never valid UTF-8, and \xe4\xb8 is a character cut
// short.
const std::vector<std::string>& hostileNames() {
  static const std::vector<std::string> names = {
      "../x", "..\\..\\a.txt", "/abs", "a/b", chinese300(), std::string("a\x01\n\x7f b.txt"), std::string("nul\0x", 5),
      "", ".", "..", "./", "dir/..", "\xff\xfe.txt", "\xe4\xb8", std::string(300, '.'),
  };
  return names;
}

// True when path names an entry directly inside folder (after resolving links).
bool directlyInside(const std::string& path, const std::string& folder) {
  // weakly_canonical accepts a path whose end does not exist, while canonical throws for a missing
  // folder, so folder has to exist. Resolving both sides keeps a link in the folder's own path
  // from spoiling the comparison.
  const stdfs::path p = stdfs::weakly_canonical(path);
  return p.parent_path() == stdfs::canonical(folder);
}

TEST(HostileNames, SafeFileNameGivesOneHarmlessComponent) {
  for (const std::string& name : hostileNames()) {
    const std::string safe = util::safeFileName(name);
    SCOPED_TRACE(safe);
    EXPECT_FALSE(safe.empty());
    EXPECT_NE(safe, ".");
    EXPECT_NE(safe, "..");
    EXPECT_EQ(safe.find_first_of("/\\"), std::string::npos);
    EXPECT_LE(safe.size(), util::kMaxNameBytes);
    EXPECT_TRUE(text::isValidUtf8(safe));
    for (unsigned char c : safe) EXPECT_GE(c, 0x20);
    EXPECT_EQ(util::safeFileName(safe), safe);  // a safe name stays as it is
  }
  const std::string longName = util::safeFileName(chinese300());
  EXPECT_EQ(longName.substr(longName.size() - 4), ".txt");
  // 83 characters and the extension take 253 bytes; an 84th would make 256, past the limit of 255.
  EXPECT_EQ(longName.size(), 83 * 3 + 4u);  // whole characters only
  EXPECT_EQ(util::safeFileName("../x"), "x");
  EXPECT_EQ(util::safeFileName("..\\..\\a.txt"), "a.txt");
  // Each control character, DEL included, becomes one underscore; the space stays.
  EXPECT_EQ(util::safeFileName(std::string("a\x01\n\x7f b.txt")), "a___ b.txt");
  EXPECT_EQ(util::safeFileName(".."), "_");
  // Bidirectional controls would show "\u202Egpj.exe" as "exe.jpg".
  for (const char16_t bidi : {u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066', u'\u2067',
                              u'\u2068', u'\u2069', u'\u200E', u'\u200F'})
    EXPECT_EQ(util::safeFileNameW(std::u16string(1, bidi) + u"gpj.exe"), u"_gpj.exe") << static_cast<int>(bidi);
  // U+2010 comes right after U+200F and U+2029 right before U+202A, so a range drawn one too wide
  // would show here.
  EXPECT_EQ(util::safeFileNameW(u"\u2010\u2029-ok.txt"), u"\u2010\u2029-ok.txt");  // neighbours stay
  EXPECT_EQ(util::safeFileNameW(u"..\\報告.doc"), u"報告.doc");
}

TEST(HostileNames, EveryJoiningHelperStaysInsideItsFolder) {
  const std::string root = UserDataPaths::getRootDir();
  ASSERT_FALSE(root.empty());
  // Other cases of this process leave their folders beside this one.
  auto folders = [&] {
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(root + "tmp")) names.insert(e.path().string() + "/");
    return names;
  };
  const std::string dir = testsupport::makeTempDir("hostile");
  // Taken after the test's own folder exists, so that anything new in the final comparison was
  // created beside it by the calls below.
  const std::set<std::string> expected = folders();
  for (const std::string& name : hostileNames()) {
    SCOPED_TRACE(util::safeFileName(name));
    const std::string joined = util::joinSafe(dir, name);
    testsupport::writeFile(joined, "x");
    EXPECT_TRUE(directlyInside(joined, dir));

    // The file just written may already hold this name, so the search may have to add a counter,
    // and that must not lead out of dir either.
    const std::u16string unique = util::getUniqueFileNameW(util::joinSafeW(text::utf8ToUtf16(dir), text::utf8ToUtf16(name)));
    ASSERT_FALSE(unique.empty());
    testsupport::writeFile(text::utf16ToUtf8(unique), "y");
    EXPECT_TRUE(directlyInside(text::utf16ToUtf8(unique), dir));

    const std::string folder = util::makeUniqueFolderPath(util::joinSafe(dir, name) + "/");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(util::createDirectories(folder));
    EXPECT_TRUE(directlyInside(folder, dir));

    // The user must be set first: the image and record folders lie below the user's folder.
    ASSERT_TRUE(UserDataPaths::initUserFolder(name, 1));
    EXPECT_TRUE(directlyInside(root + UserDataPaths::getUserFolderName(), root));
    EXPECT_TRUE(directlyInside(UserDataPaths::getImageSubDir(name), UserDataPaths::getImageDir()));
    EXPECT_TRUE(directlyInside(UserDataPaths::getRecordSubDir(name), UserDataPaths::getRecordDir()));
  }
  // Nothing was made beside the test's folder.
  EXPECT_EQ(folders(), expected);
}

TEST(HostileNames, AnExistingNameAThousandTimes) {
  const std::string dir = testsupport::makeTempDir("many");
  const std::u16string wanted = text::utf8ToUtf16(util::joinSafe(dir, "../../report.docx"));
  std::u16string last;
  for (int i = 0; i < 1000; ++i) {
    // The first round gets the plain name and round i gets [i], which ends at [999]. A name is
    // taken only once its file is written, so the write must follow each search.
    last = util::getUniqueFileNameW(wanted);
    ASSERT_FALSE(last.empty());
    testsupport::writeFile(text::utf16ToUtf8(last), "x");
  }
  EXPECT_EQ(last, text::utf8ToUtf16(dir + "report[999].docx"));
  std::string folder;
  for (int i = 0; i < 1000; ++i) {
    folder = util::makeUniqueFolderPath(dir + "docs/");
    ASSERT_TRUE(util::createDirectories(folder));
  }
  EXPECT_EQ(folder, dir + "docs[999]/");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 2000);
}

// A dangling symbolic link is no free name: a file made at it would land
// wherever the link points, outside the folder. And a copy to such a name
// replaces the link instead of writing through it.
TEST(HostileNames, ADanglingLinkIsATakenNameAndIsNeverWrittenThrough) {
  const std::string dir = testsupport::makeTempDir("links");
  const std::string outside = testsupport::makeTempDir("outside");
  // The target is never created. A check that follows links, as stdfs::exists does, would call
  // this name free.
  stdfs::create_symlink(outside + "planted.docx", dir + "report.docx");
  EXPECT_EQ(util::getUniqueFileNameW(text::utf8ToUtf16(dir + "report.docx")), text::utf8ToUtf16(dir + "report[1].docx"));
  stdfs::create_directory_symlink(outside + "gone", dir + "docs");
  EXPECT_EQ(util::makeUniqueFolderPath(dir + "docs/"), dir + "docs[1]/");

  testsupport::writeFile(dir + "source.txt", "ours");
  // Both functions must keep the same signature, and neither may be overloaded, or this list of
  // pointers no longer compiles.
  for (const auto copy : {&util::copyFile, &util::copyFileStream}) {
    // The first copy leaves a regular file here, so the link is made anew for the second function.
    // remove deletes a link itself, not its target.
    stdfs::remove(dir + "report.docx");
    stdfs::create_symlink(outside + "planted.docx", dir + "report.docx");
    ASSERT_TRUE(copy(dir + "source.txt", dir + "report.docx"));
    EXPECT_FALSE(stdfs::exists(outside + "planted.docx"));
    EXPECT_FALSE(stdfs::is_symlink(dir + "report.docx"));
    EXPECT_EQ(testsupport::readFile(dir + "report.docx"), "ours");
  }
}

// The search for a free name gives up, answering "", after kMaxUniqueTries.
TEST(HostileNames, TenThousandTakenNamesGiveNoName) {
  const std::string dir = testsupport::makeTempDir("full");
  const auto take = [&](const std::string& name) { stdfs::create_symlink("nowhere", dir + name); };
  take("a.txt");
  for (int n = 1; n <= util::kMaxUniqueTries; ++n) take("a[" + std::to_string(n) + "].txt");
  EXPECT_EQ(util::getUniqueFileNameW(text::utf8ToUtf16(dir + "a.txt")), u"");
  // The 10000 must match kMaxUniqueTries: the last counter tried is the limit itself, not one
  // below it.
  stdfs::remove(dir + "a[10000].txt");
  EXPECT_EQ(util::getUniqueFileNameW(text::utf8ToUtf16(dir + "a.txt")), text::utf8ToUtf16(dir + "a[10000].txt"));
}

TEST(HostileNames, LongNamesNearTheLimitStillGetAFreeName) {
  const std::string dir = testsupport::makeTempDir("long");
  const std::string name = util::safeFileName(chinese300());
  testsupport::writeFile(dir + name, "x");
  // The name has 253 bytes, so adding [1] would make 256. Dropping one three-byte character is
  // enough: 82 * 3 + 3 + 4 = 253.
  const std::string next = text::utf16ToUtf8(util::getUniqueFileNameW(text::utf8ToUtf16(dir + name)));
  const std::string nextName = next.substr(dir.size());
  EXPECT_LE(nextName.size(), util::kMaxNameBytes);
  EXPECT_TRUE(text::isValidUtf8(nextName));
  EXPECT_EQ(nextName.substr(nextName.size() - 7), "[1].txt");
  testsupport::writeFile(next, "y");
  EXPECT_TRUE(directlyInside(next, dir));

  stdfs::create_directories(dir + std::string(255, 'd'));
  const std::string folder = util::makeUniqueFolderPath(dir + std::string(255, 'd') + "/");
  // 252 + 3 bytes fill the limit exactly; the slash is not part of the name.
  EXPECT_EQ(folder, dir + std::string(252, 'd') + "[1]/");
  EXPECT_TRUE(util::createDirectories(folder));
}

}  // namespace
