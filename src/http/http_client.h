#pragma once
// The one HTTP(S) client of the program, over the libcurl easy interface.
// Synchronous: execute() blocks the calling thread until the transfer ends.
//
// The OA session cookie goes only to the OA server's own scheme, host and port.
// Redirects (at most 2, http and https only) are followed here, not by libcurl,
// so that a hop to another origin carries neither the cookie nor, for 307/308,
// the re-posted form. TLS peer and host verification are always on, with the
// system's CA store. No proxy is ever used, environment proxies included.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Http {

// What execute() needs of the signed-in session: the OA server address
// ("scheme://host[:port]") and the PHP session id sent as "PHPSESSID".
struct OaSession {
  std::string serverAddress;
  std::string sessionId;
};
// Where the session comes from: the main context unless a source is set (tests
// set a fixed one; null restores the main context). Any thread.
void setOaSessionSource(std::function<OaSession()> source);
// Any thread.
[[nodiscard]] OaSession currentOaSession();

// At exit, any thread: every running transfer stops at its next progress
// report (libcurl makes one about once a second, also while waiting), and
// every later one fails at once. There is no way back.
void closeAll();

// Tests only, before any call: one more CA file to trust beside the system's
// (the simulated servers' throw-away CA). Empty: the system's store alone.
void setExtraCaFile(std::string path);

// True when both URLs have the same scheme, host and port (default ports filled in).
[[nodiscard]] bool sameOrigin(const std::string& a, const std::string& b);
// True when `to` is on the host of `from` and does not fall from https to http.
[[nodiscard]] bool staysOnHost(const std::string& from, const std::string& to);

struct HttpRequest {
  // Empty method or URL when the arguments are refused; see setMethod.
  HttpRequest(const std::string& method, const std::string& url);

  // "GET" or "POST" in any case; anything else changes nothing. The URL is
  // taken only when it is longer than 8 characters.
  void setMethod(const std::string& method, const std::string& url);

  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> formFields;  // POST: one part each, in order
  std::vector<std::pair<std::string, std::string>> cookies;     // execute() adds the session cookie
  std::u16string filePath;  // GET: the file to download into; POST: the file to upload
  bool wantFinalUrl = false;
  bool transferFile = false;
  // A download stops with an error, leaving no file, once it would grow past
  // maxFileBytes or leave less than keepFreeBytes free on its disk (0: no bound).
  uint64_t maxFileBytes = 0;
  uint64_t keepFreeBytes = 0;
  int timeout = 1800;        // seconds, whole transfer
  int connectTimeout = 30;   // seconds
};

struct HttpResponse {
  std::string body;
  std::string finalUrl;  // filled after a call with status 200 when the request wants it
  int code = -1;         // HTTP status; 10000 when a download was refused for its content type
};

// Reports transfer progress in percent and can stop the transfer. The owner
// sets it on the client before a call; progress() runs on the thread that
// called execute(), inside the transfer.
class IProgressDelegate {
 public:
  virtual void progress(int percent) = 0;
  virtual ~IProgressDelegate() = default;
  // Any thread: the transfer reporting to this delegate aborts at its next report.
  std::atomic<bool> stop{false};
};

// libcurl's transfer-info arithmetic: upload percent, then download percent
// when the download size is known (download wins).
[[nodiscard]] int progressPercent(int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal, int64_t uploaded);

// Why a call failed, in the classes a user can act on.
enum class Failure {
  None,             // the call succeeded
  NameNotResolved,  // the host name is unknown
  Refused,          // nothing listens at the address, or the network is unreachable
  TimedOut,         // no connection or no complete reply in time
  ServerError,      // the server answered with a status other than 200
  Other,            // anything else (TLS, a broken transfer, a refused download)
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The owning thread, one call at a time. True when the transfer succeeded
  // and, with a response, its status is 200. A download succeeds only with
  // status 200 and a content type containing "application"; it is written to
  // a temporary file renamed over filePath, so a failure leaves what was there.
  [[nodiscard]] bool execute(HttpRequest* request, HttpResponse* response);
  // The owning thread: the last error text (not cleared by a success).
  [[nodiscard]] std::string getError() const;
  // The owning thread: why the last call failed (None after a success), and
  // the HTTP status of its reply (0 when there was none).
  [[nodiscard]] Failure getFailure() const { return failure_; }
  [[nodiscard]] int getStatus() const { return status_; }

  // The owning thread, between calls. Borrowed; stays set until changed.
  void setProgressDelegate(IProgressDelegate* delegate) { delegate_ = delegate; }
  [[nodiscard]] IProgressDelegate* progressDelegate() const { return delegate_; }

  // Any thread: stops the running file transfer, if one runs, at its next
  // read, write or progress report. Does nothing between transfers.
  void stopStream();

  // A reply kept in memory (not a download, which goes to its file) larger
  // than this fails with the error "reply too large".
  static constexpr size_t kMaxReplyBytes = size_t{64} << 20;
  // The owning thread, between calls: a lower ceiling (tests).
  void setReplyLimit(size_t bytes) { replyLimit_ = bytes; }

  struct Stream;   // the open file of a running file transfer
  struct Outcome;  // what a transfer came to

 private:
  class StreamRegistration;

  Outcome httpGet(HttpRequest& request, HttpResponse* response);
  Outcome httpPost(HttpRequest& request, HttpResponse* response);
  Outcome curlFailure(int code, bool tooLarge, const char* detail);

  size_t replyLimit_ = kMaxReplyBytes;
  std::string error_;
  Failure failure_ = Failure::None;
  int status_ = 0;
  IProgressDelegate* delegate_ = nullptr;
  std::mutex streamLock_;       // guards stream_ against stopStream() from other threads
  Stream* stream_ = nullptr;
};

}  // namespace Http
