#include "bridge/js_function.h"

#include <chrono>

#include "log/log.h"
#include "util/page_reply.h"

namespace bridge {

namespace {
constexpr size_t kCallNumberDigits = 6;
// Page arguments can carry whole messages or file lists; a log line keeps the start.
constexpr size_t kLoggedArgumentChars = 512;

// Cuts at a character boundary so the log stays valid UTF-8.
std::string cutUtf8(const std::string& s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end) + "...(" + std::to_string(s.size()) + " bytes)";
}

}  // namespace

std::string functionName(const std::string& callName) {
  if (callName.size() < kCallNumberDigits) return callName;
  return callName.substr(0, callName.size() - kCallNumberDigits);
}

JsContext::~JsContext() {
  sync_.clear();
  async_.clear();
}

void JsContext::addSync(const std::string& name, SyncHandler handler) { sync_[name] = std::move(handler); }

void JsContext::addAsync(const std::string& name, AsyncHandler handler) { async_[name] = std::move(handler); }

std::string JsContext::callSync(const std::string& callName, const std::string& args) const {
  const auto it = sync_.find(functionName(callName));
  return it == sync_.end() ? std::string() : it->second(args);
}

void JsContext::callAsync(const std::string& callName, const std::string& args) const {
  const auto it = async_.find(functionName(callName));
  if (it != async_.end()) it->second(callName, args);
}

void JsFunction::exec(const std::string& callName, const std::string& args) {
  const std::string reply = context_.callSync(callName, args);
  if (!reply.empty() && owner_) owner_->JsInvoke(callName, reply);
  context_.callAsync(callName, args);
}

std::string loggable(const std::string& json) { return cutUtf8(qlog::redact(json), kLoggedArgumentChars); }

unsigned long long getTimestampMs() {
  using namespace std::chrono;
  return static_cast<unsigned long long>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void dispatchPageCall(JsFunction* functions, PageHost& host, const std::string& callName, const std::string& args,
                      const std::string& failureText) {
  QLOG_INFO("callback %_(%_).", callName, loggable(args));
  if (!functions) {
    QLOG_ERROR("callback %_ has no page functions.", callName);
    return;
  }
  const auto start = getTimestampMs();
  try {
    functions->exec(callName, args);
    QLOG_INFO("callback %_ takes time:%_.", callName, getTimestampMs() - start);
  } catch (...) {
    QLOG_ERROR("func: %_ exception.", callName);
    host.JsInvoke(callName, util::jsonStatusMsg(failureText));
  }
}

}  // namespace bridge
