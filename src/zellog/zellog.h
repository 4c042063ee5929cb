#pragma once
// The small logging library of the launcher, the updater and the companion
// programs: named loggers that turn a printf-style call into one text line
// and send it to a log file, the console, a remote collector and the
// diagnostic output (standard error here), in any combination.
//
// Every program configures the logger "app" the same way at start-up:
//
//   ZelUtil::startLogging();
//   ZelUtil::createAppLogger();
//   ZelUtil::configureAppLogger();
//   ZelUtil::setAppLogFolder(folder);
//   ZEL_LOG("started %s", what);
//   ZelUtil::stopLogging();
//
// Lines are UTF-8. One re-entrant lock guards the whole library; a log
// statement holds it for the length of the call. The one worker thread
// re-reads loggers' configuration files and sends queued remote lines every
// two seconds; remote sending is off unless a logger is given an https
// collector address and the remote output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZelUtil {

enum OutBits : int { kOutFile = 1, kOutConsole = 2, kOutRemote = 4, kOutDebugger = 8 };

// The settings of one logger; the member names are the configuration file's keys.
struct LogConfig {
  bool Enable = true;
  int OutFlag = kOutConsole;
  bool WithTime = true;
  bool WithMillisecond = false;
  bool WithSrcFile = false;
  bool WithFunction = false;
  std::string DestUrl;
  bool Overwrite = true;
  bool FlushBufferImmediately = false;
  bool GenNewLogFileDaily = false;
  std::string LogFileDir;
  std::string LogFileName;

  bool operator==(const LogConfig&) const = default;
  // The values a key takes when a configuration file leaves it out.
  [[nodiscard]] static LogConfig fileDefaults();
};

// "file|stdout" style lists: file 1, stdout 2, remote 4, any other word 8
// (ASCII case ignored, empty words skipped); no word at all gives 2.
[[nodiscard]] int parseOutFlag(std::string_view text);

// Reads the section "[name]" of a configuration file's text into `out`,
// starting from the file defaults; false when the section is missing.
[[nodiscard]] bool parseConfigText(std::string_view text, std::string_view name, LogConfig& out);

struct LogUrl {
  std::string host;
  int port = 80;
  std::string path;  // "/" when the address has none
};
// "[scheme://]host[:port][/path]"; nothing for an address shorter than four
// characters, an empty host part, a "/" first, a ":" last or port 0.
[[nodiscard]] std::optional<LogUrl> parseLogUrl(std::string_view url);

struct LocalTime {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  [[nodiscard]] static LocalTime now();
};

// One finished line ending with "\r\n": time, source file name (after the
// last "/" or "\") and line, function, logger name and text as the
// configuration asks.
[[nodiscard]] std::string formatLine(const LogConfig& config, const LocalTime& time, std::string_view sourceFile,
                                     std::string_view function, int line, std::string_view name,
                                     std::string_view text);

class BaseLog {
 public:
  static constexpr uint64_t kMaxFileBytes = 0x31FFFFF;  // lines are dropped beyond
  static constexpr uint64_t kTrimAbove = 0x9FFFFF;      // a file opened larger keeps only its tail
  static constexpr uint64_t kTrimKeep = 0x500000;

  explicit BaseLog(std::string name);
  virtual ~BaseLog() = default;

  // 1 is a binary log; anything else a text log.
  int kind = 0;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const LogConfig& config() const { return config_; }
  [[nodiscard]] const std::string& filePath() const { return filePath_; }

  // Forgets the configuration file and takes the values; the file path is
  // chosen anew when the folder or fixed name changed.
  void setConfig(const LogConfig& config);
  [[nodiscard]] bool readConfigFile(LogConfig& out) const;
  // The worker's step for this logger: a changed configuration file is taken over.
  void reloadConfigFile();

  // Formats and sends the line to every output of the configuration.
  void write(std::string_view text, const char* sourceFile, const char* function, int line);

  [[nodiscard]] static bool needsNewFile(const BaseLog& log, const LogConfig& old, const LogConfig& now);

 private:
  void computeFilePath();
  std::FILE* openFile();

  std::string name_;
  LogConfig config_;
  std::string configFile_;
  std::string filePath_;
  LocalTime chosenAt_;
};

class ZelLog : public BaseLog {
 public:
  using BaseLog::BaseLog;
  // When enabled, formats the printf-style text and writes it.
  void logA(const char* sourceFile, const char* function, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
};

inline constexpr const char* kAppLoggerName = "app";

// Once per process; false when the library could not start (nothing is logged then).
bool startLogging();
// Builds the logger "app" with a new logger's values; true when it did.
bool createAppLogger();
[[nodiscard]] bool hasAppLogger();
// The registered logger of that name, or null (always null for an empty
// name). It stays valid until stopLogging; callers that log through it from
// several threads take no lock of their own, the logger's write takes the
// library's.
[[nodiscard]] ZelLog* getLogger(std::string_view name);
// File and diagnostic output, time and source line, no function, no remote.
void configureAppLogger();
// One file per run in `folder`, named after the program and its start time, a new one each day.
void setAppLogFolder(const std::string& folder);
// Destroys the loggers, closes the files and ends the worker.
void stopLogging();

// The statement behind ZEL_LOG: takes the lock, finds "app" and logs when it is a text log.
void logApp(const char* sourceFile, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Remote output: the worker empties the queue into batches of consecutive
// lines of one logger and posts each line to the logger's collector.
struct RemoteBatch {
  std::string logger;
  std::vector<std::string> lines;
};
inline constexpr size_t kRemoteQueueLimit = 1000;  // the oldest line is dropped beyond
[[nodiscard]] std::vector<RemoteBatch> takeRemoteBatches();
// The form body of one line: "logID=<name>&isText=<0|1>&machineID=<id>&logData=<url-encoded Base64 of the line>".
[[nodiscard]] std::string remoteBody(std::string_view logger, bool isText, std::string_view machineId,
                                     std::string_view line);

}  // namespace ZelUtil

#define ZEL_LOG(...) ::ZelUtil::logApp(__FILE__, __func__, __LINE__, __VA_ARGS__)
