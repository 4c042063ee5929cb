/*
 * Runs PHP and login calls to completion on a pool worker and hands the outcome to the caller's
 * callback. CHttpTask lets HttpTaskParam build the request and uses a client of its own;
 * CLoginTask builds the request here and borrows the caller's client. Results start as failed and
 * switch to success only once the reply is accepted. A PHP callback can then read the reply
 * through getData, which leaves the status check to getJson.
 */
#include "tasks/http_tasks.h"

#include <chrono>

#include "log/log.h"
#include "log/stopwatch.h"
#include "util/page_reply.h"

namespace {

constexpr int kPhpTimeout = 60;

}  // namespace

// ---- HttpTaskCallbackParam ---------------------------------------------------

std::string HttpTaskCallbackParam::getText() const { return failed ? util::jsonStatusMsg(text) : text; }

// Callers need handlers for both std::string and const char*.
// {"status":0,"content":"full","msg":"x"} throws the string "full", since content is tried first;
// {"status":0} has neither key and throws the literal at the end.
TJson HttpTaskCallbackParam::getJson() const {
  if (failed) throw text;
  TJson reply;
  if (!reply.parse(text)) {
    QLOG_ERROR("parse err:%_", qlog::redact(text));
    throw "parse err";
  }
  if (reply.getBool("status")) return reply;
  for (const char* key : {"content", "msg"}) {
    if (reply.value.isObject() && reply.value.isMember(key)) {
      const std::string reason = reply.getString(key);
      QLOG_ERROR("http retrun fail:%_", qlog::redact(reason));
      throw reason;
    }
  }
  QLOG_ERROR("http retrun fail:%_", qlog::redact(text));
  throw "http return fail";
}

TJson HttpTaskCallbackParam::getData() const {
  const TJson reply = getJson();
  if (!reply.value.isMember("data")) throw text;
  return reply.getChild("data");
}

// ---- CHttpTask -------------------------------------------------------------------

void CHttpTask::run() {
  HttpTaskCallbackParam result;
  const qlog::Stopwatch took;
  Http::HttpRequest request("GET", "");
  param_.toRequest(request);
  // Set after toRequest, which replaces the whole request object and would discard an earlier
  // value.
  request.timeout = kPhpTimeout;
  const std::string logUrl = param_.logUrl();
  QLOG_INFO("call url:%_.", logUrl);
  Http::HttpClient client;
  Http::HttpResponse response;
  if (client.execute(&request, &response)) {
    QLOG_INFO("CHttpTask takes time:%_.", took.elapsedMs());
    result.failed = false;
    result.text = std::move(response.body);
  } else {
    QLOG_ERROR("call php:%_,error:%_.", logUrl, qlog::redact(client.getError()));
    result.text = client.getError();
  }
  callback(result);
}

void CHttpTask::callback(const HttpTaskCallbackParam& result) {
  if (!callback_) return;
  try {
    callback_(result);
  } catch (...) {
    // getJson() and getData() throw on a refused reply, so a callback that does not catch this
    // itself ends here.
    QLOG_ERROR("callback php exception.");
  }
}

// ---- CLoginTask --------------------------------------------------------------

void CLoginTask::run() {
  LoginCallbackParam result;
  const qlog::Stopwatch took;
  // The server address goes in front unconditionally, without HttpTaskParam::url(), so the path
  // must be relative and gets no added ACTION query.
  const std::string url = Http::currentOaSession().serverAddress + param_.path;
  Http::HttpRequest request(param_.method, url);
  std::string logText = url + "?";
  for (const auto& [name, value] : param_.fields) {
    request.formFields.emplace_back(name, value);
    if (logText.back() != '?') logText += "&";
    logText += name + "=" + (qlog::isSecretKey(name) ? "" : value);
  }
  QLOG_INFO("call url:%_.", qlog::redact(logText));
  request.timeout = kPhpTimeout;
  // The redirect check below compares this final address with the one called.
  request.wantFinalUrl = true;
  Http::HttpResponse response;
  result.url = url;
  if (!client_) {
    result.text = "request empty";
  } else if (!client_->execute(&request, &response)) {
    QLOG_ERROR("call php:%_,error:%_.", qlog::redact(url), client_->getError());
    result.text = client_->getError();
    result.failure = client_->getFailure();
    result.status = client_->getStatus();
  } else if (!response.finalUrl.empty() && !Http::staysOnHost(url, response.finalUrl)) {
    // The body is dropped and the defaults stay: failed is true, failure is Other and status is 0,
    // although a reply did arrive.
    result.text = "login redirected away from the server";
    QLOG_ERROR("call php:%_,error:%_ %_.", qlog::redact(url), result.text, qlog::redact(response.finalUrl));
  } else {
    result.text = std::move(response.body);
    QLOG_INFO("CLoginTask takes time:%_.", took.elapsedMs());
    result.finalUrl = std::move(response.finalUrl);
    result.failed = false;
    result.failure = Http::Failure::None;
    result.status = response.code;
  }
  if (!callback_) return;
  try {
    callback_(result);
  } catch (...) {
    QLOG_ERROR("callback login exception.");
  }
}
