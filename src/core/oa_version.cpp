/*
 * Splits the text at dots and converts the first three parts, so "11.3.180425.2" gives 11, 3 and
 * 180425.
 */
#include "core/oa_version.h"

#include <cstdlib>
#include <string>

#include "util/strings.h"

bool OaVersion::parse(std::string_view text) {
  const auto parts = util::splitString(text, ".");
  if (parts.size() < 3) return false;
  auto number = [](const std::string& part) { return static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10)); };
  major = number(parts[0]);
  minor = number(parts[1]);
  build = number(parts[2]);
  return true;
}
