#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "core/main_context.h"
#include "log/log.h"
#include "proxy/proxy_settings.h"
#include "text/utf.h"

namespace Http {
namespace {

constexpr int kMaxRedirects = 2;
constexpr long kPostBufferSize = 512000;
constexpr int kRefusedForType = 10000;
constexpr const char* kDownloadFailed = "download failed";

std::mutex gConfigLock;
std::function<OaSession()> gSessionSource;
std::string gExtraCaFile;

struct Origin {
  std::string scheme, host, port;
};

bool parseOrigin(const std::string& url, Origin& out) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  auto part = [&](CURLUPart which, std::string& into, unsigned flags) {
    char* value = nullptr;
    if (ok && curl_url_get(u, which, &value, flags) == CURLUE_OK) {
      into = value;
    } else {
      ok = false;
    }
    curl_free(value);
  };
  part(CURLUPART_SCHEME, out.scheme, 0);
  part(CURLUPART_HOST, out.host, 0);
  part(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT);
  curl_url_cleanup(u);
  for (auto* s : {&out.scheme, &out.host})
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ok;
}

bool isRedirectStatus(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// A 307 or 308 repeats the form: only towards the same origin, or the same
// host upgraded from http to https. Anything else would hand the form (a
// password, say) to another server or to the clear.
bool mayRepost(const std::string& from, const std::string& to) {
  Origin a, b;
  if (!parseOrigin(from, a) || !parseOrigin(to, b) || a.host != b.host) return false;
  if (a.scheme == b.scheme) return a.port == b.port;
  return a.scheme == "http" && b.scheme == "https";
}

bool equalsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

std::string cookieHeader(const std::vector<std::pair<std::string, std::string>>& cookies) {
  std::string out;
  for (const auto& [name, value] : cookies) {
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The options every call shares, in the order the two methods set them.
void setCommonOptions(CURL* h, const HttpRequest& request, curl_slist* headers) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_WHATEVER);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeout));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, see followRedirects
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 120L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 60L);
  ProxySettings::instance().applyToCurl(h);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  std::lock_guard<std::mutex> lock(gConfigLock);
  if (!gExtraCaFile.empty()) {
    // The bundle becomes the extra file; the system's certificates stay trusted through their folder.
    curl_easy_setopt(h, CURLOPT_CAINFO, gExtraCaFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
}

std::string fileName(const std::u16string& path) {
  std::u16string p = path;
  if (!p.empty() && p.back() == u'\\') p.pop_back();
  const size_t at = p.find_last_of(u"\\/");
  return text::utf16ToUtf8(at == std::u16string::npos ? p : p.substr(at + 1));
}

std::string temporarySibling(const std::string& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(rng()));
  return target + suffix;
}

}  // namespace

void setOaSessionSource(std::function<OaSession()> source) {
  std::lock_guard<std::mutex> lock(gConfigLock);
  gSessionSource = std::move(source);
}

OaSession currentOaSession() {
  std::function<OaSession()> source;
  {
    std::lock_guard<std::mutex> lock(gConfigLock);
    source = gSessionSource;
  }
  if (source) return source();
  module::MainContext* context = module::getMainContext();
  return {context->getServerAddress(false), context->getSessionId()};
}

void setExtraCaFile(std::string path) {
  std::lock_guard<std::mutex> lock(gConfigLock);
  gExtraCaFile = std::move(path);
}

bool sameOrigin(const std::string& a, const std::string& b) {
  Origin x, y;
  return parseOrigin(a, x) && parseOrigin(b, y) && x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

std::string urlEncode(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

bool staysOnHost(const std::string& from, const std::string& to) {
  Origin a, b;
  return parseOrigin(from, a) && parseOrigin(to, b) && a.host == b.host && !(a.scheme == "https" && b.scheme == "http");
}

int progressPercent(int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal, int64_t uploaded) {
  int percent = 0;
  if (uploadTotal != 0) percent = static_cast<int>(uploaded * 100 / uploadTotal);
  if (downloadTotal != 0) percent = static_cast<int>(downloaded * 100 / downloadTotal);
  return percent;
}

// ---- HttpRequest --------------------------------------------------------------

HttpRequest::HttpRequest(const std::string& method, const std::string& url) { setMethod(method, url); }

void HttpRequest::setMethod(const std::string& m, const std::string& u) {
  if (equalsNoCase(m, "GET")) {
    method = "GET";
  } else if (equalsNoCase(m, "POST")) {
    method = "POST";
  } else {
    return;
  }
  if (u.size() > 8) url = u;
}

// ---- the stream record and the callbacks -----------------------------------

struct HttpClient::Stream {
  std::FILE* file = nullptr;
  std::atomic<bool> stop{false};
  bool writeFailed = false;
};

namespace {

struct WriteTarget {
  CURL* handle;
  HttpResponse* response;
  HttpClient::Stream* stream;
};

struct ProgressTarget {
  IProgressDelegate* delegate;
  int last = 0;  // reports never go back, e.g. when a POST's small reply starts after its upload
};

// The body of a redirect is not the answer: it never reaches the response or the file.
bool inRedirect(CURL* h) {
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return isRedirectStatus(code);
}

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<WriteTarget*>(user);
  const size_t bytes = size * count;
  if (inRedirect(target->handle)) return bytes;
  if (target->response) target->response->body.append(data, bytes);
  return bytes;
}

size_t writeFile(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<WriteTarget*>(user);
  HttpClient::Stream* stream = target->stream;
  if (!stream || !stream->file || stream->stop) return 0;
  const size_t bytes = size * count;
  if (inRedirect(target->handle)) return bytes;
  if (std::fwrite(data, 1, bytes, stream->file) != bytes) {
    stream->writeFailed = true;
    return 0;  // a full disk fails the transfer
  }
  return bytes;
}

size_t readFile(char* buffer, size_t size, size_t count, void* user) {
  auto* stream = static_cast<HttpClient::Stream*>(user);
  if (!stream || !stream->file || stream->stop) return CURL_READFUNC_ABORT;
  const size_t n = std::fread(buffer, 1, size * count, stream->file);
  if (n == 0 && std::ferror(stream->file)) return CURL_READFUNC_ABORT;
  return n;
}

int seekFile(void* user, curl_off_t offset, int origin) {
  auto* stream = static_cast<HttpClient::Stream*>(user);
  if (!stream || !stream->file) return CURL_SEEKFUNC_FAIL;
  return fseeko(stream->file, offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

int reportProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* target = static_cast<ProgressTarget*>(user);
  IProgressDelegate* delegate = target ? target->delegate : nullptr;
  if (!delegate || delegate->stop) return 169;  // any non-zero value aborts
  try {
    target->last = std::max(target->last, progressPercent(dlTotal, dlNow, ulTotal, ulNow));
    delegate->progress(target->last);
  } catch (...) {
    QLOG_ERROR("progress callback exception.");
  }
  return delegate->stop ? 169 : 0;
}

// The body writer and, with a delegate, the progress reports.
void setReplyCallbacks(CURL* h, WriteTarget& target, ProgressTarget& progress) {
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &target);
  if (!progress.delegate) return;
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, reportProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

// A new easy handle; null with the error text set when libcurl cannot make one.
CURL* newHandle(std::string& error, std::string_view logFormat) {
  CURL* h = curl_easy_init();
  if (!h) {
    error = curl_easy_strerror(CURLE_FAILED_INIT);
    QLOG_ERROR(logFormat, error);
  }
  return h;
}

// Runs the transfer and follows at most kMaxRedirects redirects by hand. The
// caller's cookies travel only to the origin of the request's own URL.
// Returns a libcurl code, or -1 with `error` set for a refused re-post.
int followRedirects(CURL* h, const HttpRequest& request, bool post, std::string& error) {
  const std::string cookie = cookieHeader(request.cookies);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout);
  std::string current = request.url;
  for (int hops = 0;; ++hops) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) return rc;
    long code = 0;
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!isRedirectStatus(code) || !location || !*location) return CURLE_OK;
    if (hops == kMaxRedirects) return CURLE_TOO_MANY_REDIRECTS;
    const std::string next = location;
    Origin target;
    if (!parseOrigin(next, target) || (target.scheme != "http" && target.scheme != "https"))
      return CURLE_UNSUPPORTED_PROTOCOL;
    if (post && (code == 307 || code == 308)) {
      if (!mayRepost(current, next)) {
        error = "redirect refused";
        QLOG_ERROR("redirect refused %_ -> %_.", qlog::redact(current), qlog::redact(next));
        return -1;
      }
    } else if (post) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);  // 301, 302 and 303 turn a POST into a GET without body
      post = false;
    }
    curl_easy_setopt(h, CURLOPT_URL, next.c_str());
    const bool keepCookie = !cookie.empty() && sameOrigin(next, request.url);
    curl_easy_setopt(h, CURLOPT_COOKIE, keepCookie ? cookie.c_str() : nullptr);
    current = next;
  }
}

void copyFinalUrl(CURL* h, const HttpRequest& request, HttpResponse* response) {
  if (!request.wantFinalUrl || !response || response->code != 200) return;
  char* url = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) response->finalUrl = url;
}

}  // namespace

// ---- HttpClient -----------------------------------------------------------------

HttpClient::HttpClient() { initCurlOnce(); }

HttpClient::~HttpClient() = default;

std::string HttpClient::getError() const { return error_; }

void HttpClient::stopStream() {
  std::lock_guard<std::mutex> lock(streamLock_);
  if (stream_) stream_->stop = true;
}

bool HttpClient::execute(HttpRequest* request, HttpResponse* response) {
  try {
    if (!request) {
      error_ = "request empty";
      QLOG_ERROR("request empty.");
      return false;
    }
    const OaSession session = currentOaSession();
    if (!session.serverAddress.empty() && !session.sessionId.empty() &&
        sameOrigin(request->url, session.serverAddress))
      request->cookies.emplace_back("PHPSESSID", session.sessionId);
    int result = 0;
    if (equalsNoCase(request->method, "GET")) {
      result = httpGet(*request, response);
    } else if (equalsNoCase(request->method, "POST")) {
      result = httpPost(*request, response);
    }
    if (result != 0) {
      QLOG_ERROR("execute error:%_.", result);
      return false;
    }
    if (!response || response->code == 200 || response->code == 0) return true;
    QLOG_ERROR("execute2 error:%_.", qlog::redact(request->url));
    return false;
  } catch (...) {
    QLOG_ERROR("execute3 error:%_.", errno);
    return false;
  }
}

int HttpClient::httpGet(HttpRequest& request, HttpResponse* response) {
  CURL* h = newHandle(error_, "curl_easy_init fail %_.");
  if (!h) return 2;
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  setCommonOptions(h, request, headers);
  QLOG_INFO("get url %_.", qlog::redact(request.url));
  const std::string cookie = cookieHeader(request.cookies);
  if (!cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());

  WriteTarget target{h, response, nullptr};
  ProgressTarget progress{delegate_};
  setReplyCallbacks(h, target, progress);

  Stream stream;
  const std::string finalPath = text::utf16ToUtf8(request.filePath);
  const std::string partPath = temporarySibling(finalPath);
  if (request.transferFile) {
    stream.file = std::fopen(partPath.c_str(), "wbx");
    if (!stream.file) {
      error_ = "open file[" + finalPath + "],error:" + std::to_string(errno);
      QLOG_ERROR("%_", error_);
      curl_easy_cleanup(h);
      curl_slist_free_all(headers);
      return -1;
    }
    target.stream = &stream;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeFile);
    std::lock_guard<std::mutex> lock(streamLock_);
    stream_ = &stream;
  }
  std::string ownError;
  int result = followRedirects(h, request, false, ownError);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (result > 0) {
    error_ = curl_easy_strerror(static_cast<CURLcode>(result));
    QLOG_ERROR("curl_easy_perform() failed:%_.", error_);
  } else if (result < 0) {
    error_ = ownError;
  } else if (response) {
    response->code = static_cast<int>(code);
    copyFinalUrl(h, request, response);
  }

  if (request.transferFile) {
    {
      std::lock_guard<std::mutex> lock(streamLock_);
      stream_ = nullptr;
    }
    const bool closed = std::fclose(stream.file) == 0;
    stream.file = nullptr;
    char* type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    const std::string contentType = type ? type : "";
    bool keep = false;
    if (result == 0 && contentType.find("application") == std::string::npos) {
      if (response) response->code = kRefusedForType;
      error_ = kDownloadFailed;
      QLOG_ERROR("download type except %_.", contentType);
      result = -1;
    } else if (result == 0 && code != 200) {
      // An error page is not the file, whatever its content type says.
      error_ = kDownloadFailed;
      QLOG_ERROR("download status except %_.", code);
      result = -1;
    } else if (result == 0 && !closed) {
      error_ = curl_easy_strerror(CURLE_WRITE_ERROR);
      QLOG_ERROR("download close failed:%_.", finalPath);
      result = CURLE_WRITE_ERROR;
    } else if (result == 0) {
      std::error_code ec;
      std::filesystem::rename(partPath, finalPath, ec);
      keep = !ec;
      if (ec) {
        error_ = "rename file[" + finalPath + "],error:" + std::to_string(ec.value());
        QLOG_ERROR("%_", error_);
        result = -1;
      }
    }
    if (!keep) {
      std::error_code ec;
      std::filesystem::remove(partPath, ec);
    }
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  return result;
}

int HttpClient::httpPost(HttpRequest& request, HttpResponse* response) {
  CURL* h = newHandle(error_, "curl_easy_init error:%_.");
  if (!h) return 2;
  curl_mime* form = curl_mime_init(h);
  for (const auto& [name, value] : request.formFields) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");

  Stream stream;
  auto cleanup = [&] {
    {
      std::lock_guard<std::mutex> lock(streamLock_);
      stream_ = nullptr;
    }
    if (stream.file) std::fclose(stream.file);
    curl_easy_cleanup(h);
    curl_mime_free(form);
    curl_slist_free_all(headers);
  };
  if (request.transferFile) {
    const std::string path = text::utf16ToUtf8(request.filePath);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_filename(part, fileName(request.filePath).c_str());
    stream.file = std::fopen(path.c_str(), "rb");
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!stream.file || ec) {
      error_ = "open file[" + path + "],error:" + std::to_string(errno);
      QLOG_ERROR("%_", error_);
      cleanup();
      return -1;
    }
    curl_mime_type(part, "application/octet-stream");
    curl_mime_data_cb(part, static_cast<curl_off_t>(size), readFile, seekFile, nullptr, &stream);
    std::lock_guard<std::mutex> lock(streamLock_);
    stream_ = &stream;
  }

  char errorBuffer[CURL_ERROR_SIZE] = {};
  setCommonOptions(h, request, headers);
  QLOG_INFO("post url %_.", qlog::redact(request.url));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kPostBufferSize);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kPostBufferSize);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  const std::string cookie = cookieHeader(request.cookies);
  if (!cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());
  WriteTarget target{h, response, nullptr};
  ProgressTarget progress{delegate_};
  setReplyCallbacks(h, target, progress);

  std::string ownError;
  const int result = followRedirects(h, request, true, ownError);
  if (result > 0) {
    error_ = curl_easy_strerror(static_cast<CURLcode>(result));
    QLOG_ERROR("curl_easy_perform() failed:%_,%_.", error_, errorBuffer);
  } else if (result < 0) {
    error_ = ownError;
  } else if (response) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    response->code = static_cast<int>(code);
    copyFinalUrl(h, request, response);
  }
  cleanup();
  return result;
}

}  // namespace Http
