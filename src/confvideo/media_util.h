// What the library's parts share: media id text, the format word and its
// codec codes, the field-mask test and the library's soft assertions.
#pragma once

#include <cstdint>
#include <string>

namespace confvideo {

// A broken expectation is reported (stderr) and the call carries on, as a
// release build of the host expects; it never stops the host process.
void softAssert(bool condition, const char* text);
// A line for whoever watches the host's diagnostics (stderr).
void debugOutput(const char* text);

// "%08x-%08x", high half first.
std::string mediaIdText(std::uint64_t mediaId);

std::uint32_t composeFormat(std::uint32_t width, std::uint32_t height);
struct FormatParts {
  std::uint8_t code;
  std::uint32_t width;
  std::uint32_t height;
};
FormatParts decomposeFormat(std::uint32_t word);

// Stack codes 1..7, 49, 50 against the host's payload codes 96..102; an
// unknown code asserts and gives 0.
std::uint8_t stackToPayload(std::uint8_t code);
std::uint8_t payloadToStack(std::uint8_t code);
// Replaces the code byte of a composed word.
inline std::uint32_t withCode(std::uint32_t word, std::uint8_t code) { return (word & 0xFFFFFF00u) | code; }

// True when every wanted bit is set in both halves of the mask.
inline bool maskHas(std::uint64_t mask, std::uint64_t wanted) { return (mask & wanted) == wanted; }

}  // namespace confvideo
