#pragma once
// What every test process shares: a fresh data root (QUORVEL_DATA_ROOT points
// at it before any test runs), its own runtime folder and the locations of the
// sources and programs.
#include <string>

namespace testsupport {

// The temporary data root of this test process; ends with "/".
const std::string& dataRoot();

// The process's own runtime folder (0700, below the data root): the test mains
// point XDG_RUNTIME_DIR at it, so the named locks of tests never meet those of
// the real programs or of other test processes on the machine.
std::string runtimeDir();

// A new empty folder below the data root; ends with "/".
std::string makeTempDir(const std::string& hint = "t");

// The source tree (for fixtures) and the program folder (built programs); end with "/".
std::string sourceDir();
std::string programDir();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// A large file of `mebibytes` MiB of `fill`, written a block at a time so it
// never sits in memory whole.
void writeFilledFile(const std::string& path, long long mebibytes, char fill);

// Runs a shell command line (test tools only) and returns its standard output
// without the final newline.
std::string runCommand(const std::string& commandLine);

// Lower-case hexadecimal of bytes and back.
std::string toHex(const std::string& bytes);
std::string fromHex(const std::string& hex);

}  // namespace testsupport
