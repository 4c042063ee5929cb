#pragma once
// The client's logger. A line has a level, the source file, the function, the
// line number and a message whose "%_" placeholders take the arguments in
// order. A caller formats the whole line into one string, without a lock,
// and hands it to a bounded queue; the file sink writes on its own thread, so
// a caller never waits for the disk, only for room when the queue is full
// (no line is lost and memory stays bounded). Nothing goes to the console.
//
// Never log a password, a session id, a U-key value, a verification code or
// message content: pass form bodies, URLs and JSON through qlog::redact, and
// log ids and lengths of messages instead of their text.
#include <charconv>
#include <cstddef>
#include <concepts>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "text/utf.h"

namespace qlog {

enum class Level { Debug = 0, Info = 1, Error = 2 };

// Any thread. Lines below the level are dropped before they are formatted.
void setLevel(Level level);
[[nodiscard]] bool enabled(Level level);

// Bytes of formatted lines the queue holds before callers wait for the sink.
inline constexpr size_t kDefaultQueueBytes = size_t{4} << 20;

// Start-up thread. Installs the daily-file sink: one UTF-8 file a day named
// "<prefix>_YYYYMMDD.log" in `folder` (made 0700 if missing; files 0600).
// A sink already open is drained and closed first.
[[nodiscard]] bool openFileSink(const std::string& folder, const std::string& prefix = "quorvel",
                                size_t queueBytes = kDefaultQueueBytes);
// Any thread. Blocks until every line written before the call is on disk.
void flush();
// Exit. Flushes and stops the sink's thread; later lines are dropped.
void closeFileSink();

// True for form, JSON, cookie and query keys whose values are secrets.
[[nodiscard]] bool isSecretKey(std::string_view key);
// Masks the value of every secret key in form-encoded text, query strings,
// cookie headers and JSON text with "***"; everything else is kept.
[[nodiscard]] std::string redact(std::string_view text);

namespace detail {

template <class T>
void appendArg(std::string& out, const T& value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_same_v<V, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, char>) {
    out += value;
  } else if constexpr (std::is_same_v<V, std::u16string> || std::is_same_v<V, std::u16string_view> ||
                       std::is_same_v<V, const char16_t*> || std::is_same_v<V, char16_t*>) {
    out += text::utf16ToUtf8(value);
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::is_enum_v<V>) {
    out += std::to_string(static_cast<std::underlying_type_t<V>>(value));
  } else if constexpr (std::is_arithmetic_v<V>) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc() ? end : buf);
  } else {
    std::ostringstream os;
    os << value;
    out += os.str();
  }
}

inline void formatNext(std::string& out, std::string_view& fmt) {
  out += fmt;
  fmt = {};
}

template <class First, class... Rest>
void formatNext(std::string& out, std::string_view& fmt, const First& first, const Rest&... rest) {
  const size_t at = fmt.find("%_");
  if (at == std::string_view::npos) {  // more arguments than placeholders: the rest are dropped
    out += fmt;
    fmt = {};
    return;
  }
  out += fmt.substr(0, at);
  appendArg(out, first);
  fmt.remove_prefix(at + 2);
  formatNext(out, fmt, rest...);
}

// Any thread: whether a sink takes lines (cheap; checked before formatting).
[[nodiscard]] bool sinkOpen();
// Any thread: appends the line's head (level, time, thread, source, function)
// and answers the local day as YYYYMMDD, which picks the line's file.
int appendHead(std::string& out, Level level, std::string_view file, std::string_view function, int line);
// Any thread: copies one finished line into the queue; waits only while the queue is full.
void pushLine(int day, std::string_view line);

// The string a line is formatted in: the calling thread's own, which keeps its
// room from line to line, so a line costs no allocation.
class LineText {
 public:
  LineText();
  ~LineText();
  LineText(const LineText&) = delete;
  LineText& operator=(const LineText&) = delete;
  std::string& text() { return *text_; }

 private:
  std::string* text_;
  std::string own_;
};

}  // namespace detail

// "%_" takes the next argument; placeholders without an argument stay as written.
template <class... Args>
[[nodiscard]] std::string format(std::string_view fmt, const Args&... args) {
  std::string out;
  out.reserve(fmt.size() + 16 * sizeof...(Args));
  detail::formatNext(out, fmt, args...);
  return out;
}

}  // namespace qlog

namespace qlog {

// Formats the whole line without a lock and copies it into the queue.
template <class... Args>
void logLine(Level level, std::string_view file, std::string_view function, int line, std::string_view fmt,
             const Args&... args) {
  if (!detail::sinkOpen()) return;
  detail::LineText scratch;
  std::string& out = scratch.text();
  const int day = detail::appendHead(out, level, file, function, line);
  detail::formatNext(out, fmt, args...);
  out += '\n';
  detail::pushLine(day, out);
}

}  // namespace qlog

// The source file's name and the function's are known when the line is
// compiled, so a caller measures neither.
#ifdef __FILE_NAME__
#define QLOG_FILE_NAME __FILE_NAME__
#else
#define QLOG_FILE_NAME __FILE__
#endif
#define QLOG_AT(level, ...)                                                                                    \
  do {                                                                                                         \
    if (::qlog::enabled(level))                                                                                \
      ::qlog::logLine(level, ::std::string_view(QLOG_FILE_NAME, sizeof(QLOG_FILE_NAME) - 1),                   \
                      ::std::string_view(__PRETTY_FUNCTION__, sizeof(__PRETTY_FUNCTION__) - 1), __LINE__, \
                      __VA_ARGS__);                                                                            \
  } while (0)

#define QLOG_DEBUG(...) QLOG_AT(::qlog::Level::Debug, __VA_ARGS__)
#define QLOG_INFO(...) QLOG_AT(::qlog::Level::Info, __VA_ARGS__)
#define QLOG_ERROR(...) QLOG_AT(::qlog::Level::Error, __VA_ARGS__)

namespace qlog {

// The one guard at every thread hand-off (a worker, a pool, a loop running
// posted closures): runs `job`; anything it throws is logged with the label
// and goes no further. True when the job returned normally.
template <class Job>
bool runGuarded(std::string_view label, Job&& job) noexcept {
  try {
    std::forward<Job>(job)();
    return true;
  } catch (const std::exception& e) {
    QLOG_ERROR("%_ threw: %_", label, e.what());
  } catch (...) {
    QLOG_ERROR("%_ threw", label);
  }
  return false;
}

}  // namespace qlog
