// The cost a caller pays for one log line (formatting and queueing; the disk
// write happens on the sink's thread), beside formatting the same line with
// snprintf into a stack buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "log/log.h"

static void BM_LogInfoLine(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "quorvel-bench-logs";
  if (!qlog::openFileSink(dir.string())) state.SkipWithError("no log folder");
  int i = 0;
  for (auto _ : state) QLOG_INFO("send msg id:%_ session:%_ len:%_", ++i, "12_p2p", 42);
  qlog::flush();
  qlog::closeFileSink();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LogInfoLine);

static void BM_Baseline_Snprintf(benchmark::State& state) {
  char buf[256];
  int i = 0;
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, "send msg id:%d session:%s len:%d", ++i, "12_p2p", 42);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_Baseline_Snprintf);
