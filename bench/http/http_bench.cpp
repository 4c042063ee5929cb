// Sequential keep-alive posts to the simulated OA server through the task pool
// (a task, a new client and a new connection per call, as the client does it),
// beside the same posts made with bare libcurl calls, a new handle (and so a
// new connection) per post, in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <future>

#include "support/oa_sim.h"
#include "support/paired.h"
#include "support/test_env.h"
#include "tasks/file_transfer_module.h"

namespace {

constexpr int kPosts = 200;  // per round, each way
const char* kPath = "/quorvel/interface/interface.php?ACTION=keep_online";

// The simulator's certificates live under a temporary data root: gone at exit.
struct RemoveDataRoot {
  ~RemoveDataRoot() {
    std::error_code ec;
    std::filesystem::remove_all(testsupport::dataRoot(), ec);
  }
} removeDataRoot;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool barePost(const std::string& url) {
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
  const bool ok = curl_easy_perform(h) == CURLE_OK;
  curl_mime_free(form);
  curl_easy_cleanup(h);
  return ok;
}

void BM_KeepOnlinePost(benchmark::State& state) {
  testsupport::OaSim& sim = testsupport::OaSim::get();
  Http::setOaSessionSource([&] { return Http::OaSession{sim.url(""), "bench-session"}; });
  const std::string url = sim.url(kPath);
  FileTransferModule_Impl module;
  HttpTaskParam param("/quorvel/interface/interface.php", "post");
  param.fields = {{"ACTION", "keep_online"}, {"CLIENT", "8"}};
  int failures = 0;
  benchsupport::timePair(
      state,
      [&] {
        for (int i = 0; i < kPosts; ++i) {
          std::promise<bool> done;
          module.callPhp(param, [&](const HttpTaskCallbackParam& r) { done.set_value(!r.failed); });
          if (!done.get_future().get()) ++failures;
        }
      },
      [&] {
        for (int i = 0; i < kPosts; ++i)
          if (!barePost(url)) ++failures;
      },
      benchsupport::Unit::us, kPosts);
  if (failures) state.SkipWithError("posts failed");
  Http::setOaSessionSource(nullptr);
}
BENCHMARK(BM_KeepOnlinePost)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
