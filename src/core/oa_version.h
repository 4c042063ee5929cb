#pragma once
// The OA server's version from the login reply ("dezo_version"), as three
// numbers. Pure; any thread.
#include <cstdint>
#include <string_view>

struct OaVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;

  // "major.minor.build[.more]": an empty part counts 0, a part reads its
  // leading digits; fewer than three parts answer false and change nothing.
  bool parse(std::string_view text);
};
