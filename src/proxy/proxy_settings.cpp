#include "proxy/proxy_settings.h"

#include <curl/curl.h>

// Nothing ever sets the record, so every answer below is the direct one.

const ProxySettings& ProxySettings::instance() {
  static const ProxySettings settings;
  return settings;
}

void ProxySettings::applyToCurl(CURL* handle) const { curl_easy_setopt(handle, CURLOPT_PROXY, ""); }

std::string ProxySettings::getBrowserProxy() const { return {}; }
