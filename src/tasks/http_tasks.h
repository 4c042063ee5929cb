#pragma once
// The jobs that carry PHP calls and login calls off the main thread. Their
// callbacks run on the pool worker; an exception escaping one is logged and
// swallowed.
#include <functional>
#include <string>

#include "http/http_client.h"
#include "tasks/http_task_param.h"
#include "tasks/task_pool.h"
#include "util/json.h"

// The outcome of a PHP call, and the OA server's reply convention: a JSON
// object whose "status" means success when true, a non-zero number or a
// numeric text other than 0; the payload in "data", a refusal's reason in
// "content" or "msg".
struct HttpTaskCallbackParam {
  bool failed = true;  // unless the transfer was done with status 200
  std::string text;    // the body after success; the client's error text after failure

  // After failure the page reply {"status":0,"msg":text}; after success the body.
  [[nodiscard]] std::string getText() const;
  // The parsed reply when its status means success. Throws std::string (the
  // error text, "content" or "msg") or const char* ("parse err", "http return fail").
  [[nodiscard]] TJson getJson() const;
  // getJson()'s "data"; throws the whole text as std::string when there is none.
  [[nodiscard]] TJson getData() const;
};

struct LoginCallbackParam {
  bool failed = true;
  std::string text;      // the body after success; the error text after failure
  std::string finalUrl;  // after redirects, when the call ended with status 200
  std::string url;       // the address the call went to
  Http::Failure failure = Http::Failure::Other;  // why it failed; None after success
  int status = 0;        // the reply's HTTP status, 0 when there was none
};

class CHttpTask final : public CTask {
 public:
  CHttpTask(HttpTaskParam param, std::function<void(const HttpTaskCallbackParam&)> callback)
      : param_(std::move(param)), callback_(std::move(callback)) {}
  void run() override;
  void callback(const HttpTaskCallbackParam& result);

 private:
  HttpTaskParam param_;
  std::function<void(const HttpTaskCallbackParam&)> callback_;
};

// A login-type call (login, login by code, password change) on the caller's
// client. A reply whose final address left the server's host, or dropped
// from https to http, is refused: the caller adopts that address as the
// server's.
class CLoginTask final : public CTask {
 public:
  CLoginTask(HttpTaskParam param, Http::HttpClient* client, std::function<void(const LoginCallbackParam&)> callback)
      : param_(std::move(param)), client_(client), callback_(std::move(callback)) {}
  void run() override;

 private:
  HttpTaskParam param_;
  Http::HttpClient* client_;
  std::function<void(const LoginCallbackParam&)> callback_;
};
