/*
 * Runs blocking HTTP GET and form POST calls over libcurl, with replies kept in memory, downloads
 * written to a file or a file sent as a form part. execute adds the session cookie for the OA
 * server, picks the method, and turns the result into an error text, a failure kind and a status.
 * Both methods set up a fresh handle and hand it to followRedirects, which walks the redirects by
 * hand so that forms and cookies do not reach a foreign server. Other threads can interfere in two
 * ways: closeAll ends all transfers, stopStream the running file transfer of one client.
 */
#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/main_context.h"
#include "log/log.h"
#include "platform/file/replace_file.h"
#include "proxy/proxy_settings.h"
#include "text/utf.h"

namespace Http {
namespace {

// Two redirects mean up to three requests; the answer to the third must be final.
constexpr int kMaxRedirects = 2;
constexpr long kPostBufferSize = 512000;
// Stored as the response code when a download has the wrong content type. It lies outside the HTTP
// status range, so it cannot be mistaken for a server's answer.
constexpr int kRefusedForType = 10000;
constexpr const char* kDownloadFailed = "download failed";
constexpr const char* kReplyTooLarge = "reply too large";
constexpr const char* kFileTooLarge = "file too large";
constexpr const char* kClosing = "the program is ending";

// Set by closeAll and read by transfers on other threads, hence atomic. It refuses new calls in
// execute and aborts running ones in reportProgress.
std::atomic<bool> gClosing{false};
constexpr const char* kDiskFull = "too little free disk space";

// C handles live in owners, so an early return or a throw frees them too.
struct CurlCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* form) const { curl_mime_free(form); }
};
// unique_ptr skips its deleter for a null pointer, so a failed fopen never leads to fclose on
// null.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;
using MimeForm = std::unique_ptr<curl_mime, MimeFree>;
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

// Guards the session source and the extra CA path below, which may be set while transfers start on
// other threads.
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
  // The port is compared only when the scheme stays the same, because an upgrade normally changes
  // it, from 80 to 443. A step from https down to http on the same host is refused.
  Origin a, b;
  if (!parseOrigin(from, a) || !parseOrigin(to, b) || a.host != b.host) return false;
  if (a.scheme == b.scheme) return a.port == b.port;
  return a.scheme == "http" && b.scheme == "https";
}

// Both texts must end together: "GE" against "GET" stops at index 2 with a letter left over and
// gives false.
bool equalsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

// The pairs a/1 and b/2 become "a=1; b=2". Names and values go in as they are, without escaping.
// An empty list gives "", and the callers then set no cookie.
std::string cookieHeader(const std::vector<std::pair<std::string, std::string>>& cookies) {
  std::string out;
  for (const auto& [name, value] : cookies) {
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

// libcurl's global set-up must come before its other use and should not run twice at once, so the
// HttpClient constructor goes through this flag.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The options every call shares, in the order the two methods set them.
void setCommonOptions(CURL* h, const HttpRequest& request, curl_slist* headers) {
  // libcurl copies the URL but not the header list, so `headers` must live until the transfer is
  // over; both callers keep it in a local owner.
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_WHATEVER);
  // Other schemes that libcurl knows, such as file, are refused by this list.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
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
  // Taken only now, so the proxy code above runs outside the lock. libcurl copies the path, and
  // the lock can go when this function returns.
  std::lock_guard<std::mutex> lock(gConfigLock);
  if (!gExtraCaFile.empty()) {
    // The bundle becomes the extra file; the system's certificates stay trusted through their folder.
    curl_easy_setopt(h, CURLOPT_CAINFO, gExtraCaFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
}

// Gives the name sent with an uploaded file, without the local folders: "C:\docs\a.txt" and
// "/docs/a.txt" both become "a.txt". One trailing backslash is dropped first; a trailing slash is
// not and leaves an empty name.
std::string fileName(const std::u16string& path) {
  std::u16string p = path;
  if (!p.empty() && p.back() == u'\\') p.pop_back();
  const size_t at = p.find_last_of(u"\\/");
  return text::utf16ToUtf8(at == std::u16string::npos ? p : p.substr(at + 1));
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
    // The source is copied and then called outside the lock, so it may itself use the setters
    // above without a deadlock.
    source = gSessionSource;
  }
  if (source) return source();
  module::MainContext* context = module::getMainContext();
  return {context->getServerAddress(false), context->getSessionId()};
}

// Does not wait: running transfers end when libcurl next calls reportProgress.
void closeAll() { gClosing = true; }

void setExtraCaFile(std::string path) {
  std::lock_guard<std::mutex> lock(gConfigLock);
  gExtraCaFile = std::move(path);
}

// An address that cannot be parsed matches nothing, not even itself, so a doubtful URL gets no
// cookie.
bool sameOrigin(const std::string& a, const std::string& b) {
  Origin x, y;
  return parseOrigin(a, x) && parseOrigin(b, y) && x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

// Looser than sameOrigin: the port may change and http may become https, but https must not fall
// back to http.
bool staysOnHost(const std::string& from, const std::string& to) {
  Origin a, b;
  return parseOrigin(from, a) && parseOrigin(to, b) && a.host == b.host && !(a.scheme == "https" && b.scheme == "http");
}

// A total of 0 means that the size is not known and leaves that direction out. Download wins over
// upload: with 100 of 100 bytes sent and 10 of 40 received the result is 25, not 100.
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

// The open file of a file transfer: a download goes into a replacement of the
// target, committed only when the transfer succeeded; an upload reads a file.
struct HttpClient::Stream {
  std::unique_ptr<platform::FileReplacer> download;
  FileHandle upload;
  // stopStream sets this from another thread while the read and write callbacks test it, so it is
  // atomic.
  std::atomic<bool> stop{false};
};

// What a transfer came to. The text of a failure is in the client's error.
struct HttpClient::Outcome {
  // CurlFailed keeps its code, which execute turns into a failure kind. Refused marks a stop
  // decided here, with the error text already set or handed back; its failure kind stays Other.
  enum class Kind { Done, CurlFailed, Refused };
  Kind kind = Kind::Done;
  CURLcode curl = CURLE_OK;  // of CurlFailed

  static Outcome done() { return {}; }
  static Outcome curlFailed(CURLcode code) { return {Kind::CurlFailed, code}; }
  static Outcome refused() { return {Kind::Refused, CURLE_OK}; }
  [[nodiscard]] bool ok() const { return kind == Kind::Done; }
};

namespace {

struct WriteTarget {
  CURL* handle;
  HttpResponse* response;
  HttpClient::Stream* stream;
  size_t replyLimit;
  bool tooLarge = false;
};

struct ProgressTarget {
  IProgressDelegate* delegate;
  int last = 0;  // reports never go back, e.g. when a POST's small reply starts after its upload
};

// The body of a redirect is not the answer: it never reaches the response or the file.
bool inRedirect(CURL* h) {
  // Usable inside the body callbacks because the status line arrives before the first body byte.
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return isRedirectStatus(code);
}

// libcurl takes any return value other than the number of bytes offered as a write error. Skipped
// data must therefore still be reported as taken.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<WriteTarget*>(user);
  const size_t bytes = size * count;
  if (inRedirect(target->handle)) return bytes;
  if (!target->response) return bytes;
  // A reply held in memory has a ceiling, so a server cannot make the client take all of it.
  if (bytes > target->replyLimit - std::min(target->replyLimit, target->response->body.size())) {
    // The test above compares with the room that is left and so cannot overflow: at a limit of 100
    // with 90 held, 10 more bytes fit and 11 do not. The flag lets curlFailure name the real
    // reason instead of a write error.
    target->tooLarge = true;
    return 0;
  }
  target->response->body.append(data, bytes);
  return bytes;
}

size_t writeFile(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<WriteTarget*>(user);
  HttpClient::Stream* stream = target->stream;
  // Returning 0 ends the transfer, which is how stopStream takes effect on a download: at the next
  // chunk, not at once.
  if (!stream || !stream->download || stream->stop) return 0;
  const size_t bytes = size * count;
  if (inRedirect(target->handle)) return bytes;
  return stream->download->write(data, bytes) ? bytes : 0;  // a full disk fails the transfer
}

size_t readFile(char* buffer, size_t size, size_t count, void* user) {
  auto* stream = static_cast<HttpClient::Stream*>(user);
  if (!stream || !stream->upload || stream->stop) return CURL_READFUNC_ABORT;
  const size_t n = std::fread(buffer, 1, size * count, stream->upload.get());
  // To libcurl a plain 0 means the end of the file, so a read error has to be told apart and
  // aborts the upload.
  if (n == 0 && std::ferror(stream->upload.get())) return CURL_READFUNC_ABORT;
  return n;
}

// Lets libcurl rewind the file when the form has to be sent again, for instance after a 307.
int seekFile(void* user, curl_off_t offset, int origin) {
  auto* stream = static_cast<HttpClient::Stream*>(user);
  if (!stream || !stream->upload) return CURL_SEEKFUNC_FAIL;
  return fseeko(stream->upload.get(), offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

int reportProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  if (gClosing) return 169;  // any non-zero value aborts
  auto* target = static_cast<ProgressTarget*>(user);
  IProgressDelegate* delegate = target ? target->delegate : nullptr;
  if (!target) return 169;
  if (!delegate) return 0;  // reported to no one; only the end of the program stops it
  if (delegate->stop) return 169;
  // An exception must not travel through libcurl's C frames, so it ends here and the transfer goes
  // on.
  try {
    // The maximum hides steps backwards: after an upload at 100 a reply that starts at 0 is still
    // reported as 100.
    target->last = std::max(target->last, progressPercent(dlTotal, dlNow, ulTotal, ulNow));
    delegate->progress(target->last);
  } catch (...) {
    QLOG_ERROR("progress callback exception.");
  }
  // Asked a second time because the delegate may have set `stop` during its own progress call.
  return delegate->stop ? 169 : 0;
}

// The body writer and the progress reports (also without a delegate: the end
// of the program stops a transfer there).
void setReplyCallbacks(CURL* h, WriteTarget& target, ProgressTarget& progress) {
  // libcurl keeps bare pointers to both targets, so they must outlive the transfer; the callers
  // hold them as locals around followRedirects.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &target);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, reportProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
  // Without this libcurl never calls reportProgress, and neither a delegate nor closeAll could
  // stop a transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

// A new easy handle; null with the error text set when libcurl cannot make one.
CurlHandle newHandle(std::string& error, std::string_view logFormat) {
  CurlHandle h(curl_easy_init());
  if (!h) {
    error = curl_easy_strerror(CURLE_FAILED_INIT);
    QLOG_ERROR(logFormat, error);
  }
  return h;
}

// A header name without a value removes the header, so libcurl does not announce a large form and
// wait for the server's 100 answer.
HeaderList noExpectHeader() { return HeaderList(curl_slist_append(nullptr, "Expect:")); }

// Runs the transfer and follows at most kMaxRedirects redirects by hand. The
// caller's cookies travel only to the origin of the request's own URL.
// A refused re-post answers Refused with `error` set.
HttpClient::Outcome followRedirects(CURL* h, const HttpRequest& request, bool post, std::string& error) {
  using Outcome = HttpClient::Outcome;
  const std::string cookie = cookieHeader(request.cookies);
  // One deadline covers all hops: with a timeout of 30 seconds and a first hop of 12, the next one
  // has 18 left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout);
  std::string current = request.url;
  for (int hops = 0;; ++hops) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // libcurl reads 0 as no limit at all, so a time that has run out is passed as 1 ms. A request
    // timeout of 0 therefore fails almost at once instead of waiting forever.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) return Outcome::curlFailed(rc);
    long code = 0;
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    // A redirect status without a target is taken as the final answer; execute then judges its
    // code.
    if (!isRedirectStatus(code) || !location || !*location) return Outcome::done();
    if (hops == kMaxRedirects) return Outcome::curlFailed(CURLE_TOO_MANY_REDIRECTS);
    // The text belongs to the handle and would not survive the next transfer, so it is copied.
    // libcurl has already made a relative target absolute.
    const std::string next = location;
    Origin target;
    if (!parseOrigin(next, target) || (target.scheme != "http" && target.scheme != "https"))
      return Outcome::curlFailed(CURLE_UNSUPPORTED_PROTOCOL);
    if (post && (code == 307 || code == 308)) {
      // Compared with the previous hop, so each step of a chain must be allowed by itself.
      if (!mayRepost(current, next)) {
        error = "redirect refused";
        QLOG_ERROR("redirect refused %_ -> %_.", qlog::redact(current), qlog::redact(next));
        return Outcome::refused();
      }
    } else if (post) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);  // 301, 302 and 303 turn a POST into a GET without body
      // The form is gone from here on, so a later 307 or 308 has nothing to repeat and needs no
      // mayRepost.
      post = false;
    }
    curl_easy_setopt(h, CURLOPT_URL, next.c_str());
    // Measured against the first URL and not the previous hop: on a way from host a to b and back
    // to a, the cookie is withheld at b and sent again at a. A null value takes the cookie off the
    // handle.
    const bool keepCookie = !cookie.empty() && sameOrigin(next, request.url);
    curl_easy_setopt(h, CURLOPT_COOKIE, keepCookie ? cookie.c_str() : nullptr);
    current = next;
  }
}

void copyFinalUrl(CURL* h, const HttpRequest& request, HttpResponse* response) {
  // Relies on response->code, so the callers store the status first.
  if (!request.wantFinalUrl || !response || response->code != 200) return;
  char* url = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) response->finalUrl = url;
}

}  // namespace

// ---- HttpClient -----------------------------------------------------------------

// Makes the running transfer's stream reachable by stopStream() for as long as it lives.
class HttpClient::StreamRegistration {
 public:
  StreamRegistration(HttpClient& client, Stream& stream) : client_(client) {
    std::lock_guard<std::mutex> lock(client_.streamLock_);
    client_.stream_ = &stream;
  }
  ~StreamRegistration() {
    // Uses the lock of stopStream, so that call either finds a living stream or none. The
    // registration must be declared after its stream, to be destroyed before it.
    std::lock_guard<std::mutex> lock(client_.streamLock_);
    client_.stream_ = nullptr;
  }
  StreamRegistration(const StreamRegistration&) = delete;
  StreamRegistration& operator=(const StreamRegistration&) = delete;

 private:
  HttpClient& client_;
};

HttpClient::HttpClient() { initCurlOnce(); }

HttpClient::~HttpClient() = default;

std::string HttpClient::getError() const { return error_; }

// Reaches file transfers only, since others register no stream. Without one the call does nothing,
// and the request is not remembered for the next transfer.
void HttpClient::stopStream() {
  std::lock_guard<std::mutex> lock(streamLock_);
  if (stream_) stream_->stop = true;
}

namespace {

Failure failureOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::NameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return Failure::Refused;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::TimedOut;
    case CURLE_HTTP_RETURNED_ERROR:  // a POST answered with an error status
      return Failure::ServerError;
    default:
      return Failure::Other;
  }
}

}  // namespace

bool HttpClient::execute(HttpRequest* request, HttpResponse* response) {
  // Starts at Other, so each early return below leaves a failure behind without setting one.
  failure_ = Failure::Other;
  status_ = 0;
  try {
    if (!request) {
      error_ = "request empty";
      QLOG_ERROR("request empty.");
      return false;
    }
    if (gClosing) {
      error_ = kClosing;
      return false;
    }
    const OaSession session = currentOaSession();
    // The session id goes only to the OA server's own origin. It is added to the caller's request,
    // where cookieHeader picks it up together with the other cookies.
    if (!session.serverAddress.empty() && !session.sessionId.empty() &&
        sameOrigin(request->url, session.serverAddress))
      request->cookies.emplace_back("PHPSESSID", session.sessionId);
    Outcome outcome;
    if (equalsNoCase(request->method, "GET")) {
      outcome = httpGet(*request, response);
    } else if (equalsNoCase(request->method, "POST")) {
      outcome = httpPost(*request, response);
    }
    // Stored before the outcome is judged, so a refused download still shows its status.
    if (response && response->code > 0) status_ = response->code;
    if (!outcome.ok()) {
      if (outcome.kind == Outcome::Kind::CurlFailed) failure_ = failureOf(outcome.curl);
      QLOG_ERROR("execute error:%_.", outcome.kind == Outcome::Kind::CurlFailed ? std::to_string(outcome.curl) : error_);
      return false;
    }
    // The status is judged through `response`: callers who pass null for a reply in memory learn
    // only that the transfer ended.
    if (!response || response->code == 200 || response->code == 0) {
      failure_ = Failure::None;
      return true;
    }
    failure_ = Failure::ServerError;
    QLOG_ERROR("execute2 error:%_.", qlog::redact(request->url));
    return false;
  } catch (const std::exception& e) {
    error_ = e.what();
    QLOG_ERROR("execute3 error:%_.", error_);
    return false;
  }
}

// When the reply limit was hit libcurl reports just a write error, so the flag replaces the text
// and makes the outcome Refused.
HttpClient::Outcome HttpClient::curlFailure(int curlCode, bool tooLarge, const char* detail) {
  const auto code = static_cast<CURLcode>(curlCode);
  error_ = tooLarge ? kReplyTooLarge : curl_easy_strerror(code);
  QLOG_ERROR("curl_easy_perform() failed:%_%_.", error_, detail && *detail ? std::string(",") + detail : "");
  return tooLarge ? Outcome::refused() : Outcome::curlFailed(code);
}

HttpClient::Outcome HttpClient::httpGet(HttpRequest& request, HttpResponse* response) {
  CurlHandle handle = newHandle(error_, "curl_easy_init fail %_.");
  if (!handle) return Outcome::curlFailed(CURLE_FAILED_INIT);
  CURL* h = handle.get();
  const HeaderList headers = noExpectHeader();
  setCommonOptions(h, request, headers.get());
  QLOG_INFO("get url %_.", qlog::redact(request.url));
  const std::string cookie = cookieHeader(request.cookies);
  if (!cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());

  WriteTarget target{h, response, nullptr, replyLimit_};
  ProgressTarget progress{delegate_};
  setReplyCallbacks(h, target, progress);

  Stream stream;
  const std::string finalPath = text::utf16ToUtf8(request.filePath);
  std::optional<StreamRegistration> registration;
  if (request.transferFile) {
    // The data goes into a replacement beside the real target; the returns before commit leave the
    // target as it was.
    stream.download = std::make_unique<platform::FileReplacer>(finalPath, platform::creationMode());
    stream.download->limit(request.maxFileBytes, request.keepFreeBytes);
    if (!stream.download->ok()) {
      error_ = "open file[" + finalPath + "],error:" + stream.download->error();
      QLOG_ERROR("%_", error_);
      return Outcome::refused();
    }
    target.stream = &stream;
    // Takes the place of writeBody, so a downloaded file does not fill response->body as well.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeFile);
    registration.emplace(*this, stream);
  }
  std::string ownError;
  Outcome outcome = followRedirects(h, request, false, ownError);
  // The transfer is over, so a stopStream from here on no longer reaches this stream.
  registration.reset();
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // A size or disk limit also ends in a libcurl write error. This must be asked before the general
  // branch below, or the caller would not learn which limit it was.
  if (outcome.kind == Outcome::Kind::CurlFailed && stream.download &&
      stream.download->stoppedBy() != platform::FileReplacer::Limit::None) {
    error_ = stream.download->stoppedBy() == platform::FileReplacer::Limit::TooLarge ? kFileTooLarge : kDiskFull;
    QLOG_ERROR("download stopped:%_.", stream.download->error());
    return Outcome::refused();
  }
  if (outcome.kind == Outcome::Kind::CurlFailed) return curlFailure(outcome.curl, target.tooLarge, nullptr);
  if (!outcome.ok()) {
    error_ = ownError;
    return outcome;
  }
  if (response) {
    // Set before the checks of the file, so the caller can see a 404 even though the download is
    // refused.
    response->code = static_cast<int>(code);
    copyFinalUrl(h, request, response);
  }
  if (!request.transferFile) return outcome;

  char* type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
  const std::string contentType = type ? type : "";
  // A missing type counts as refused too. This comes before the status test, so a 404 page sent as
  // text/html reports kRefusedForType, while one sent as application/json keeps 404.
  if (contentType.find("application") == std::string::npos) {
    if (response) response->code = kRefusedForType;
    error_ = kDownloadFailed;
    QLOG_ERROR("download type except %_.", contentType);
    return Outcome::refused();
  }
  if (code != 200) {
    // An error page is not the file, whatever its content type says.
    error_ = kDownloadFailed;
    QLOG_ERROR("download status except %_.", code);
    return Outcome::refused();
  }
  // The last step, after type and status have passed: only now does the target change.
  if (!stream.download->commit()) {
    error_ = curl_easy_strerror(CURLE_WRITE_ERROR);
    QLOG_ERROR("download keep failed:%_.", stream.download->error());
    return Outcome::curlFailed(CURLE_WRITE_ERROR);
  }
  return outcome;
}

HttpClient::Outcome HttpClient::httpPost(HttpRequest& request, HttpResponse* response) {
  CurlHandle handle = newHandle(error_, "curl_easy_init error:%_.");
  if (!handle) return Outcome::curlFailed(CURLE_FAILED_INIT);
  CURL* h = handle.get();
  const MimeForm form(curl_mime_init(h));
  for (const auto& [name, value] : request.formFields) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, name.c_str());
    // Passed with its length, so a value may contain zero bytes.
    curl_mime_data(part, value.data(), value.size());
  }
  const HeaderList headers = noExpectHeader();

  Stream stream;
  std::optional<StreamRegistration> registration;
  if (request.transferFile) {
    const std::string path = text::utf16ToUtf8(request.filePath);
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_filename(part, fileName(request.filePath).c_str());
    stream.upload.reset(std::fopen(path.c_str(), "rb"));
    // Saved at once, because the size query that follows may change errno.
    const int openError = errno;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!stream.upload || ec) {
      error_ = "open file[" + path + "],error:" + std::to_string(stream.upload ? ec.value() : openError);
      QLOG_ERROR("%_", error_);
      return Outcome::refused();
    }
    curl_mime_type(part, "application/octet-stream");
    // The size tells libcurl how much will come, and readFile delivers it piece by piece. No free
    // function is given because the stream's owner closes the file.
    curl_mime_data_cb(part, static_cast<curl_off_t>(size), readFile, seekFile, nullptr, &stream);
    registration.emplace(*this, stream);
  }

  // Starts empty, so curlFailure logs no detail when libcurl writes none.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  setCommonOptions(h, request, headers.get());
  QLOG_INFO("post url %_.", qlog::redact(request.url));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kPostBufferSize);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kPostBufferSize);
  // A status of 400 or more ends the POST with a libcurl error, which failureOf maps to
  // ServerError. A GET does not set this and is judged by its code in execute.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
  const std::string cookie = cookieHeader(request.cookies);
  if (!cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());
  // The stream is null because the answer to an upload goes into memory through writeBody; the
  // file is reached through the form part instead.
  WriteTarget target{h, response, nullptr, replyLimit_};
  ProgressTarget progress{delegate_};
  setReplyCallbacks(h, target, progress);

  std::string ownError;
  const Outcome outcome = followRedirects(h, request, true, ownError);
  if (outcome.kind == Outcome::Kind::CurlFailed) return curlFailure(outcome.curl, target.tooLarge, errorBuffer);
  if (!outcome.ok()) {
    error_ = ownError;
    return outcome;
  }
  if (response) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    response->code = static_cast<int>(code);
    copyFinalUrl(h, request, response);
  }
  return outcome;
}

}  // namespace Http
