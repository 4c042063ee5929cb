/*
 * Checks that a file is replaced whole or not at all, through the one-call form and through the
 * write-then-commit object. Each test works in fresh temporary folders and reads the disk back
 * afterwards: content, permission bits and the number of entries, which would betray a leftover
 * temporary file. The last test changes the process-wide umask and must put it back.
 */
#include "platform/file/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

size_t entries(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// Uses lstat, so a link would be measured itself rather than its target. A failed lookup gives 0,
// which matches no mode expected here.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplaceFile, ReplacesWholeWithTheGivenMode) {
  struct Case {
    const char* before;  // nullptr: no file yet
    // The 40-character old text would leave a tail behind "new" if it were overwritten in place
    // without truncation.
    mode_t mode;
  } cases[] = {{nullptr, 0600}, {"old text that is longer than the new one", 0600}, {"old", 0640}};
  for (const Case& c : cases) {
    const std::string folder = testsupport::makeTempDir("replace");
    // The folder name must already end in a slash, or the file would land beside the folder and
    // the entry count would be 0.
    const std::string path = folder + "settings.kx";
    if (c.before) writeFile(path, c.before);
    std::string error;
    ASSERT_TRUE(platform::replaceFile(path, "new", c.mode, &error)) << error;
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(modeOf(path), c.mode);
    EXPECT_EQ(entries(folder), 1u) << "no temporary file stays";
  }
}

TEST(ReplaceFile, AnUncommittedOrFailedReplacementLeavesTheOldFile) {
  const std::string folder = testsupport::makeTempDir("keep");
  const std::string path = folder + "a.txt";
  writeFile(path, "old");
  {
    // The inner scope matters: the destructor has to run before the folder is checked.
    platform::FileReplacer file(path, 0600);
    ASSERT_TRUE(file.write("half of the n"));
  }  // a stop: never committed
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(entries(folder), 1u);

  std::string error;
  for (const std::string& special : {std::string("/dev/null"), folder}) {
    EXPECT_FALSE(platform::replaceFile(special, "x", 0600, &error)) << special;
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
  // A rename over the device would have left a regular file here.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(platform::replaceFile(folder + "missing/a.txt", "x", 0600, &error));
  EXPECT_NE(error.find("missing/a.txt"), std::string::npos) << error;
  platform::FileReplacer broken(folder + "missing/b.txt", 0600);
  EXPECT_FALSE(broken.ok());
  EXPECT_FALSE(broken.write("x"));
  EXPECT_FALSE(broken.commit());
}

// A link standing at the name is replaced itself; what it points at is never written.
TEST(ReplaceFile, ASymbolicLinkAtTheNameIsReplacedNotFollowed) {
  const std::string folder = testsupport::makeTempDir("link");
  const std::string outside = testsupport::makeTempDir("outside");
  // Following the dangling link would create its target; following the other would overwrite
  // "victim".
  for (const bool dangling : {true, false}) {
    const std::string victim = outside + (dangling ? "absent" : "present");
    if (!dangling) writeFile(victim, "victim");
    const std::string path = folder + (dangling ? "d" : "p");
    fs::create_symlink(victim, path);
    ASSERT_TRUE(platform::replaceFile(path, "mine", 0600));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(readFile(path), "mine");
    EXPECT_EQ(fs::exists(victim), !dangling);
    if (!dangling) {
      EXPECT_EQ(readFile(victim), "victim");
    }
  }
}

TEST(ReplaceFile, CreationModeFollowsTheUmask) {
  const mode_t old = ::umask(027);
  // 0666 without the bits of 027 is 0640.
  EXPECT_EQ(platform::creationMode(), 0640u);
  ::umask(old);
  EXPECT_EQ(platform::creationMode(), 0666u & ~old);
}

}  // namespace
