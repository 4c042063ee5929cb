#include "tasks/http_task_param.h"

#include "log/log.h"
#include "util/strings.h"

void HttpTaskParam::setParams(const TJson& object) {
  for (const std::string& name : object.getKeys()) fields.emplace(name, object.getString(name));
}

std::string HttpTaskParam::actionQuery() const {
  if (auto it = fields.find("ACTION"); it != fields.end()) return "?ACTION=" + it->second;
  if (auto it = fields.find("action"); it != fields.end()) return "?action=" + it->second;
  return {};
}

std::string HttpTaskParam::url() const {
  std::string out = path.rfind("http", 0) == 0 ? std::string() : Http::currentOaSession().serverAddress;
  out += path;
  const std::string upper = util::toUpper(path);
  if (upper.find("?ACTION=") == std::string::npos && upper.find('?') != std::string::npos) out += actionQuery();
  return out;
}

void HttpTaskParam::toRequest(Http::HttpRequest& out) const {
  out = Http::HttpRequest(method, url());
  for (const auto& [name, value] : fields) out.formFields.emplace_back(name, value);
}

// Every field's value passes the redaction too: a field that is no secret
// itself may carry one (JSON holding a password, a query with a "codeuid").
std::string HttpTaskParam::logUrl() const {
  std::string out = url();
  for (const auto& [name, value] : fields) out += name + "=" + (qlog::isSecretKey(name) ? "" : value) + "&";
  if (!fields.empty()) out.pop_back();
  return qlog::redact(out);
}
