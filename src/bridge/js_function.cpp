#include "bridge/js_function.h"

#include "log/log.h"
#include "log/stopwatch.h"
#include "platform/heap/heap.h"
#include "util/page_reply.h"

namespace bridge {

namespace {
constexpr size_t kCallNumberDigits = 6;
// A call name comes from the page: a log line keeps its start.
constexpr size_t kLoggedNameBytes = 64;
// A reply this large (the whole user map) leaves several copies of itself
// freed behind it, along the way from the handler to the page.
constexpr size_t kLargeReplyBytes = 1u << 20;

// Cuts at a character boundary so the log stays valid UTF-8.
std::string cutUtf8(const std::string& s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end) + "...(" + std::to_string(s.size()) + " bytes)";
}

std::string_view functionNameView(std::string_view callName) {
  return callName.size() < kCallNumberDigits ? callName : callName.substr(0, callName.size() - kCallNumberDigits);
}

}  // namespace

std::string functionName(const std::string& callName) { return std::string(functionNameView(callName)); }

JsContext::~JsContext() {
  sync_.clear();
  async_.clear();
}

void JsContext::addSync(const std::string& name, SyncHandler handler) { sync_[name] = std::move(handler); }

void JsContext::addAsync(const std::string& name, AsyncHandler handler) { async_[name] = std::move(handler); }

std::string JsContext::callSync(const std::string& callName, const std::string& args) const {
  const auto it = sync_.find(functionNameView(callName));
  return it == sync_.end() ? std::string() : it->second(args);
}

void JsContext::callAsync(const std::string& callName, const std::string& args) const {
  const auto it = async_.find(functionNameView(callName));
  if (it != async_.end()) it->second(callName, args);
}

void JsFunction::exec(const std::string& callName, const std::string& args) {
  std::string reply = context_.callSync(callName, args);
  if (!reply.empty() && owner_) owner_->JsInvoke(callName, reply);
  if (reply.size() >= kLargeReplyBytes) {
    std::string().swap(reply);  // freed first, to go back with the rest
    platform::returnFreedMemory();
  }
  context_.callAsync(callName, args);
}

std::string loggableName(const std::string& callName) { return cutUtf8(qlog::redact(callName), kLoggedNameBytes); }

std::string loggableCall(const std::string& callName, const std::string& text) {
  return loggableName(callName) + "(" + std::to_string(text.size()) + " bytes)";
}

void dispatchPageCall(JsFunction* functions, PageHost& host, const std::string& callName, const std::string& args,
                      const std::string& failureText) {
  const std::string logged = loggableName(callName);
  QLOG_INFO("callback %_(%_ bytes).", logged, args.size());
  if (!functions) {
    QLOG_ERROR("callback %_ has no page functions.", logged);
    return;
  }
  const qlog::Stopwatch took;
  try {
    functions->exec(callName, args);
    QLOG_INFO("callback %_ takes time:%_.", logged, took.elapsedMs());
  } catch (...) {
    QLOG_ERROR("func: %_ exception.", logged);
    host.JsInvoke(callName, util::jsonStatusMsg(failureText));
  }
}

}  // namespace bridge
