#pragma once
// Reading the leading decimal number of a text the way the C library's
// string-to-unsigned conversions do, without their exceptions. Inside the util
// module only.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace util::detail {

struct LeadingDecimal {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Leading white space, an optional sign, then decimal digits up to the first
// other character. Nothing when there are no digits or they exceed 64 bits.
[[nodiscard]] std::optional<LeadingDecimal> readLeadingDecimal(std::string_view text);

// As strtoul into U: a minus sign negates in unsigned arithmetic ("-1" gives
// the largest value); nothing when the digits do not fit U.
template <class U>
[[nodiscard]] std::optional<U> leadingUnsigned(std::string_view text) {
  const auto n = readLeadingDecimal(text);
  if (!n || n->magnitude > std::numeric_limits<U>::max()) return std::nullopt;
  const U value = static_cast<U>(n->magnitude);
  return n->negative ? static_cast<U>(U{0} - value) : value;
}

}  // namespace util::detail
