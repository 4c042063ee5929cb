/*
 * Runs the simulated server as a child process and talks to it over HTTP. The constructor forks,
 * then blocks until the child prints one JSON line with its ports and CA path, so the simulator
 * can answer once get returns. After that the query and control methods go through plainRequest to
 * paths starting with "/__", and the recorded requests live in the child, not here.
 */
#include "support/oa_sim.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "http/http_client.h"
#include "support/test_env.h"

namespace testsupport {

OaSim& OaSim::get() {
  static OaSim sim;
  return sim;
}

OaSim::OaSim() {
  const std::string script = sourceDir() + "tools/sim/oa_server.py";
  const std::string tlsDir = makeTempDir("oa-tls");
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("python3", "python3", script.c_str(), "--serve", "--tls", tlsDir.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec failed; _exit skips the exit handlers and static destructors copied
    // from the parent.
    _exit(127);
  }
  // The parent must drop its write end, or the read loop below would never see end of file when
  // the child dies before printing.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  Json::Value info;
  Json::Reader reader;
  // A child that never started leaves the line empty, which fails to parse and ends here.
  if (!reader.parse(line, info) || !info.isMember("http")) throw std::runtime_error("simulator did not start: " + line);
  httpPort_ = info["http"].asInt();
  httpsPort_ = info["https"].asInt();
  caFile_ = info["ca"].asString();
  Http::setExtraCaFile(caFile_);
}

OaSim::~OaSim() {
  if (pid_ > 0) {
    // The wait after the signal reaps the child, so no zombie stays behind.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string OaSim::url(const std::string& path, bool tls) const {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port(tls)) + path;
}

namespace {
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // Any other count would make libcurl abort the transfer with a write error.
  return size * count;
}
}  // namespace

std::string plainRequest(const std::string& url, const std::string& postBody, long* status) {
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // An empty proxy overrides proxy variables in the environment, which could otherwise divert
  // these loopback calls.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!postBody.empty()) {
    // libcurl keeps only the pointer, so postBody has to outlive the perform call. Setting it also
    // makes the request a POST; an empty body leaves a GET.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  }
  if (url.rfind("https", 0) == 0) curl_easy_setopt(h, CURLOPT_CAINFO, OaSim::get().caFile().c_str());
  const CURLcode rc = curl_easy_perform(h);
  // The status has to be read before the handle is cleaned up.
  if (status) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("simulator request failed: ") + curl_easy_strerror(rc));
  return body;
}

Json::Value OaSim::requests() const {
  Json::Value list;
  Json::Reader().parse(plainRequest(url("/__requests")), list);
  return list;
}

std::vector<Json::Value> OaSim::requestsTo(const std::string& prefix) const {
  std::vector<Json::Value> out;
  for (const Json::Value& r : requests())
    if (r["path"].asString().rfind(prefix, 0) == 0) out.push_back(r);
  return out;
}

std::vector<Json::Value> OaSim::clientRequests() const {
  std::vector<Json::Value> out;
  for (const Json::Value& r : requests())
    if (r["path"].asString().rfind("/__", 0) != 0) out.push_back(r);
  return out;
}

// A reply without the member gives -1, which a test can tell from a true count of 0.
int OaSim::peakConcurrency() const { return stats().get("peak", -1).asInt(); }

int OaSim::answering() const { return stats().get("answering", -1).asInt(); }

Json::Value OaSim::stats() const {
  Json::Value stats;
  Json::Reader().parse(plainRequest(url("/__stats")), stats);
  return stats;
}

// The "{}" matters: a non-empty body is what makes plainRequest send a POST.
void OaSim::reset() const { plainRequest(url("/__reset"), "{}"); }

void OaSim::configure(const Json::Value& update) const {
  plainRequest(url("/__config"), Json::FastWriter().write(update));
}

}  // namespace testsupport
