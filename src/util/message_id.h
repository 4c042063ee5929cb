#pragma once
// Formats the server or the user sees: the 64-bit message id the client
// makes and the size text of transfer windows.
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// ((t - 1483200000) mod 2^32) * 1000 << 22 | 0x200000 | the low 20 bits of n.
[[nodiscard]] std::uint64_t makeMessageId(std::uint32_t n, std::uint32_t t);

// "1.50 KB": two decimals and a unit in steps of 1024; exactly 1024 stays in
// the lower unit.
[[nodiscard]] std::u16string formatFileSize(std::uint64_t bytes);

}  // namespace util
