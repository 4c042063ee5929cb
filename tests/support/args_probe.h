#pragma once
// A stand-in program for tests of code that starts other programs: it reports
// the arguments it was started with through a FIFO the test waits on.
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ArgsProbe {
 public:
  // Makes the executable `name` in a fresh folder. `extraShell` runs in the
  // probe after the arguments are reported; whatever it prints with
  // printf '%s\0' is reported as further words.
  explicit ArgsProbe(const std::string& name = "probe", const std::string& extraShell = "");
  ~ArgsProbe();
  ArgsProbe(const ArgsProbe&) = delete;
  ArgsProbe& operator=(const ArgsProbe&) = delete;

  [[nodiscard]] const std::string& folder() const { return folder_; }
  [[nodiscard]] const std::string& program() const { return program_; }

  // The words of the first start; nothing when no start reports in time.
  [[nodiscard]] std::optional<std::vector<std::string>> waitArgs(int timeoutMs = 10000);

 private:
  std::string folder_;
  std::string program_;
  int fifo_ = -1;
};

}  // namespace testsupport
