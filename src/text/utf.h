#pragma once
// UTF-8 <-> UTF-16 conversion, the one place every module converts between
// narrow text (UTF-8 in memory, on the wire and on disk) and wide text
// (std::u16string, counted in UTF-16 units as the UI boundary counts them).
#include <string>
#include <string_view>

namespace text {

// Malformed or truncated UTF-8 sequences become U+FFFD, one per bad byte.
std::u16string utf8ToUtf16(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUtf8(std::string_view bytes);

}  // namespace text
