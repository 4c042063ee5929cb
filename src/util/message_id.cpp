/*
 * Packs a time and a counter into a 64-bit id, and turns byte counts into readable sizes.
 */
#include "util/message_id.h"

#include <charconv>

#include "util/charset.h"

namespace util {
namespace {

constexpr std::uint32_t kIdEpoch = 1483200000;
constexpr std::uint64_t kMillisShifted = 1000ull << 22;
constexpr std::uint64_t kClientMadeBit = 0x200000;
constexpr std::uint32_t kCounterMask = 0xFFFFF;

}  // namespace

std::uint64_t makeMessageId(std::uint32_t n, std::uint32_t t) {
  const std::uint32_t seconds = t - kIdEpoch;  // a time before the epoch wraps around
  // The product leaves the low 22 bits clear and fits 64 bits, as 1000 is below 2^10. One second
  // past the epoch with n = 5 gives 4194304000 + 2097152 + 5 = 4196401157.
  return seconds * kMillisShifted | kClientMadeBit | (n & kCounterMask);
}

std::u16string formatFileSize(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  double x = static_cast<double>(bytes);
  size_t unit = 0;
  // 1536 takes one step and gives "1.50 KB".
  while (x > 1024 && unit + 1 < std::size(kUnits)) {
    x *= 1.0 / 1024;
    ++unit;
  }
  char buf[64];  // to_chars ignores the locale, which may want a decimal comma
  const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  std::string text(buf, written.ptr);
  text += ' ';
  text += kUnits[unit];
  return utf8ToWide(text);
}

}  // namespace util
