// The cost a caller pays for one log line while the sink's thread keeps up
// (formatting the whole line and queueing it; the disk write happens on the
// sink's thread), beside the same work done by hand: snprintf of the same
// line with its head into a buffer, copied into a string and queued under a
// mutex. Beside the wall times, each side's CPU time on the calling thread:
// on a busy machine the wall time also counts the spells the caller was
// not running.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"
#include "support/paired.h"

namespace {

constexpr int kLines = 1000;

double threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void BM_LogInfoLine(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "quorvel-bench-logs";
  if (!qlog::openFileSink(dir.string())) state.SkipWithError("no log folder");
  std::mutex mutex;
  std::vector<std::string> queue;
  int i = 0;
  double oursCpu = 0, baseCpu = 0;
  benchsupport::timePair(
      state,
      [&] {
        const double c0 = threadCpuNs();
        for (int n = 0; n < kLines; ++n) QLOG_INFO("send msg id:%_ session:%_ len:%_", ++i, "12_p2p", 42);
        oursCpu += threadCpuNs() - c0;
      },
      [&] {
        const double c0 = threadCpuNs();
        char buf[512];
        for (int n = 0; n < kLines; ++n) {
          const int len = std::snprintf(buf, sizeof buf,
                                        "[I][2026-12-17 10:00:00.%03d][%d][log_bench.cpp:%d, %s][send msg id:%d "
                                        "session:%s len:%d\n",
                                        n % 1000, 1, __LINE__, __PRETTY_FUNCTION__, ++i, "12_p2p", 42);
          std::string line(buf, static_cast<size_t>(len));
          std::lock_guard lock(mutex);
          if (queue.size() == 4096) queue.clear();
          queue.push_back(std::move(line));
        }
        baseCpu += threadCpuNs() - c0;
      },
      benchsupport::Unit::ns, kLines);
  const double lines = static_cast<double>(state.iterations()) * kLines;
  state.counters["ours_cpu_ns"] = oursCpu / lines;
  state.counters["base_cpu_ns"] = baseCpu / lines;
  qlog::flush();
  qlog::closeFileSink();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LogInfoLine);

}  // namespace
