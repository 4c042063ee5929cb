#pragma once
// Starting the updater program, which other programs of the installation
// expect to be started with exactly these arguments.
#include <cstdint>
#include <string_view>

namespace util {

// Starts the updater program and returns at once: "-i", the process id, the
// package file name, "quorvelLauncher" and the URL for a ".kx" package, else
// "-o", the process id, "quorvelLauncher", the version, the URL and the file
// name. Each is one argument, whatever blanks it holds. A failure to start is
// logged. Any thread.
void startUpdater(std::u16string_view downloadUrl, std::u16string_view fileName, std::u16string_view updaterPath,
                  std::u16string_view version, std::uint32_t processId);

}  // namespace util
