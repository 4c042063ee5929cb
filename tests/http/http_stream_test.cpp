// 200 MB each way through the client: the file is streamed, never held.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "http/http_client.h"
#include "support/oa_sim.h"
#include "support/test_env.h"
#include "text/utf.h"

namespace {
using testsupport::OaSim;

constexpr long long kSize = 200LL << 20;

// stol skips the blanks before the number and stops at the unit behind it. The result is -1 if the
// line is not found.
long residentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class Watcher : public Http::IProgressDelegate {
 public:
  void progress(int percent) override {
    if (percent < last) monotonic = false;
    last = percent;
    // Memory is read on every 50th report only, as each reading opens and scans a file.
    if (++calls % 50 == 0) peakKb = std::max(peakKb, residentKb());
  }
  int last = 0;
  long calls = 0;
  long peakKb = 0;
  bool monotonic = true;
};

// baseKb is the memory in use before the transfer, so only growth counts: 20 * 1024 kB is a tenth
// of the 200 MB moved. A failed assertion here leaves this helper, not the calling test.
void expectStreamed(Http::HttpRequest& request, long baseKb) {
  Watcher watcher;
  Http::HttpClient client;
  client.setProgressDelegate(&watcher);
  ASSERT_TRUE(client.execute(&request, nullptr)) << client.getError();
  // One more reading at the end covers a transfer with fewer than 50 reports.
  watcher.peakKb = std::max(watcher.peakKb, residentKb());
  EXPECT_TRUE(watcher.monotonic);
  EXPECT_EQ(watcher.last, 100);
  EXPECT_LT(watcher.peakKb - baseKb, 20 * 1024) << "resident memory grew with the transfer";
}

TEST(HttpStream, TwoHundredMegabytesEachWayInLittleMemory) {
  OaSim::get().reset();
  const std::string dir = testsupport::makeTempDir("stream");
  const std::string source = dir + "up.bin";
  testsupport::writeFilledFile(source, kSize >> 20, 'q');
  // Taken once the simulator is up and the source file written, so neither counts as growth.
  const long baseKb = residentKb();

  Http::HttpRequest up("POST", OaSim::get().url("/quorvel/interface/interface.php?ACTION=set_upload"));
  up.transferFile = true;
  up.filePath = text::utf8ToUtf16(source);
  expectStreamed(up, baseKb);
  const Json::Value got = OaSim::get().requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["files"][0]["size"].asInt64(), kSize);
  // Frees the disk space before the download writes as much again.
  std::filesystem::remove(source);

  Http::HttpRequest down("GET", OaSim::get().url("/quorvel/im/down.php?size=" + std::to_string(kSize)));
  down.transferFile = true;
  down.filePath = text::utf8ToUtf16(dir + "down.bin");
  expectStreamed(down, baseKb);
  EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(dir + "down.bin")), kSize);
}

}  // namespace
