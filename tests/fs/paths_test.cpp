/*
 * Pins down where the client keeps its data and how the narrow path helpers behave. The data root
 * and the signed-in user are process-wide state: getRootDir settles the first, initUserFolder the
 * second, and the user's folders are built from both. Cases about settling them run through
 * inFreshProcess in a child process, while the later user folder cases share the root of the main
 * process and keep apart by using different uids. The remaining cases check text functions, then
 * helpers that create, copy and name files.
 */
#include "fs/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_env.h"

namespace {
namespace stdfs = std::filesystem;

// Masked to the nine permission bits, so set-id and sticky bits do not disturb the comparisons.
stdfs::perms modeOf(const std::string &path) { return stdfs::status(path).permissions() & stdfs::perms::all; }

// The data root and the signed-in user are settled by the first call, once per
// process, as in the client. Cases about that first call run in a fresh
// process (this binary re-run for the one case), so neither the environment
// they change nor what they settle reaches the other cases, however the
// binary is run.
template <class Check>
void inFreshProcess(Check check) {
  // In this style the child starts the binary again and runs the test up to the death statement,
  // instead of continuing from a fork of the current state. Callers therefore keep everything
  // inside check; code before it would run in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child are not counted in the parent, so HasFailure is turned
  // into the exit code, and a 1 fails the ExitedWithCode(0) check here. An ASSERT in check only
  // leaves check, so the cleanup still runs. _Exit skips atexit handlers and static destructors,
  // so the data root has to be removed before it.
  EXPECT_EXIT(
      {
        check();
        const bool failed = ::testing::Test::HasFailure();
        std::error_code ec;
        stdfs::remove_all(testsupport::dataRoot(), ec);
        std::_Exit(failed ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DataRoot, EnvironmentOverrideIsTheRoot) {
  inFreshProcess([] {
    const std::string root = UserDataPaths::getRootDir();
    EXPECT_EQ(root, testsupport::dataRoot());
    // getRootDir creates these folders itself, with access for the owner only (0700).
    for (const char *sub : {"config", "logs", "cefcache", "file_receive", "dmp"}) {
      EXPECT_TRUE(stdfs::is_directory(root + sub)) << sub;
      EXPECT_EQ(modeOf(root + sub), stdfs::perms::owner_all) << sub;
    }
    EXPECT_EQ(UserDataPaths::getGlobalConfigPath(), root + "config/global.kx");
    EXPECT_EQ(UserDataPaths::getAccountConfigPath(), root + "config/account.kx");
    EXPECT_EQ(UserDataPaths::getLogDir(), root + "logs/");
    EXPECT_EQ(UserDataPaths::getDmpDir(), root + "dmp/");
    EXPECT_EQ(UserDataPaths::getCefDebugLogPath(), root + "cefdebuglog/");
    EXPECT_EQ(UserDataPaths::getFileReceiveDir(), root + "file_receive/");
    EXPECT_TRUE(UserDataPaths::rootError().empty());
  });
}

TEST(DataRoot, XdgDataHomeThenHome) {
  inFreshProcess([] {
    const std::string xdg = testsupport::makeTempDir("xdg");
    unsetenv("QUORVEL_DATA_ROOT");
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    // With the override gone, XDG_DATA_HOME comes first; both folder levels added below it get
    // owner-only access.
    EXPECT_EQ(UserDataPaths::getRootDir(), xdg + "belmor/quorvel/");
    EXPECT_EQ(modeOf(xdg + "belmor"), stdfs::perms::owner_all);
    EXPECT_EQ(modeOf(xdg + "belmor/quorvel"), stdfs::perms::owner_all);
  });
}

TEST(DataRoot, HomeWhenXdgIsUnsetOrRelative) {
  inFreshProcess([] {
    const std::string home = testsupport::makeTempDir("home");
    unsetenv("QUORVEL_DATA_ROOT");
    setenv("XDG_DATA_HOME", "relative/share", 1);
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(UserDataPaths::getRootDir(), home + ".local/share/belmor/quorvel/");
  });
}

TEST(DataRoot, NoRootFailsInsteadOfUsingTheWorkingFolder) {
  inFreshProcess([] {
    unsetenv("QUORVEL_DATA_ROOT");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_EQ(UserDataPaths::getRootDir(), "");
    EXPECT_FALSE(UserDataPaths::rootError().empty());
    // The getters answer an empty string rather than a bare "logs/", which would name a folder in
    // the working directory.
    EXPECT_EQ(UserDataPaths::getLogDir(), "");
    EXPECT_EQ(UserDataPaths::getGlobalConfigPath(), "");
    EXPECT_FALSE(UserDataPaths::initUserFolder("abc", 12));
    EXPECT_EQ(UserDataPaths::getDbPath(), "");
    EXPECT_EQ(UserDataPaths::getTempDir(), "");
  });
}

TEST(DataRoot, FailedSubFolderFailsOnlyTheFirstCall) {
  inFreshProcess([] {
    testsupport::writeFile(testsupport::dataRoot() + "dmp", "a file where the folder belongs");
    EXPECT_EQ(UserDataPaths::getRootDir(), "");
    EXPECT_NE(UserDataPaths::rootError().find("dmp"), std::string::npos);
    // The second call answers the root although dmp is still a file, so a non-empty root does not
    // prove that the sub-folders exist. Whoever makes the first call has to look at its result.
    EXPECT_EQ(UserDataPaths::getRootDir(), testsupport::dataRoot());
  });
}

TEST(UserFolder, LayoutOfOneUser) {
  inFreshProcess([] {
    const std::string root = UserDataPaths::getRootDir();
    EXPECT_EQ(UserDataPaths::getTempDir(), "");  // nobody signed in yet
    ASSERT_TRUE(UserDataPaths::initUserFolder("abc", 12));
    const std::string user = root + "abc_12/";
    EXPECT_EQ(UserDataPaths::getUserFolderName(), "abc_12");
    EXPECT_EQ(UserDataPaths::getDbPath(), user + "msg/data.db");
    // The backup lies outside the user's folder, and its name carries both uniqid and uid, so
    // equal uids from different servers do not meet.
    EXPECT_EQ(UserDataPaths::getBackupDbPath(), root + "bak/abc_12.db");
    for (const char *word : {"p2p", "imgroup", "lsgroup", "dpgroup"})
      EXPECT_TRUE(stdfs::is_directory(user + "avatar/" + word)) << word;
    EXPECT_EQ(modeOf(user), stdfs::perms::owner_all);
    EXPECT_EQ(UserDataPaths::getAvatarDir(), user + "avatar/");
    EXPECT_EQ(UserDataPaths::getAvatarKindDir(3), user + "avatar/lsgroup/");
    EXPECT_EQ(UserDataPaths::getTempDir(), user + "temp/");
    EXPECT_EQ(UserDataPaths::getImageDir(), user + "msg/image/");
    EXPECT_EQ(UserDataPaths::getRecordDir(), user + "msg/record/");
    EXPECT_EQ(UserDataPaths::getImageSubDir("20240102"), user + "msg/image/20240102/");
    EXPECT_TRUE(stdfs::is_directory(user + "msg/image/20240102"));
    EXPECT_EQ(UserDataPaths::getRecordSubDir("r"), user + "msg/record/r/");

    ASSERT_TRUE(UserDataPaths::initUserFolder("other-server", 12));  // the next sign-in replaces the user
    EXPECT_EQ(UserDataPaths::getBackupDbPath(), root + "bak/other-server_12.db");
  });
}

// A uniqid goes into the folder name as it is only if it is plain and at most 64 characters long.
// The ones here (path parts, nothing, 65 characters, a space, non-ASCII text) are replaced by 64
// hex digits, which with "_7" makes 66.
TEST(UserFolder, UnusualUniqidBecomesADigest) {
  const std::string root = UserDataPaths::getRootDir();
  for (const std::string &uniqid : std::vector<std::string>{"../x", "", std::string(65, 'a'), "a b", "中"}) {
    ASSERT_TRUE(UserDataPaths::initUserFolder(uniqid, 7)) << uniqid;
    const std::string name = UserDataPaths::getUserFolderName();
    EXPECT_EQ(name.size(), 64u + 2u) << uniqid;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u) << uniqid;
    EXPECT_TRUE(stdfs::is_directory(root + name)) << uniqid;
  }
  ASSERT_TRUE(UserDataPaths::initUserFolder(std::string(64, 'a'), -3));
  EXPECT_EQ(UserDataPaths::getUserFolderName(), std::string(64, 'a') + "_-3");
}

TEST(UserFolder, AvatarKindWords) {
  EXPECT_EQ(UserDataPaths::getAvatarKindName(1), "p2p");
  EXPECT_EQ(UserDataPaths::getAvatarKindName(2), "imgroup");
  EXPECT_EQ(UserDataPaths::getAvatarKindName(4), "dpgroup");
  // Unknown kinds fall back to p2p.
  EXPECT_EQ(UserDataPaths::getAvatarKindName(0), "p2p");
  EXPECT_EQ(UserDataPaths::getAvatarKindName(9), "p2p");
}

TEST(UserFolder, BackupIsRestoredByteForByte) {
  const std::string root = UserDataPaths::getRootDir();
  // The length 15 takes in the NUL in the middle and the literal's closing one. Together with CR,
  // LF and 0x1A they reveal a copy that treats the data as text or stops at a NUL.
  const std::string bytes = std::string("SQLite\r\n\x1a\0tail", 15);
  testsupport::writeFile(root + "bak/abc_5.db", bytes);
  ASSERT_TRUE(UserDataPaths::initUserFolder("abc", 5));
  const std::string db = UserDataPaths::getDbPath();
  EXPECT_EQ(testsupport::readFile(db), bytes);
  EXPECT_EQ(modeOf(db), stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_FALSE(stdfs::exists(db + ".restore"));

  testsupport::writeFile(db, "live");  // an existing database is never replaced
  EXPECT_EQ(testsupport::readFile(UserDataPaths::getDbPath()), "live");

  // Another server's user with the same uid gets no history of this one.
  ASSERT_TRUE(UserDataPaths::initUserFolder("xyz", 5));
  EXPECT_FALSE(stdfs::exists(UserDataPaths::getDbPath()));
}

TEST(UserFolder, UnreadableBackupLeavesNoHalfDatabase) {
  const std::string root = UserDataPaths::getRootDir();
  stdfs::create_directories(root + "bak/abc_6.db");  // exists but cannot be read as a file
  // A failed restore does not fail the sign-in; the user just starts without a database.
  ASSERT_TRUE(UserDataPaths::initUserFolder("abc", 6));
  const std::string db = UserDataPaths::getDbPath();
  EXPECT_FALSE(stdfs::exists(db));
  EXPECT_FALSE(stdfs::exists(db + ".restore"));
}

struct TextCase {
  std::string path, name, ext, noExt, parent;
};

// The narrow getParentPath differs from getParentPathW: a trailing separator is ignored, so a/b/
// gives a, and a bare name is its own parent, not ".". Code moved from one to the other gets other
// results.
TEST(PathText, NarrowHelpers) {
  const TextCase cases[] = {
      {"a\\b\\", "b", "", "a\\b\\", "a"},
      {"a/b/", "b", "", "a/b/", "a"},
      {"b", "b", "", "b", "b"},
      {"c.tar.gz", "c.tar.gz", "gz", "c.tar", "c.tar.gz"},
      {"a.b\\c", "c", "", "a.b\\c", "a.b"},
      {"C:\\a\\b", "b", "", "C:\\a\\b", "C:\\a"},
      {"C:\\a\\b\\", "b", "", "C:\\a\\b\\", "C:\\a"},
      {"/home/u/x.txt", "x.txt", "txt", "/home/u/x", "/home/u"},
      {"", "", "", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(util::getFileName(c.path), c.name);
    EXPECT_EQ(util::getExtension(c.path), c.ext);
    EXPECT_EQ(util::removeExtension(c.path), c.noExt);
    EXPECT_EQ(util::getParentPath(c.path), c.parent);
  }
  EXPECT_EQ(util::normalizePath("a\\b/"), "a/b");
  EXPECT_EQ(util::normalizePath("/"), "/");
  std::string p = "x/y/";
  util::removeTrailingSeparator(p);
  EXPECT_EQ(p, "x/y");
}

TEST(PathFs, ExistenceAndNonEmptyFiles) {
  const std::string dir = testsupport::makeTempDir("pfs");
  testsupport::writeFile(dir + "empty", "");
  testsupport::writeFile(dir + "one", "1");
  EXPECT_TRUE(util::isPathExist(dir));
  EXPECT_TRUE(util::isPathAccessible(dir + "empty"));
  EXPECT_FALSE(util::isPathExist(dir + "missing"));
  EXPECT_FALSE(util::isNonEmptyFile(dir + "empty"));
  EXPECT_FALSE(util::isNonEmptyFile(dir));
  EXPECT_TRUE(util::isNonEmptyFile(dir + "one"));
}

TEST(PathFs, CreateDirectoriesAndUniqueFolders) {
  const std::string dir = testsupport::makeTempDir("mk");
  EXPECT_TRUE(util::createDirectories(dir + "a/b/c/"));
  // Folders made on the way get owner-only access too, not just the last one.
  EXPECT_EQ(modeOf(dir + "a/b"), stdfs::perms::owner_all);
  EXPECT_TRUE(util::createDirectories(dir + "a/b/c"));
  testsupport::writeFile(dir + "file", "x");
  EXPECT_FALSE(util::createDirectories(dir + "file/sub"));

  // A free name comes back unchanged and nothing is created; the caller has to make the folder
  // before asking again.
  EXPECT_EQ(util::makeUniqueFolderPath(dir + "x"), dir + "x");
  stdfs::create_directories(dir + "docs");
  stdfs::create_directories(dir + "docs[1]");
  EXPECT_EQ(util::makeUniqueFolderPath(dir + "docs/"), dir + "docs[2]/");
  // Once a counter is added, the result ends in a slash even if the input had none.
  EXPECT_EQ(util::makeUniqueFolderPath(dir + "docs"), dir + "docs[2]/");
  EXPECT_EQ(util::makeUniqueFolderPath(""), "");
}

TEST(PathFs, CopiesReportShortWrites) {
  const std::string dir = testsupport::makeTempDir("cp");
  testsupport::writeFile(dir + "src", std::string("a\r\n\x1a", 4));
  EXPECT_TRUE(util::copyFileStream(dir + "src", dir + "dst"));
  EXPECT_EQ(testsupport::readFile(dir + "dst"), std::string("a\r\n\x1a", 4));
  EXPECT_FALSE(util::copyFileStream(dir + "missing", dir + "dst2"));
  // /dev/full can be opened, but on Linux writes to it fail for lack of space. With only four
  // buffered bytes the failure may not show before the flush, so success can be judged only after
  // that.
  EXPECT_FALSE(util::copyFileStream(dir + "src", "/dev/full"));
  testsupport::writeFile(dir + "dst", "old");
  EXPECT_TRUE(util::copyFile(dir + "src", dir + "dst"));
  EXPECT_EQ(testsupport::readFile(dir + "dst"), std::string("a\r\n\x1a", 4));
  EXPECT_FALSE(util::copyFile(dir + "missing", dir + "dst"));
}

TEST(PathFs, ProgramFolderAndProductNumbers) {
  const std::string exe = util::getExeDir();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.back(), '/');
  EXPECT_TRUE(stdfs::exists(exe + "fs_test"));
  EXPECT_EQ(util::parseProductFileNumber(u"/old/quorvelPro123.db"), 123);
  EXPECT_EQ(util::parseProductFileNumber(u"C:\\old\\quorvelProADV45.db"), 45);
  // The prefix is optional; a leading blank is skipped, and reading stops at the first character
  // that is no digit.
  EXPECT_EQ(util::parseProductFileNumber(u" 7x.db"), 7);
  EXPECT_EQ(util::parseProductFileNumber(u"other.db"), 0);
  // Too large a number is held at the top of a 32-bit int instead of wrapping round.
  EXPECT_EQ(util::parseProductFileNumber(u"quorvelPro99999999999.db"), 2147483647);
}

}  // namespace
