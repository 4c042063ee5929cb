/*
 * Packs and unpacks the format word, maps codec codes between two numberings, prints media ids and
 * writes diagnostics to stderr.
 */
#include "confvideo/media_util.h"

#include <cstdio>

namespace confvideo {

void softAssert(bool condition, const char* text) {
  if (!condition) std::fprintf(stderr, "confvideo: assertion \"%s\" failed\n", text);
}

void debugOutput(const char* text) { std::fprintf(stderr, "confvideo: %s\n", text); }

std::string mediaIdText(std::uint64_t mediaId) {
  // Two groups of eight digits, the dash and the closing zero make 18.
  char text[18];
  std::snprintf(text, sizeof text, "%08x-%08x", static_cast<unsigned>(mediaId >> 32),
                static_cast<unsigned>(mediaId & 0xFFFFFFFFu));
  return text;
}

// 640 by 480 gives 0x2801E000; the low byte stays 0 for withCode to fill.
std::uint32_t composeFormat(std::uint32_t width, std::uint32_t height) {
  // A height above 4095 spills into the width bits; width bits above 11 fall off.
  return (width << 20) | ((height & 0xFFFFFFu) << 8);
}

FormatParts decomposeFormat(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word & 0xFF), word >> 20, (word >> 8) & 0xFFF};
}

std::uint8_t stackToPayload(std::uint8_t code) {
  switch (code) {
    // Five codes share 99, so the way back is not exact: 7 gives 99, and payloadToStack turns 99
    // into 1.
    case 1: case 2: case 5: case 6: case 7: return 99;
    case 3: return 98;
    case 4: return 96;
    case 49: return 101;
    case 50: return 102;
    default: softAssert(false, "FALSE"); return 0;
  }
}

std::uint8_t payloadToStack(std::uint8_t code) {
  switch (code) {
    case 96: return 4;
    case 98: return 3;
    case 99: return 1;
    case 101: return 49;
    case 102: return 50;
    default: softAssert(false, "FALSE"); return 0;
  }
}

}  // namespace confvideo
