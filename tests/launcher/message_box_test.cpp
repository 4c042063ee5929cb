// The launcher's error box on a real display: the launcher finds no client,
// ends at once, and the box (a program of its own) stays up with the
// launcher's caption and text until the user closes it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process/process.h"
#include "support/test_env.h"

namespace {

namespace stdfs = std::filesystem;

TEST(LauncherBox, AMissingClientLeavesTheBoxOnTheDisplay) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  if (testsupport::runCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
  const std::string dir = testsupport::makeTempDir("box prog");
  for (const char* file : {"quorvelLauncher", "quorvelMessageBox", "quorvel-keys.json"})
    stdfs::copy_file(testsupport::programDir() + file, dir + file);

  // The box keeps the launcher's standard output open, so only the exit status is awaited.
  EXPECT_EQ(testsupport::runCommand("'" + dir + "quorvelLauncher' >/dev/null 2>&1; echo $?"), "1");

  const std::string window = testsupport::runCommand("timeout 60 xdotool search --sync --name '^温馨提醒$' | head -n 1");
  ASSERT_FALSE(window.empty()) << "no box came up";
  const std::string pid = testsupport::runCommand("xdotool getwindowpid " + window);
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(platform::processExecutable(std::stol(pid)), dir + "quorvelMessageBox");
  const std::string args = testsupport::readFile("/proc/" + pid + "/cmdline");
  EXPECT_NE(args.find(std::string("温馨提醒") + '\0' + dir + "quorvel not found" + '\0'), std::string::npos) << args;
  EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM), 0);  // the user closes it
}

}  // namespace
