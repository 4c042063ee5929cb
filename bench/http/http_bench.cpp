// 1,000 sequential keep-alive posts to the simulated OA server through the
// task pool (a task, a new client and a new connection per call, as the client
// does it), beside the same posts made with bare libcurl calls on one reused
// handle in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <future>

#include "support/oa_sim.h"
#include "support/test_env.h"
#include "tasks/file_transfer_module.h"

namespace {

constexpr int kPosts = 1000;
const char* kPath = "/quorvel/interface/interface.php?ACTION=keep_online";

// The simulator's certificates live under a temporary data root: gone at exit.
struct RemoveDataRoot {
  ~RemoveDataRoot() {
    std::error_code ec;
    std::filesystem::remove_all(testsupport::dataRoot(), ec);
  }
} removeDataRoot;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_KeepOnlineThroughTaskPool(benchmark::State& state) {
  testsupport::OaSim& sim = testsupport::OaSim::get();
  Http::setOaSessionSource([&] { return Http::OaSession{sim.url(""), "bench-session"}; });
  FileTransferModule_Impl module;
  HttpTaskParam param("/quorvel/interface/interface.php", "post");
  param.fields = {{"ACTION", "keep_online"}, {"CLIENT", "8"}};
  for (auto _ : state) {
    int failures = 0;
    for (int i = 0; i < kPosts; ++i) {
      std::promise<bool> done;
      module.callPhp(param, [&](const HttpTaskCallbackParam& r) { done.set_value(!r.failed); });
      if (!done.get_future().get()) ++failures;
    }
    if (failures) state.SkipWithError("posts failed");
  }
  state.counters["posts/s"] = benchmark::Counter(kPosts, benchmark::Counter::kIsIterationInvariantRate);
  Http::setOaSessionSource(nullptr);
}
BENCHMARK(BM_KeepOnlineThroughTaskPool)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Baseline_BareLibcurl(benchmark::State& state) {
  testsupport::OaSim& sim = testsupport::OaSim::get();
  const std::string url = sim.url(kPath);
  CURL* h = curl_easy_init();
  curl_mime* form = curl_mime_init(h);
  for (const char* field : {"ACTION", "CLIENT"}) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, field);
    curl_mime_data(part, field[0] == 'A' ? "keep_online" : "8", CURL_ZERO_TERMINATED);
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  for (auto _ : state) {
    int failures = 0;
    for (int i = 0; i < kPosts; ++i)
      if (curl_easy_perform(h) != CURLE_OK) ++failures;
    if (failures) state.SkipWithError("posts failed");
  }
  state.counters["posts/s"] = benchmark::Counter(kPosts, benchmark::Counter::kIsIterationInvariantRate);
  curl_mime_free(form);
  curl_easy_cleanup(h);
}
BENCHMARK(BM_Baseline_BareLibcurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
