#pragma once
// What every test process shares: a fresh data root (QUORVEL_DATA_ROOT points
// at it before any test runs) and the locations of the sources and programs.
#include <string>

namespace testsupport {

// The temporary data root of this test process; ends with "/".
const std::string& dataRoot();

// A new empty folder below the data root; ends with "/".
std::string makeTempDir(const std::string& hint = "t");

// The source tree (for fixtures) and the program folder (built programs); end with "/".
std::string sourceDir();
std::string programDir();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace testsupport
