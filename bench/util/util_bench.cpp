// Charset conversion throughput beside a plain copy of the same bytes, and our
// JSON writer beside jsoncpp's own writers on the same document.
#include <benchmark/benchmark.h>
#include <json/writer.h>

#include <cstring>

#include "util/charset.h"
#include "util/json.h"

namespace {

// 8 MiB of chat-like text: Chinese, ASCII, punctuation and an emoji.
const std::string& mixedText() {
  static const std::string text = [] {
    const std::string piece = "今天下午三点在会议室开会，请准时参加。Meeting at 3pm, room 402 \xF0\x9F\x98\x80\n";
    std::string s;
    s.reserve((8u << 20) + piece.size());
    while (s.size() < (8u << 20)) s += piece;
    s.resize(8u << 20);
    while ((static_cast<unsigned char>(s.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(s.back()) >= 0xC0)
      s.pop_back();  // end on a whole character
    return s;
  }();
  return text;
}

void BM_Utf8ToUtf16ToUtf8(benchmark::State& state) {
  const std::string& text = mixedText();
  for (auto _ : state) {
    std::string back = util::wideToUtf8(util::utf8ToWide(text));
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToUtf16ToUtf8)->Unit(benchmark::kMillisecond);

void BM_Baseline_Memcpy(benchmark::State& state) {
  const std::string& text = mixedText();
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Baseline_Memcpy)->Unit(benchmark::kMillisecond);

// A message-list page reply: 500 messages with nested objects and arrays.
const Json::Value& document() {
  static const Json::Value doc = [] {
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < 500; ++i) {
      Json::Value m(Json::objectValue);
      m["msgId"] = static_cast<Json::UInt64>(0xFA200005ull + static_cast<unsigned>(i));
      m["session"] = "12_p2p";
      m["from"] = 1000 + i;
      m["time"] = 1725262200 + i;
      m["type"] = "text";
      m["content"] = "今天下午三点在会议室开会，请准时参加。\"Meeting\" at 3pm\n";
      m["read"] = i % 2 == 0;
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

// Writes the document over and over with `write`, counting the bytes written.
template <class Write>
void writeRepeatedly(benchmark::State& state, Write write) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = write(document());
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_StyledWriter_Ours(benchmark::State& state) { writeRepeatedly(state, util::jsonToStyledString); }
BENCHMARK(BM_StyledWriter_Ours)->Unit(benchmark::kMicrosecond);

void BM_CompactWriter_Ours(benchmark::State& state) { writeRepeatedly(state, util::jsonToString); }
BENCHMARK(BM_CompactWriter_Ours)->Unit(benchmark::kMicrosecond);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_Baseline_JsoncppStyledWriter(benchmark::State& state) {
  Json::StyledWriter writer;
  writeRepeatedly(state, [&writer](const Json::Value& v) { return writer.write(v); });
}
BENCHMARK(BM_Baseline_JsoncppStyledWriter)->Unit(benchmark::kMicrosecond);

void BM_Baseline_JsoncppFastWriter(benchmark::State& state) {
  Json::FastWriter writer;
  writer.omitEndingLineFeed();
  writeRepeatedly(state, [&writer](const Json::Value& v) { return writer.write(v); });
}
BENCHMARK(BM_Baseline_JsoncppFastWriter)->Unit(benchmark::kMicrosecond);
#pragma GCC diagnostic pop

}  // namespace
