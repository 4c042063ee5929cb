#pragma once
// Starting other programs: always an argument vector, never a shell string,
// so no argument is split at blanks or read as shell syntax.
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Starts `program` (a path, or a bare name looked up in PATH) with exactly
// `args` after it and returns at once. The child runs in a session of its own,
// so it outlives the client (the updater ends the client it was started by),
// inherits no descriptor beyond the standard three and starts with default
// signal handling; it is reaped in the background. False when it could not
// be started, with errno saying why. Any thread.
[[nodiscard]] bool startDetached(const std::string& program, const std::vector<std::string>& args);

// Runs `program` with exactly `args`, waits for it and answers what it wrote
// to its standard output (at most 64 KiB are kept). Its standard input and
// error are /dev/null and it inherits no other descriptor. Nothing when it
// could not start, exited with a failure, or ran longer than timeoutMs (it
// is then killed). Any thread; blocks the caller.
[[nodiscard]] std::optional<std::string> runForOutput(const std::string& program, const std::vector<std::string>& args,
                                                      int timeoutMs = 5000);

// Opens a file or a link with the desktop's handler: xdg-open gets it as its
// one argument. False for an empty target, for one that xdg-open would read
// as an option, or when xdg-open cannot be started. Any thread.
[[nodiscard]] bool openWithDesktop(const std::string& target);

// The program file a running process was started from; "" when there is no
// such process or it is not ours to look at. Any thread.
[[nodiscard]] std::string processExecutable(long pid);

// Asks the process to end (SIGTERM) and, when it is still there after
// timeoutMs, ends it (SIGKILL); true when it is gone. Blocks the caller.
[[nodiscard]] bool endProcess(long pid, int timeoutMs);

}  // namespace platform
