#pragma once
// How long something took, for log lines: on the steady clock, so setting the
// system clock never makes a duration negative or huge.
#include <chrono>

namespace qlog {

class Stopwatch {
 public:
  [[nodiscard]] long long elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace qlog
