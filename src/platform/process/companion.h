#pragma once
// Child programs tied to the client's life: a companion gets an environment
// built for it alone (the client's environment as it was at start plus its
// own variables), inherits no descriptor beyond the standard three, lives in
// a process group of its own and is sent SIGKILL by the kernel when the
// client dies. The client's own environment is never changed, so programs it
// starts later do not inherit a companion's variables.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace platform {

// Takes a copy of the process's environment as it stands now; later calls
// keep the first copy. The programs call it first thing in main; a companion
// started without it takes the environment of that moment.
void captureStartEnvironment();

// The captured start environment with `extra` laid over it ("NAME" -> value;
// a name also in the start environment takes the new value).
[[nodiscard]] std::vector<std::string> companionEnvironment(const std::map<std::string, std::string>& extra);

struct StartedChild {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the child has ended; the caller closes it
};

// Starts `program` with exactly `args` and the environment `env`
// ("NAME=value" entries). pid -1 when it could not be started (errno says
// why). Any thread.
[[nodiscard]] StartedChild startCompanion(const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<std::string>& env);

// Blocks until the child behind `child` has ended, reaps it and closes the
// descriptor; answers its exit status as waitpid gives it (-1 on failure).
int waitCompanion(StartedChild child);

// Ends the child's whole process group (SIGTERM, then SIGKILL when it is
// still there after graceMs). Any thread.
void endCompanionGroup(pid_t pid, int graceMs);

}  // namespace platform
