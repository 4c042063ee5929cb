#pragma once
// What a fuzz target's process sets up before its first input.
#include <string>

namespace testsupport {

// Points QUORVEL_DATA_ROOT at a fresh folder (in memory when /dev/shm is
// there: targets that write files run thousands of inputs a second) and
// removes it at exit, so code that makes folders never touches a real data
// root. Returns the folder, ending with "/".
const std::string& useFuzzDataRoot();

// Says which promise an input broke, then aborts, which libFuzzer reports as a finding.
[[noreturn]] void fuzzFailed(const char* what, const char* file, int line);

}  // namespace testsupport

#define FUZZ_CHECK(condition) ((condition) ? void() : ::testsupport::fuzzFailed(#condition, __FILE__, __LINE__))

namespace testsupport {

}  // namespace testsupport
