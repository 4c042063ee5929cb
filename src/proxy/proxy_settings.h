#pragma once
// The process-wide proxy record every network path consults. Nothing sets it:
// it keeps its defaults (type 0) for the life of the process, so it always
// stands for a direct connection. Built on first use; read from any thread.
#include <cstdint>
#include <string>

typedef void CURL;

class ProxySettings {
 public:
  static const ProxySettings& instance();

  // Sets the handle's proxy to "" (direct), so proxies from the environment
  // (http_proxy and the like) are ignored too.
  void applyToCurl(CURL* handle) const;
  // The proxy text for the browser's command line: empty.
  [[nodiscard]] std::string getBrowserProxy() const;

  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
  int32_t type = 0;  // 0: no proxy
  bool tunnel = false;
};
