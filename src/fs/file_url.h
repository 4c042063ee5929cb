#pragma once
// Local paths as "file:" URLs and back, the one way every module makes them:
// "file://" + the absolute path with every byte outside the unreserved set
// and "/" percent-encoded (so "#", "?", "%" and blanks in names survive).
#include <string>
#include <string_view>

namespace util {

// An absolute UTF-8 path as a file URL; "" for a relative or empty path.
[[nodiscard]] std::string fileUrlFromPath(std::string_view path);
// The path of a "file:" URL with an empty or "localhost" host, decoded; ""
// for anything else.
[[nodiscard]] std::string pathFromFileUrl(std::string_view url);

}  // namespace util
