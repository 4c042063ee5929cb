#pragma once
// Tests that talk to the simulated OA server through the client's session.
// The session source is process-wide: a test that ends early on a failed
// assertion must not leave its session to the next test of the binary, so
// the source is taken away by a destructor, never by a last line.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "http/http_client.h"
#include "support/oa_sim.h"

namespace testsupport {

// While it lives: the simulator reset and, once `use` is called, the client's
// OA session pointing where it says; no session once it goes.
class SimSession {
 public:
  SimSession() {
    OaSim::get().reset();
    Http::setOaSessionSource(nullptr);
  }
  ~SimSession() { Http::setOaSessionSource(nullptr); }
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  // The simulator's plain or TLS port under `sessionId`.
  void use(const std::string& sessionId, bool tls = false) { use({OaSim::get().url("", tls), sessionId}); }
  // Any server address, e.g. one that is down.
  void use(Http::OaSession session) {
    Http::setOaSessionSource([session = std::move(session)] { return session; });
  }
};

// The fixture of such tests: a fresh simulator and no session until the test
// (or a derived fixture's constructor) calls `session.use`.
template <class Base = ::testing::Test>
class OaSimFixture : public Base {
 protected:
  SimSession session;
};
using OaSimTest = OaSimFixture<>;

}  // namespace testsupport
