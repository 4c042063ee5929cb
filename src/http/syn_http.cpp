/*
 * Turns a server path, with form fields or a target file, into one blocking HTTP call and logs its
 * outcome. Both classes build the full URL when the call is made, from the session current at that
 * moment, so an object made before the server address changes still posts or downloads from the
 * new one. SynHttpText keeps its fields and client after a post, so calling it again sends the
 * same fields.
 */
#include "http/syn_http.h"

#include "log/log.h"
#include "log/stopwatch.h"
#include "text/utf.h"

namespace {

std::string serverUrl(const std::u16string& path) {
  return Http::currentOaSession().serverAddress + text::utf16ToUtf8(path);
}

}  // namespace

SynHttpText::SynHttpText(std::u16string path) : path_(std::move(path)) {}

void SynHttpText::AddParam(const std::u16string& name, const std::u16string& value) { fields_.emplace(name, value); }

// The fields come out of a map, so they are posted sorted by name: adding b, then a, sends a, then
// b. url_ is stored for the callers' log lines.
bool SynHttpText::post(Http::HttpResponse* response) {
  url_ = serverUrl(path_);
  Http::HttpRequest request("POST", url_);
  for (const auto& [name, value] : fields_)
    request.formFields.emplace_back(text::utf16ToUtf8(name), text::utf16ToUtf8(value));
  return client_.execute(&request, response);
}

bool SynHttpText::GetHttpText(std::string& reply) {
  const qlog::Stopwatch took;
  Http::HttpResponse response;
  // On failure the caller's reply keeps whatever it held before.
  if (!post(&response)) {
    QLOG_ERROR("getphptext %_ error:%_", qlog::redact(url_), client_.getError());
    return false;
  }
  reply = std::move(response.body);
  QLOG_INFO("getphptext %_ takes time:%_", qlog::redact(url_), took.elapsedMs());
  return true;
}

bool SynHttpText::LinkHttp() {
  const qlog::Stopwatch took;
  if (!post(nullptr)) {
    QLOG_ERROR("linkhttp %_ error:%_", qlog::redact(url_), client_.getError());
    return false;
  }
  QLOG_INFO("linkhttp %_ takes time:%_", qlog::redact(url_), took.elapsedMs());
  return true;
}

std::u16string SynHttpText::GetLastError() const { return text::utf8ToUtf16(client_.getError()); }

SynHttpFile::SynHttpFile(std::u16string serverPath, std::u16string localFile, uint64_t maxBytes)
    : serverPath_(std::move(serverPath)), localFile_(std::move(localFile)), maxBytes_(maxBytes) {}

bool SynHttpFile::DownloadHttpFile() {
  const qlog::Stopwatch took;
  const std::string url = serverUrl(serverPath_);
  QLOG_INFO("DownloadHttpFile url:%_.", qlog::redact(url));
  Http::HttpRequest request("get", url);
  request.transferFile = true;
  request.filePath = localFile_;
  request.maxFileBytes = maxBytes_;
  Http::HttpClient client;
  if (!client.execute(&request, nullptr)) {
    QLOG_ERROR("DownloadHttpFile %_ error:%_", qlog::redact(url), client.getError());
    return false;
  }
  QLOG_INFO("DownloadHttpFile %_ takes time:%_", qlog::redact(url), took.elapsedMs());
  return true;
}
