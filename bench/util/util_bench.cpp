// The UTF-8 → UTF-16 → UTF-8 round trip beside the same round trip through
// iconv, and our JSON writers beside jsoncpp's own writers on the same
// document.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <json/writer.h>

#include <cstring>

#include "util/charset.h"
#include "support/paired.h"
#include "util/json.h"

namespace {

// 8 MiB of chat-like text: Chinese, ASCII, punctuation and an emoji.
const std::string& mixedText() {
  // Built by the first call and kept for the rest of the run, so the benchmark can take the text
  // before it starts timing.
  static const std::string text = [] {
    const std::string piece = "今天下午三点在会议室开会，请准时参加。Meeting at 3pm, room 402 \xF0\x9F\x98\x80\n";
    std::string s;
    // The loop may run past 8 MiB by less than one piece; reserving that much more keeps the
    // appends from reallocating.
    s.reserve((8u << 20) + piece.size());
    while (s.size() < (8u << 20)) s += piece;
    s.resize(8u << 20);
    // The cut at exactly 8 MiB can fall inside a character, say after E4 BB of the three bytes E4
    // BB 8A. Continuation bytes and lead bytes are both dropped, so the loop stops only at an
    // ASCII byte and takes a whole Chinese run before the cut with it.
    while ((static_cast<unsigned char>(s.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(s.back()) >= 0xC0)
      s.pop_back();  // end on a whole character
    return s;
  }();
  return text;
}

// One iconv conversion of the whole of `in`; the output is sized for the worst case.
std::string iconvAll(iconv_t cd, const std::string& in, size_t outFactor) {
  // A factor of 2 covers both directions: an ASCII byte becomes two bytes of UTF-16, three-byte
  // and four-byte characters do not grow, and on the way back two bytes become three at most. The
  // 16 spare bytes keep the buffer non-empty for empty input.
  std::string out(in.size() * outFactor + 16, '\0');
  char* from = const_cast<char*>(in.data());
  size_t fromLeft = in.size();
  char* to = out.data();
  size_t toLeft = out.size();
  // iconv moves both pointers and counts down both lengths as it goes. Invalid input, a character
  // cut short or a full buffer gives -1, and the whole program ends rather than report a figure
  // for a partial conversion.
  if (iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1)) std::abort();
  // What is left over is cut off: 10 ASCII bytes with factor 2 get 36 bytes, leave 16 and return
  // 20.
  out.resize(out.size() - toLeft);
  return out;
}

void BM_Utf8ToUtf16ToUtf8(benchmark::State& state) {
  const std::string& text = mixedText();
  // Naming the byte order keeps iconv from writing a byte order mark. Both descriptors stay open
  // over all iterations, so opening them is not part of the measured work.
  iconv_t toWide = iconv_open("UTF-16LE", "UTF-8");
  iconv_t toNarrow = iconv_open("UTF-8", "UTF-16LE");
  bool same = true;
  benchsupport::timePair(
      state,
      [&] {
        std::string back = util::wideToUtf8(util::utf8ToWide(text));
        same = same && back.size() == text.size();
        benchmark::DoNotOptimize(back.data());
      },
      [&] {
        std::string back = iconvAll(toNarrow, iconvAll(toWide, text, 2), 2);
        same = same && back.size() == text.size();
        benchmark::DoNotOptimize(back.data());
      },
      benchsupport::Unit::ms);
  iconv_close(toWide);
  iconv_close(toNarrow);
  if (!same) state.SkipWithError("a round trip changed the text");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToUtf16ToUtf8)->Unit(benchmark::kMillisecond);

// A message-list page reply: 500 messages with nested objects and arrays.
const Json::Value& document() {
  static const Json::Value doc = [] {
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < 500; ++i) {
      Json::Value m(Json::objectValue);
      // The ids start at 4196401157, above the largest signed 32-bit integer, so they are stored
      // as unsigned 64-bit values.
      m["msgId"] = static_cast<Json::UInt64>(0xFA200005ull + static_cast<unsigned>(i));
      m["session"] = "12_p2p";
      m["from"] = 1000 + i;
      m["time"] = 1725262200 + i;
      m["type"] = "text";
      // The quotes and the line feed make the writers escape, and the Chinese text takes them
      // through multi-byte characters.
      m["content"] = "今天下午三点在会议室开会，请准时参加。\"Meeting\" at 3pm\n";
      m["read"] = i % 2 == 0;
      // Odd i gives a fraction (1.5, 4.5) and even i a whole number held as a double (3.0), so
      // both forms of a real number get written.
      m["size"] = 1.5 * i;
      Json::Value at(Json::arrayValue);
      for (int k = 0; k < 4; ++k) at.append(2000 + k);
      m["at"] = at;
      Json::Value file(Json::objectValue);
      file["name"] = "报告.docx";
      file["url"] = "/inc/attach_old.php?ATTACHMENT_ID=123&ATTACHMENT_NAME=x";
      m["file"] = file;
      list.append(m);
    }
    Json::Value reply(Json::objectValue);
    reply["status"] = 1;
    reply["data"] = list;
    return reply;
  }();
  return doc;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_StyledWriter(benchmark::State& state) {
  Json::StyledWriter writer;
  benchsupport::timePair(
      state, [&] { benchmark::DoNotOptimize(util::jsonToStyledString(document())); },
      [&] { benchmark::DoNotOptimize(writer.write(document())); });
}
BENCHMARK(BM_StyledWriter)->Unit(benchmark::kMicrosecond);

void BM_CompactWriter(benchmark::State& state) {
  Json::FastWriter writer;
  // FastWriter ends its text with a line feed unless told otherwise; here it writes the document
  // alone.
  writer.omitEndingLineFeed();
  benchsupport::timePair(
      state, [&] { benchmark::DoNotOptimize(util::jsonToString(document())); },
      [&] { benchmark::DoNotOptimize(writer.write(document())); });
}
BENCHMARK(BM_CompactWriter)->Unit(benchmark::kMicrosecond);
#pragma GCC diagnostic pop

}  // namespace
