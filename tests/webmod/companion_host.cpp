// A stand-in client for the companion tests: starts one companion of the
// program folder given as its first argument for the address given as its
// second, prints the companion's process id, and waits until its standard
// input ends (a test ends it with SIGKILL instead).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/process/companion.h"
#include "webmod/companion_mgr.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  platform::captureStartEnvironment();
  CompanionSession session;
  session.programFolder = argv[1];
  session.serverAddress = "http://127.0.0.1:1";
  session.sessionId = "host-session";
  if (!SubProcessMgr::instance().showIEWebWnd(argv[2], session)) return 1;
  std::printf("%d\n", static_cast<int>(SubProcessMgr::instance().running().front()));
  std::fflush(stdout);
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  SubProcessMgr::instance().endAll();
  return 0;
}
