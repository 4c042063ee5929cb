#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/lock/login_lock.h"
#include "support/test_env.h"

namespace {

using platform::NamedLock;

struct LockFolder : ::testing::Test {
  void SetUp() override { setenv("XDG_RUNTIME_DIR", testsupport::makeTempDir("run").c_str(), 1); }
};

TEST_F(LockFolder, OneHolderAtATimeAndRetakingReleasesTheOld) {
  NamedLock a, b;
  EXPECT_EQ(a.take("quorvelPro http://oa.cnalice"), NamedLock::Result::Taken);
  EXPECT_EQ(b.take("quorvelPro http://oa.cnalice"), NamedLock::Result::HeldByOther);
  EXPECT_FALSE(b.held());
  EXPECT_EQ(b.take("quorvelPro http://oa.cnbob"), NamedLock::Result::Taken);  // other users are not affected
  EXPECT_EQ(a.take("other"), NamedLock::Result::Taken);  // the first name is released first
  EXPECT_EQ(b.take("quorvelPro http://oa.cnalice"), NamedLock::Result::Taken);
  b.release();
  EXPECT_EQ(a.take("quorvelPro http://oa.cnalice"), NamedLock::Result::Taken);
  const std::string path = NamedLock::pathFor("x");
  EXPECT_EQ(path.find(std::getenv("XDG_RUNTIME_DIR")), 0u);
  EXPECT_NE(path.find("2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"), std::string::npos);
}

TEST_F(LockFolder, AFolderThatCannotHoldTheFileIsAFailure) {
  setenv("XDG_RUNTIME_DIR", "/nonexistent/quorvel", 1);
  NamedLock a;
  EXPECT_EQ(a.take("x"), NamedLock::Result::Failed);
  EXPECT_FALSE(a.held());
}

TEST_F(LockFolder, AnotherProcessCannotTakeAHeldLockUntilTheHolderIsKilled) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedLock mine;
    const char ok = mine.take("shared") == NamedLock::Result::Taken ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  NamedLock mine;
  EXPECT_EQ(mine.take("shared"), NamedLock::Result::HeldByOther);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(mine.take("shared"), NamedLock::Result::Taken);
}

}  // namespace
