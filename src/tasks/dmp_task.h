#pragma once
// Reports the crash dumps of earlier runs to the statistics server after a
// sign-in: asks whether the server wants dumps of this build, uploads the
// dumps written since the last report, deletes empty, old and unwanted ones,
// and records the time of this report in the user's database.
#include <string>

#include "tasks/file_transfer_module.h"
#include "tasks/task_pool.h"

class CDmpTask final : public CTask {
 public:
  // `server` is configured (an https base URL and the shared key).
  explicit CDmpTask(DmpReportServer server) : server_(std::move(server)) {}

  // Worker thread.
  void run() override;
  // True when the server wants dumps of this build.
  [[nodiscard]] bool isUploadFile();
  // True when the server answered the upload with JSON.
  bool upload(const std::string& dumpPath, const std::string& systemCode);
  // The authcode of {"os", "bit"} with the report key.
  [[nodiscard]] std::string makeSystemCode() const;

 private:
  DmpReportServer server_;
};

// "x64", "x86", "ARM" or "Unknown architecture": the machine this build runs on.
[[nodiscard]] std::string getProcessorArchitecture();
