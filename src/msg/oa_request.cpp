/*
 * Builds request addresses from the current OA session and runs JSON requests, telling a failed
 * transfer, an unusable body and a refusal apart for the caller.
 */
#include "msg/oa_request.h"

namespace oa {

std::string url(std::string_view path) { return Http::currentOaSession().serverAddress + std::string(path); }

Outcome call(Http::HttpClient& client, Http::HttpRequest& request, TJson& reply) {
  Http::HttpResponse response;
  if (!client.execute(&request, &response)) return Outcome::TransferFailed;
  if (!reply.parse(response.body) || !reply.value.isObject()) return Outcome::NotJson;
  return reply.getBool("status") ? Outcome::Ok : Outcome::Refused;
}

}  // namespace oa
