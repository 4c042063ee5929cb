#pragma once
// Collects the log lines written from its construction on (a test that links
// the log module).
#include <filesystem>
#include <string>

#include "log/log.h"
#include "support/test_env.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() : folder_(testsupport::makeTempDir("logs")) { (void)qlog::openFileSink(folder_); }
  ~LogCapture() { qlog::closeFileSink(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    qlog::flush();
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) all += testsupport::readFile(e.path());
    return all;
  }
  int errorLines() const {
    const std::string all = text();
    int n = 0;
    for (size_t at = all.find("[E]["); at != std::string::npos; at = all.find("[E][", at + 1)) ++n;
    return n;
  }

 private:
  std::string folder_;
};

}  // namespace testsupport
