/*
 * Runs real programs to check how child processes are started, read and ended. A probe program
 * records the arguments it was given, and the tests wait for that record because a detached start
 * reports only whether it began. Output capture is tried with small shell commands, and ending a
 * process with spawned sleeps.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process/process.h"
#include "support/args_probe.h"

namespace {

using Args = std::vector<std::string>;

TEST(StartDetached, ArgumentsArriveUnsplitAndUninterpreted) {
  testsupport::ArgsProbe probe;
  // Each of these would change if a shell saw it: split at the blank, dropped when empty, run as a
  // command, or expanded as a pattern.
  const Args args{"a b", "", "$(touch /tmp/x)", "'q\"", "*", "中文"};
  ASSERT_TRUE(platform::startDetached(probe.program(), args));
  EXPECT_EQ(probe.waitArgs(), args);
}

TEST(StartDetached, NoArguments) {
  testsupport::ArgsProbe probe;
  ASSERT_TRUE(platform::startDetached(probe.program(), {}));
  EXPECT_EQ(probe.waitArgs(), Args{});
}

TEST(StartDetached, ChildInheritsNoDescriptor) {
  const int fd = open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(fd, 0);
  const std::string n = std::to_string(fd);
  // Extra script for the probe: if the descriptor exists in the child, it prints one more
  // NUL-ended item, and the recorded arguments no longer equal {"x"}.
  testsupport::ArgsProbe probe("probe", "[ -e /proc/$$/fd/" + n + " ] && printf '%s\\0' inherited");
  ASSERT_TRUE(platform::startDetached(probe.program(), {"x"}));
  EXPECT_EQ(probe.waitArgs(), Args{"x"});
  close(fd);
}

TEST(StartDetached, Failures) {
  EXPECT_FALSE(platform::startDetached("", {}));
  EXPECT_FALSE(platform::startDetached("/nonexistent/program", {"a"}));
}

TEST(OpenWithDesktop, OneArgumentToXdgOpen) {
  testsupport::ArgsProbe xdgOpen("xdg-open");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Only the probe's folder is searched, so a real xdg-open cannot be started.
  setenv("PATH", xdgOpen.folder().c_str(), 1);
  // Results are stored and checked after PATH is restored, because a failing ASSERT returns at
  // once and would leave PATH changed.
  const bool opened = platform::openWithDesktop("https://oa.local/a b?x=1&y=$(id)");
  const bool refusedEmpty = !platform::openWithDesktop("");
  const bool refusedOption = !platform::openWithDesktop("--help");
  setenv("PATH", path.c_str(), 1);  // later tests of this process look programs up again
  ASSERT_TRUE(opened);
  EXPECT_EQ(xdgOpen.waitArgs(), Args{"https://oa.local/a b?x=1&y=$(id)"});
  EXPECT_TRUE(refusedEmpty);
  EXPECT_TRUE(refusedOption);
}

}  // namespace

namespace {

TEST(RunForOutput, AnswersStandardOutputOfASuccessfulRun) {
  EXPECT_EQ(platform::runForOutput("sh", {"-c", "printf '%s|' \"$@\"; echo err >&2", "sh", "a b", "$(x)"}),
            std::optional<std::string>("a b|$(x)|"));
  // Output beyond 64 KiB is cut, not treated as an error: 100000 bytes give 65536.
  EXPECT_EQ(platform::runForOutput("sh", {"-c", "head -c 100000 /dev/zero"})->size(), 64u * 1024u);
}

TEST(RunForOutput, FailuresAndTimeOutsAnswerNothing) {
  EXPECT_EQ(platform::runForOutput("sh", {"-c", "echo partial; exit 3"}), std::nullopt);
  EXPECT_EQ(platform::runForOutput("/nonexistent/program", {}), std::nullopt);
  EXPECT_EQ(platform::runForOutput("", {}), std::nullopt);
  // exec replaces the shell by sleep, so ending the one child on time-out leaves no sleep behind.
  EXPECT_EQ(platform::runForOutput("sh", {"-c", "exec sleep 30"}, 200), std::nullopt);
}

}  // namespace

namespace {

pid_t spawnSleep() {
  pid_t pid = 0;
  char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  return pid;
}

TEST(EndProcess, OnlyTheGivenProcessEnds) {
  const pid_t target = spawnSleep();
  const pid_t bystander = spawnSleep();
  EXPECT_NE(platform::processExecutable(target).find("sleep"), std::string::npos);
  EXPECT_TRUE(platform::endProcess(target, 5000));
  EXPECT_EQ(platform::processExecutable(target), "");
  // Signal 0 is not delivered; it only tests that the process can still be signalled.
  EXPECT_EQ(kill(bystander, 0), 0);
  EXPECT_TRUE(platform::endProcess(bystander, 5000));
  EXPECT_EQ(platform::processExecutable(0), "");
  // To kill(), 0 means the caller's whole process group, so it must be refused as a target.
  EXPECT_FALSE(platform::endProcess(0, 10));
}

}  // namespace
