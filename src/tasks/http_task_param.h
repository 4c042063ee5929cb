#pragma once
// One call of the OA server's PHP interface: form fields, a server path (or a
// full URL) and a method, with the rules for building its URL and log text.
#include <map>
#include <string>

#include "http/http_client.h"
#include "util/json.h"

struct HttpTaskParam {
  HttpTaskParam() = default;
  HttpTaskParam(std::string path, std::string method) : path(std::move(path)), method(std::move(method)) {}

  // Adds every member of the object as a field (its text by TJson::getString);
  // a name already present keeps its value.
  void setParams(const TJson& object);
  // The server address (unless path begins with "http") + path, and the
  // ACTION query when the path has a "?" but no "?ACTION=".
  [[nodiscard]] std::string url() const;
  // "?ACTION=" + the field ACTION, else "?action=" + the field action, else empty.
  [[nodiscard]] std::string actionQuery() const;
  // A request (method, url()) with every field, sorted by name.
  void toRequest(Http::HttpRequest& out) const;
  // url() followed by the fields as a query, secret values left out.
  [[nodiscard]] std::string logUrl() const;

  std::map<std::string, std::string> fields;
  std::string path;
  std::string method;
};
