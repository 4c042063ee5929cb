#pragma once
// The simulated OA server (tools/sim/oa_server.py) as a child process of the
// test: started on first use, stopped when the test process ends. It listens
// on 127.0.0.1 (plain HTTP and HTTPS with a throw-away CA) and records every
// request it receives.
#include <json/json.h>

#include <string>
#include <vector>

namespace testsupport {

class OaSim {
 public:
  // The one simulator of this test process; its CA is already trusted by the HTTP client.
  static OaSim& get();

  // "http://127.0.0.1:port" or "https://127.0.0.1:port" followed by the path.
  [[nodiscard]] std::string url(const std::string& path, bool tls = false) const;
  [[nodiscard]] int port(bool tls) const { return tls ? httpsPort_ : httpPort_; }
  [[nodiscard]] const std::string& caFile() const { return caFile_; }

  // Every request recorded since the last reset: method, path, port, tls, headers, fields, files.
  [[nodiscard]] Json::Value requests() const;
  // Those whose path starts with `prefix`, in order.
  [[nodiscard]] std::vector<Json::Value> requestsTo(const std::string& prefix) const;
  // Those the client sent: the test's own controls ("/__…") left out.
  [[nodiscard]] std::vector<Json::Value> clientRequests() const;
  // The most echoes with a delay that were answering at once since the last reset.
  [[nodiscard]] int peakConcurrency() const;
  // Requests of the client being answered now (recorded, reply not yet sent).
  [[nodiscard]] int answering() const;
  // Forgets the requests and restores the default configuration.
  void reset() const;
  // Merges the members of `update` into the simulator's configuration.
  void configure(const Json::Value& update) const;

  ~OaSim();

 private:
  OaSim();
  [[nodiscard]] Json::Value stats() const;
  int pid_ = -1;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  std::string caFile_;
};

// A bare libcurl call for test plumbing (not the client under test).
std::string plainRequest(const std::string& url, const std::string& postBody = {}, long* status = nullptr);

}  // namespace testsupport
