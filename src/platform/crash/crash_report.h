#pragma once
// Crash reports: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on
// an alternate stack write one text report per process (signal, fault
// address, build date, crashing thread, the return addresses along the frame
// chain, the raw stack words, the memory map) with async-signal-safe calls
// only, then raise the signal again so the process dies as it would have.
// When several threads crash at once, the first writes the report and the
// others wait for the process to end.
#include <string>

namespace platform {

// Start-up thread, before other threads exist. `folder` ends with "/"; the
// report is named prefix + "_" + local time (YYYYMMDDhhmmss) + ".dmp" and
// created 0600. `buildDate` is written into the report.
void installCrashReporter(const std::string& folder, const std::string& prefix, const std::string& buildDate);

}  // namespace platform
