#pragma once
// One figure beside its baseline. Each iteration runs our code and then the
// baseline doing the same work, one after the other, so a busy machine weighs
// on both alike; the figure prints both times per operation and their ratio
// (ours ÷ baseline).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace benchsupport {

enum class Unit { ns, us, ms };

// `ours` and `base` each do `ops` operations per call.
template <class Ours, class Base>
void timePair(benchmark::State& state, Ours&& ours, Base&& base, Unit unit = Unit::us, double ops = 1) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, baseTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    base();
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    baseTime += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations()) * ops;
  const double scale = unit == Unit::ns ? 1e9 : unit == Unit::us ? 1e6 : 1e3;
  const char* suffix = unit == Unit::ns ? "_ns" : unit == Unit::us ? "_us" : "_ms";
  const double o = std::chrono::duration<double>(oursTime).count() * scale / n;
  const double b = std::chrono::duration<double>(baseTime).count() * scale / n;
  state.counters[std::string("ours") + suffix] = o;
  state.counters[std::string("base") + suffix] = b;
  state.counters["ratio"] = b > 0 ? o / b : 0;
}

}  // namespace benchsupport
