// "setting.ini" files are edited by hand and by installers, so the reader
// takes any bytes. The input is a section name, a key and a value, each
// ended by a NUL, then the file. Reading must never fail; a write the writer
// accepts must read back as written and leave every other entry as it read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/ini/ini.h"
#include "support/fuzz_env.h"

namespace {

// Cuts the next NUL-ended piece off the front; false when there is none.
bool nextPiece(std::string_view& rest, std::string_view& piece) {
  const size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return false;
  piece = rest.substr(0, nul);
  rest.remove_prefix(nul + 1);
  return true;
}

std::string_view trimmed(std::string_view v) {
  const size_t b = v.find_first_not_of(" \t");
  return b == std::string_view::npos ? std::string_view() : v.substr(b, v.find_last_not_of(" \t") - b + 1);
}

// Names compare as the reader compares them: blanks around them aside, ASCII letters in either case.
bool sameName(std::string_view a, std::string_view b) {
  a = trimmed(a);
  b = trimmed(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// What a written value reads back as: blanks around it dropped, then one pair of quotes.
std::string asRead(std::string_view v) {
  v = trimmed(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  testsupport::useFuzzDataRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view section = "Setting", key = "Page", value = "x";
  if (!nextPiece(rest, section) || !nextPiece(rest, key) || !nextPiece(rest, value)) return 0;
  const std::string path = testsupport::useFuzzDataRoot() + "setting.ini";
  std::remove(path.c_str());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    FUZZ_CHECK(std::fwrite(rest.data(), 1, rest.size(), f) == rest.size());
    std::fclose(f);
  }

  const std::string before = ini::readString(path, section, key, "\x01none");
  (void)ini::readInt(path, section, key, -1);
  const std::string other = ini::readString(path, "Setting", "Language", "\x01none");
  if (!ini::writeString(path, section, key, value)) {
    FUZZ_CHECK(ini::readString(path, section, key, "\x01none") == before);
    return 0;
  }
  FUZZ_CHECK(ini::readString(path, section, key) == asRead(value));
  if (!(sameName(section, "Setting") && sameName(key, "Language"))) {
    FUZZ_CHECK(ini::readString(path, "Setting", "Language", "\x01none") == other);
  }
  return 0;
}
