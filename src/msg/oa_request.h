#pragma once
// Private to the message model: the OA server's JSON requests as the bodies,
// quotes and recalls make them.
#include <string>
#include <string_view>

#include "http/http_client.h"
#include "util/json.h"

namespace oa {

// The OA server address followed by the path (which carries its query).
[[nodiscard]] std::string url(std::string_view path);

enum class Outcome { Ok, TransferFailed, NotJson, Refused };

// Runs the request; `reply` is the parsed body whenever it parsed. Ok needs a
// true "status" (a true boolean, a non-zero number or a numeric text other than 0).
[[nodiscard]] Outcome call(Http::HttpClient& client, Http::HttpRequest& request, TJson& reply);

}  // namespace oa
