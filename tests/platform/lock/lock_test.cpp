/*
 * Tests a lock that is known by name and held through a file, both between objects of one process
 * and between two processes. The lock file goes under XDG_RUNTIME_DIR when that is set, and
 * otherwise into the folder handed to the constructor, which has to be private to the user. Tests
 * of the first kind use the LockFolder fixture and pass an empty folder; the others unset the
 * variable and plant obstacles before taking the lock. Environment changes are undone at the end
 * of each scope, so no test sees another's folder.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/lock/login_lock.h"
#include "support/test_env.h"

namespace {

using platform::NamedLock;

// Sets an environment variable (or unsets it, given null) for one scope.
class ScopedEnv {
 public:
  // Keeps the name as a pointer, so it must outlive the object; string literals do. The old value
  // is copied, because setenv may invalidate what getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) old_ = old;
    // Kept apart from old_, since a variable set to an empty string and one not set at all must be
    // restored differently.
    hadOld_ = old != nullptr;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the old value a second time, possibly after someone else had set a new
  // one.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

struct LockFolder : ::testing::Test {
  // The temporary string lives until the constructor has finished, and setenv copies the value, so
  // the pointer need not stay valid.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", testsupport::makeTempDir("run").c_str()};
};

// Without $XDG_RUNTIME_DIR the lock lives in the private folder its owner
// names (the data root's): anything that could have been made there fails
// the lock instead of being used.
TEST(NoRuntimeFolder, TheLockFolderIsTheUsersOwnOrTheLockFails) {
  ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
  struct Case {
    const char* what;
    // Makes the setting; false when this machine cannot (chown needs root).
    std::function<bool(const std::string& folder, const std::string& lockFile)> plant;
    NamedLock::Result result;
  } cases[] = {
      {"nothing there", [](const std::string&, const std::string&) { return true; }, NamedLock::Result::Taken},
      {"folder open to all",
       [](const std::string& f, const std::string&) { return mkdir(f.c_str(), 0700) == 0 && chmod(f.c_str(), 0777) == 0; },
       NamedLock::Result::Failed},
      {"folder is a link",
       [](const std::string& f, const std::string&) {
         const std::string elsewhere = testsupport::makeTempDir("elsewhere");
         // The target gets the mode a good folder has, so the link itself is the only ground for
         // refusal.
         chmod(elsewhere.c_str(), 0700);
         // Cuts the trailing slash, "…/locks/" to "…/locks", because a link cannot be created
         // under a name that ends in one.
         std::filesystem::create_directory_symlink(elsewhere, f.substr(0, f.size() - 1));
         return true;
       },
       NamedLock::Result::Failed},
      {"lock file is a link",
       [](const std::string& f, const std::string& lock) {
         // The folder is private here, which leaves the link in the lock file's place as the only
         // obstacle.
         mkdir(f.c_str(), 0700);
         std::filesystem::create_symlink(testsupport::makeTempDir("target") + "x", lock);
         return true;
       },
       NamedLock::Result::Failed},
      {"folder of another user",
       [](const std::string& f, const std::string&) {
         return mkdir(f.c_str(), 0700) == 0 && chown(f.c_str(), 65534, 65534) == 0;
       },
       NamedLock::Result::Failed},
  };
  for (const Case& c : cases) {
    // Only the root is created; "locks/" does not exist yet, so each case can plant its own
    // version of it.
    const std::string folder = testsupport::makeTempDir("root") + "locks/";
    NamedLock lock(folder);
    const std::string lockFile = lock.pathFor("alice");
    // Searching backwards from position 0 tests for a prefix. It is an assertion because the cases
    // plant things at this path.
    ASSERT_EQ(lockFile.rfind(folder, 0), 0u) << lockFile;
    if (!c.plant(folder, lockFile)) continue;
    EXPECT_EQ(lock.take("alice"), c.result) << c.what;
    if (c.result == NamedLock::Result::Taken) {
      // lstat does not follow a link, so this looks at the folder itself, which take() had to
      // create with mode 0700.
      struct stat st{};
      ASSERT_EQ(lstat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
}

// What another local user can make in the shared temp folder first no longer
// blocks the lock: the temp folder is not used at all.
TEST(NoRuntimeFolder, WhatOthersPlantInTheTempFolderBlocksNothing) {
  ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
  const std::string temp = testsupport::makeTempDir("tmp");
  ScopedEnv tmpdir("TMPDIR", temp.c_str());
  const std::string planted = temp + "quorvel-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask, so a separate chmod is needed to really open the folder
  // to all.
  ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
  NamedLock a(testsupport::makeTempDir("root") + "locks/");
  EXPECT_EQ(a.take("alice"), NamedLock::Result::Taken);
  EXPECT_EQ(a.pathFor("alice").find(temp), std::string::npos);
}

TEST_F(LockFolder, OneHolderAtATimeAndRetakingReleasesTheOld) {
  NamedLock a(""), b("");
  EXPECT_EQ(a.take("quorvelPro http://oa.cnalice"), NamedLock::Result::Taken);
  // Both objects live in one process, so the lock has to belong to the object; a lock owned by the
  // process, like a POSIX fcntl record lock, would let b in.
  EXPECT_EQ(b.take("quorvelPro http://oa.cnalice"), NamedLock::Result::HeldByOther);
  EXPECT_FALSE(b.held());
  EXPECT_EQ(b.take("quorvelPro http://oa.cnbob"), NamedLock::Result::Taken);  // other users are not affected
  EXPECT_EQ(a.take("other"), NamedLock::Result::Taken);  // the first name is released first
  EXPECT_EQ(b.take("quorvelPro http://oa.cnalice"), NamedLock::Result::Taken);
  b.release();
  EXPECT_EQ(a.take("quorvelPro http://oa.cnalice"), NamedLock::Result::Taken);
  // The path for a given name has to stay the same, as separate processes meet only through it.
  const std::string path = a.pathFor("x");
  EXPECT_EQ(path.find(std::getenv("XDG_RUNTIME_DIR")), 0u);
  EXPECT_NE(path.find("2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"), std::string::npos);
}

TEST_F(LockFolder, AFolderThatCannotHoldTheFileIsAFailure) {
  // A plain setenv is enough, since the fixture's ScopedEnv restores the variable afterwards.
  setenv("XDG_RUNTIME_DIR", "/nonexistent/quorvel", 1);
  NamedLock a("");
  EXPECT_EQ(a.take("x"), NamedLock::Result::Failed);
  EXPECT_FALSE(a.held());
}

TEST_F(LockFolder, AnotherProcessCannotTakeAHeldLockUntilTheHolderIsKilled) {
  // The child reports through this pipe once it has tried the lock, so the parent cannot try too
  // early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedLock mine("");
    const char ok = mine.take("shared") == NamedLock::Result::Taken ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    // Never returns, so the child's destructor does not release the lock; only the kernel does,
    // when the process dies.
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes read() answer 0 instead of
  // blocking for good.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  NamedLock mine("");
  EXPECT_EQ(mine.take("shared"), NamedLock::Result::HeldByOther);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  // Killing is asynchronous. Once the child has been reaped its descriptors are closed, so the
  // next take() cannot race with its death.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(mine.take("shared"), NamedLock::Result::Taken);
}

}  // namespace
