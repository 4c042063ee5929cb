/*
 * Converts between UTF-8, UTF-16 and GB18030. The named helpers all end in multiByteToWide or
 * wideToMultiByte, which cut the text at its first NUL and choose the route by code page: UTF-8
 * goes to the text module, GB18030 to iconv through Converter. Going between GB18030 and UTF-8
 * takes two steps, with UTF-16 in the middle. Each GB18030 conversion opens its own iconv
 * descriptor, so calls share no state.
 */
#include "util/charset.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "text/utf.h"

namespace util {
namespace {

// The byte order is spelled out to match char16_t in memory; plain "UTF-16" could make iconv write
// a byte order mark first.
constexpr const char* kWideCharset = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kWideReplacement = 0xFFFD;
constexpr char kGbReplacement = '?';

template <class Char>
std::basic_string_view<Char> upToNul(std::basic_string_view<Char> text) {
  const auto nul = text.find(Char{});
  return nul == text.npos ? text : text.substr(0, nul);
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // iconv_open reports failure as -1 cast to the handle type, not as null.
  [[nodiscard]] bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in` into `out`, which the caller sized for the worst
  // case. Each unconvertible input unit of `unit` bytes becomes `bad`.
  // Answers the bytes written, or -1 when iconv fails for another reason.
  long run(const char* in, size_t inLeft, char* out, size_t outLeft, size_t unit, std::string_view bad) {
    char* inPtr = const_cast<char*>(in);
    char* const outStart = out;
    while (inLeft > 0) {
      // iconv moves all four variables even when it fails, so afterwards inPtr stands at the bad
      // sequence and out behind the text converted so far.
      if (iconv(cd_, &inPtr, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
      // EILSEQ is an invalid sequence and EINVAL one cut off by the end of the input; both are
      // replaced. Anything else, such as a full output, gives up.
      if ((errno != EILSEQ && errno != EINVAL) || outLeft < bad.size()) return -1;
      out = std::copy(bad.begin(), bad.end(), out);
      outLeft -= bad.size();
      // The rest can be shorter than a unit, and inLeft must not wrap below zero.
      const size_t skip = std::min(unit, inLeft);
      inPtr += skip;
      inLeft -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // drop any half-read state
    }
    return out - outStart;
  }

 private:
  iconv_t cd_;
};

// GB18030 gives at most one UTF-16 unit per byte (four bytes for a
// surrogate pair), so one buffer of the input's length is always enough.
std::u16string gbDecode(std::string_view gb) {
  Converter conv(kWideCharset, "GB18030");
  if (!conv.ok()) return {};
  std::u16string out(gb.size(), u'\0');
  // Passed on as its two bytes in native order, which is the order kWideCharset names. A skipped
  // byte yields one unit, so replacements fit the buffer as well.
  const char16_t bad = kWideReplacement;
  const long written = conv.run(gb.data(), gb.size(), reinterpret_cast<char*>(out.data()), out.size() * 2, 1,
                                {reinterpret_cast<const char*>(&bad), 2});
  if (written < 0) return {};
  out.resize(static_cast<size_t>(written) / 2);
  return out;
}

// At most four GB18030 bytes per UTF-16 unit.
std::string gbEncode(std::u16string_view wide) {
  Converter conv("GB18030", kWideCharset);
  if (!conv.ok()) return {};
  std::string out(wide.size() * 4, '\0');
  // The unit is 2 bytes, so an unpaired surrogate is skipped whole and leaves a single "?".
  const long written = conv.run(reinterpret_cast<const char*>(wide.data()), wide.size() * 2, out.data(), out.size(),
                                2, {&kGbReplacement, 1});
  if (written < 0) return {};
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace

std::u16string multiByteToWide(std::string_view text, unsigned codePage) {
  text = upToNul(text);
  if (text.empty()) return {};
  if (codePage == kCodePageUtf8) return text::utf8ToUtf16(text);
  if (codePage == kCodePageGb18030) return gbDecode(text);
  return {};
}

std::string wideToMultiByte(std::u16string_view text, unsigned codePage) {
  text = upToNul(text);
  if (text.empty()) return {};
  if (codePage == kCodePageUtf8) return text::utf16ToUtf8(text);
  if (codePage == kCodePageGb18030) return gbEncode(text);
  return {};
}

std::u16string utf8ToWide(std::string_view text) { return multiByteToWide(text, kCodePageUtf8); }
std::string wideToUtf8(std::u16string_view text) { return wideToMultiByte(text, kCodePageUtf8); }
std::u16string gbToWide(std::string_view text) { return multiByteToWide(text, kCodePageGb18030); }
std::string wideToGb(std::u16string_view text) { return wideToMultiByte(text, kCodePageGb18030); }

std::string gbToUtf8(std::string_view text) {
  if (text.empty()) return {};
  return wideToUtf8(gbToWide(text));
}

std::string utf8ToGb(std::string_view text) {
  if (text.empty()) return {};
  return wideToGb(utf8ToWide(text));
}

std::u16string pathToWide(std::string_view path) { return utf8ToWide(path); }
std::string wideToPath(std::u16string_view path) { return wideToUtf8(path); }

}  // namespace util
