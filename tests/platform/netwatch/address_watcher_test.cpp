// The address-change watcher in a network namespace of its own, where adding
// an address to the loopback device is a real change the kernel reports.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/netwatch/address_watcher.h"

namespace {

constexpr int kNoNamespace = 77;

// Runs in a forked child: 0 when the change was seen, 1 when not.
int watchInOwnNamespace(const char* change) {
  if (unshare(CLONE_NEWNET) != 0) return kNoNamespace;
  int seen[2];
  if (pipe(seen) != 0) return 2;
  bool ok = false;
  {
    platform::AddressWatcher watcher([&] {
      const char c = 1;
      [[maybe_unused]] ssize_t n = write(seen[1], &c, 1);
    });
    if (!watcher.ok()) return 2;
    if (std::system(change) != 0) return kNoNamespace;
    pollfd p{seen[0], POLLIN, 0};
    ok = poll(&p, 1, 10000) == 1;
  }  // the watcher stops and joins here, whatever it was doing
  return ok ? 0 : 1;
}

int inChild(const char* change) {
  const pid_t pid = fork();
  if (pid == 0) _exit(watchInOwnNamespace(change));
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(AddressWatcherTest, AddedAddressIsReported) {
  const int rc = inChild("ip link set lo up && ip addr add 10.9.8.7/32 dev lo");
  if (rc == kNoNamespace) GTEST_SKIP() << "no network namespace here (needs root)";
  EXPECT_EQ(rc, 0);
}

TEST(AddressWatcherTest, StopsPromptlyWithoutChanges) {
  // Construction and destruction alone: the thread ends through its stop event.
  for (int i = 0; i < 20; ++i) {
    platform::AddressWatcher watcher([] {});
    EXPECT_TRUE(watcher.ok());
  }
}
