#pragma once
// Formats other programs or the server see: the 64-bit message id the client
// makes, the size text of transfer windows and the updater's start.
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// ((t - 1483200000) mod 2^32) * 1000 << 22 | 0x200000 | the low 20 bits of n.
[[nodiscard]] std::uint64_t makeMessageId(std::uint32_t n, std::uint32_t t);

// "1.50 KB": two decimals and a unit in steps of 1024; exactly 1024 stays in
// the lower unit.
[[nodiscard]] std::u16string formatFileSize(std::uint64_t bytes);

// Starts the updater program and returns at once: "-i", the process id, the
// package file name, "quorvelLauncher" and the URL for a ".kx" package, else
// "-o", the process id, "quorvelLauncher", the version, the URL and the file
// name. Each is one argument, whatever blanks it holds. Any thread.
void startUpdater(std::u16string_view downloadUrl, std::u16string_view fileName, std::u16string_view updaterPath,
                  std::u16string_view version, std::uint32_t processId);

}  // namespace util
