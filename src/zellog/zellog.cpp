/*
 * Turns printf-style calls into formatted lines and hands them to a file, standard output,
 * standard error or a queue for an HTTPS collector. A log call passes through vlogTo, which checks
 * Enable and builds the text, then BaseLog::write, which adds the prefix and serves the outputs
 * chosen in OutFlag. Loggers, open files and the remote queue live in one Library object behind
 * one recursive lock. A background thread drains the queue about every two seconds and posts the
 * lines with the lock released. startLogging has to succeed before createAppLogger can register a
 * logger, and stopLogging tears it all down.
 */
#include "zellog/zellog.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "fs/paths.h"
#include "settings/url.h"
#include "util/codec.h"

namespace ZelUtil {
namespace {

namespace stdfs = std::filesystem;

struct Library {
  // Recursive because locked code calls other locking code: logApp holds it while write takes it
  // again, and configureAppLogger holds it across setConfig. A plain mutex would deadlock there.
  std::recursive_mutex lock;
  bool initialised = false;
  // The unique_ptr keeps each logger at a fixed address, which the raw pointers from getLogger
  // rely on. std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::unique_ptr<ZelLog>, std::less<>> loggers;
  // Keyed by path, so two loggers with the same path share one stream and one write position. A
  // null value marks an open that failed; openFile tries it again on the next line.
  std::map<std::string, std::FILE*> files;
  // Pairs of logger name and finished line, oldest first. write appends and takeRemoteBatches
  // empties it.
  std::deque<std::pair<std::string, std::string>> remote;
  // Has to be joined through stopLogging before the static Library is destroyed, since destroying
  // a joinable std::thread calls std::terminate.
  std::thread worker;
  // The _any variant is needed because std::condition_variable accepts only a unique_lock over
  // std::mutex, not over a recursive one.
  std::condition_variable_any wake;
  bool stop = false;
};

Library& lib() {
  static Library library;
  return library;
}

// The size test comes first because std::equal takes its length from a alone and would read past a
// shorter b. The casts matter too: std::tolower is undefined for negative char values.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Decimal digits with an optional sign, as atoi reads them; no digits give 0.
int leadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  // Clamping at 2^31 on every digit keeps value * 10 far from overflowing, however long the number
  // is. "99999999999" sticks at 2147483648 and is returned as 2147483647; with a minus sign it
  // gives -2147483648, which still fits an int.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min(value * 10 + (text[i] - '0'), 1LL << 31);
  return static_cast<int>(negative ? -value : std::min(value, (1LL << 31) - 1));
}

std::string baseName(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The running program's file name without its last extension, taken from the /proc/self/exe link;
// "log" stands in when the link cannot be read.
std::string programStem() {
  std::error_code ec;
  const stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("log") : exe.stem().string();
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Rewrites the file with only its last bytes, through a temporary file so a
// crash keeps either the old or the trimmed file.
void trimToTail(const std::string& path, uint64_t keep) {
  std::ifstream in(path, std::ios::binary);
  // Needs a file of at least keep bytes: a seek to before the start fails, the read below then
  // fails as well, and the file is left as it was. openLogFile meets this by trimming only above
  // kTrimAbove, which is larger than kTrimKeep. The cut is made by bytes, so the first kept line
  // may be a partial one.
  in.seekg(-static_cast<std::streamoff>(keep), std::ios::end);
  std::string tail(keep, '\0');
  if (!in.read(tail.data(), static_cast<std::streamsize>(keep))) return;
  in.close();
  const std::string temp = path + ".trim";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // A short write counts as a failure, so that a partial tail never replaces the log.
  bool ok = ::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
  // The system call stands left of && so that it runs even when ok is already false; close in
  // particular must happen either way. Syncing before the rename puts the data on disk before the
  // name points to it.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // The rename is tried only when every step before it succeeded. In any other case the temporary
  // file is removed and the old log stays in place.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

// Opens or creates the log for writing at its end, and returns null on failure. O_NOFOLLOW makes
// the open fail when the last path component is a symbolic link, and mode 0600 gives a new file to
// its owner alone.
std::FILE* openLogFile(const std::string& path, bool overwrite) {
  util::createDirectories(stdfs::path(path).parent_path().string());
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (overwrite ? O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Measured on the open descriptor, after a possible O_TRUNC, so an overwritten file has size 0
  // and is not trimmed. kTrimAbove is 10 MiB minus one byte: a file of 10 MiB or more shrinks to
  // its last 5 MiB.
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > BaseLog::kTrimAbove) {
    ::close(fd);
    trimToTail(path, BaseLog::kTrimKeep);
    // Opened again by name because trimToTail renames a new file over the path; the earlier
    // descriptor would still refer to the replaced one.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
  }
  // "r+b" fits the O_RDWR descriptor and, unlike a "w" mode, does not suggest truncation.
  std::FILE* file = ::fdopen(fd, "r+b");
  if (!file) {
    ::close(fd);
    // A failed fdopen does not take over the descriptor, which is why it is closed by hand first.
    return nullptr;
  }
  // The descriptor starts at offset 0 and has no O_APPEND, so without this seek new lines would
  // overwrite the oldest ones. It also makes ftell in write report the file's size.
  std::fseek(file, 0, SEEK_END);
  return file;
}

// The address of the first network card that has one, "AA:BB:CC:DD:EE:FF";
// empty when there is none. Computed once.
const std::string& machineId() {
  static const std::string id = [] {
    std::error_code ec;
    std::vector<stdfs::path> cards;
    for (const auto& entry : stdfs::directory_iterator("/sys/class/net", ec)) cards.push_back(entry.path());
    // Directory iteration has no defined order; sorting by name makes the choice the same on each
    // run while the cards stay the same.
    std::sort(cards.begin(), cards.end());
    for (const stdfs::path& card : cards) {
      std::ifstream in(card / "address");
      std::string address;
      if (card.filename() == "lo" || !std::getline(in, address) || address.empty() ||
          address == "00:00:00:00:00:00")
        continue;
      std::transform(address.begin(), address.end(), address.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      return address;
    }
    return std::string();
  }();
  return id;
}

// libcurl prints a reply to standard output when it has no write callback, and fails the transfer
// when the callback returns fewer bytes than it was given. Hence the full count.
size_t discardReply(char*, size_t size, size_t count, void*) { return size * count; }

// Posts every line of the batch to the collector over one connection; the
// rest of the batch is abandoned at the first failure. Only https: the lines
// may name local paths and accounts, and the collector is outside the machine.
void sendBatch(const RemoteBatch& batch, const std::string& url, bool isText) {
  if (url.size() < 8 || !equalsNoCase(std::string_view(url).substr(0, 8), "https://")) return;
  const auto target = parseLogUrl(url);
  if (!target) return;
  const std::string address = "https://" + target->host + ":" + std::to_string(target->port) + target->path;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return;
  curl_slist* headers = nullptr;
  for (const char* h : {"Accept-Encoding: identity", "Connection: keep-alive",
                        "Content-type: application/x-www-form-urlencoded", "Accept: text/plain"})
    headers = curl_slist_append(headers, h);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  // A second guard beside the prefix test above: libcurl itself refuses any other protocol.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discardReply);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  // Keeps libcurl from using signals for its timeouts, which matters because this runs on a worker
  // thread beside the program's own threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  for (const std::string& line : batch.lines) {
    // libcurl keeps only a pointer to POSTFIELDS, so body has to live until curl_easy_perform
    // returns.
    const std::string body = remoteBody(batch.logger, isText, machineId(), line);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // Only failures of the transfer itself end the batch. An HTTP error status still gives
    // CURLE_OK, because CURLOPT_FAILONERROR is not set.
    if (curl_easy_perform(curl.get()) != CURLE_OK) return;
  }
}

// Expects lk to hold the recursive lock exactly once; with a deeper hold, the unlock below would
// not let other threads in.
void workerRound(std::unique_lock<std::recursive_mutex>& lk) {
  Library& l = lib();
  for (auto& [name, logger] : l.loggers) logger->reloadConfigFile();
  const std::vector<RemoteBatch> batches = takeRemoteBatches();
  for (const RemoteBatch& batch : batches) {
    const auto it = l.loggers.find(batch.logger);
    // The logger can be gone by now, because stopLogging may have run while an earlier batch was
    // being posted. Each batch therefore looks its logger up again.
    if (it == l.loggers.end()) continue;
    // Copied while the lock is held: once it is released, the logger behind the iterator may be
    // destroyed.
    const std::string url = it->second->config().DestUrl;
    const bool isText = it->second->kind != 1;
    // Posting can take seconds, and holding the lock meanwhile would block every log statement in
    // the program.
    lk.unlock();
    sendBatch(batch, url, isText);
    lk.lock();
  }
}

void workerLoop() {
  Library& l = lib();
  std::unique_lock lk(l.lock);
  while (!l.stop) {
    workerRound(lk);
    // The wait gives the lock up while sleeping. stop is set under that lock and checked before
    // sleeping, so a stop raised during a round ends the loop at once instead of after two
    // seconds.
    l.wake.wait_for(lk, std::chrono::milliseconds(2000), [&] { return l.stop; });
  }
}

void vlogTo(ZelLog& log, const char* sourceFile, const char* function, int line, const char* format,
            va_list args) {
  if (!log.config().Enable) return;
  std::string text(1024, '\0');
  va_list copy;
  // The first pass consumes the copy, leaving args untouched for a second pass over longer text.
  va_copy(copy, args);
  const int n = std::vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  if (n < 0) return;
  // vsnprintf returns the length without the terminating null. 1023 characters fit the first
  // buffer; 1024 do not, so the buffer grows to 1025 bytes and the text is formatted again.
  if (static_cast<size_t>(n) >= text.size()) {
    text.assign(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
  }
  text.resize(static_cast<size_t>(n));
  log.write(text, sourceFile, function, line);
}

}  // namespace

// Differs from a default-constructed LogConfig only in Enable: a section that does not mention
// Enable leaves the logger off.
LogConfig LogConfig::fileDefaults() {
  LogConfig c;
  c.Enable = false;
  c.OutFlag = kOutConsole;
  c.WithTime = true;
  c.WithMillisecond = false;
  c.WithSrcFile = false;
  c.WithFunction = false;
  c.Overwrite = true;
  c.FlushBufferImmediately = false;
  c.GenNewLogFileDaily = false;
  return c;
}

// Splits at each bar and combines the bits. "file||remote" gives 1 | 4 = 5, the empty middle word
// being skipped.
int parseOutFlag(std::string_view text) {
  int flags = 0;
  bool anyWord = false;
  while (true) {
    const size_t bar = text.find('|');
    const std::string_view word = text.substr(0, bar);
    if (!word.empty()) {
      anyWord = true;
      if (equalsNoCase(word, "file")) flags |= kOutFile;
      else if (equalsNoCase(word, "stdout")) flags |= kOutConsole;
      else if (equalsNoCase(word, "remote")) flags |= kOutRemote;
      else flags |= kOutDebugger;
    }
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  // anyWord, not flags, decides here: it separates a list of nothing but bars from one that named
  // an output.
  return anyWord ? flags : kOutConsole;
}

// A single pass over the lines. out is reset first, so it holds the file defaults even when false
// is returned; when a key is repeated in the section, the last value wins.
bool parseConfigText(std::string_view text, std::string_view name, LogConfig& out) {
  out = LogConfig::fileDefaults();
  text = text.substr(0, std::min<size_t>(text.size(), 32767));
  // The text ends at the first 0xFF byte, a value that does not occur in UTF-8.
  if (const size_t ff = text.find('\xFF'); ff != std::string_view::npos) text = text.substr(0, ff);
  const std::string header = "[" + std::string(name) + "]";
  bool inSection = false, found = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      // The next header closes the wanted section, so a second section of the same name is
      // ignored.
      if (found) break;
      inSection = line == header;
      found = inSection;
      continue;
    }
    if (!inSection || line.empty() || line.front() == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    value = value.substr(0, std::min<size_t>(value.size(), 4095));
    // Worked out for every key but used only by the switches. "1" and "-1" turn a switch on; "0",
    // "yes" and an empty value turn it off, since leadingInt finds no number other than 0 in them.
    const bool flag = leadingInt(value) != 0;
    if (key == "Enable") out.Enable = flag;
    else if (key == "OutFlag") out.OutFlag = parseOutFlag(value);
    else if (key == "WithTime") out.WithTime = flag;
    else if (key == "WithMillisecond") out.WithMillisecond = flag;
    else if (key == "WithSrcFile") out.WithSrcFile = flag;
    else if (key == "WithFunction") out.WithFunction = flag;
    else if (key == "DestUrl") out.DestUrl = value;
    else if (key == "Overwrite") out.Overwrite = flag;
    else if (key == "FlushBufferImmediately") out.FlushBufferImmediately = flag;
    else if (key == "GenNewLogFileDaily") out.GenNewLogFileDaily = flag;
    else if (key == "LogFileDir") out.LogFileDir = value;
    else if (key == "LogFileName") out.LogFileName = value;
  }
  return found;
}

std::optional<LogUrl> parseLogUrl(std::string_view url) {
  if (url.size() < 4) return std::nullopt;
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    if (url.empty()) return std::nullopt;
  }
  LogUrl out;
  const size_t slash = url.find('/');
  if (slash == 0) return std::nullopt;
  std::string_view host = url.substr(0, slash);
  out.path = slash == std::string_view::npos || slash + 1 == url.size() ? "" : std::string(url.substr(slash));
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    out.port = leadingInt(host.substr(colon + 1));
    // Text that is not a number reads as 0 and is refused by the same range test as a port above
    // 65535.
    if (colon + 1 == host.size() || out.port <= 0 || out.port > 65535) return std::nullopt;
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  out.host = host;
  if (out.path.empty()) out.path = "/";
  return out;
}

LocalTime LocalTime::now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  LocalTime t;
  t.year = static_cast<unsigned>(tm.tm_year + 1900);
  t.month = static_cast<unsigned>(tm.tm_mon + 1);
  t.day = static_cast<unsigned>(tm.tm_mday);
  t.hour = static_cast<unsigned>(tm.tm_hour);
  t.minute = static_cast<unsigned>(tm.tm_min);
  t.second = static_cast<unsigned>(tm.tm_sec);
  // Taken from the same clock reading as the seconds, so the two parts of a stamp belong together.
  t.millisecond = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return t;
}

std::string formatLine(const LogConfig& config, const LocalTime& t, std::string_view sourceFile,
                       std::string_view function, int line, std::string_view name, std::string_view text) {
  std::string out;
  out.reserve(text.size() + function.size() + sourceFile.size() + name.size() + 100);
  if (config.WithTime) {
    char stamp[64];
    if (config.WithMillisecond)
      std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour,
                    t.minute, t.second, t.millisecond);
    else
      std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
    out += stamp;
  }
  const bool withSource = config.WithSrcFile && !sourceFile.empty() && line > 0;
  if (withSource) {
    if (config.WithTime) out += ' ';
    out += baseName(sourceFile);
    out += '(';
    if (config.WithFunction && !function.empty()) {
      out += function;
      out += ',';
    }
    out += std::to_string(line);
    out += ')';
  }
  if (!out.empty()) out += ' ';
  out += '[';
  out += name;
  out += "] -> ";
  out += text;
  out += "\r\n";
  return out;
}

// chosenAt_ is fixed here and goes into the file name, so repeated setConfig calls keep the same
// time stamp. No path is chosen until the first setConfig.
BaseLog::BaseLog(std::string name) : name_(std::move(name)), chosenAt_(LocalTime::now()) {}

// An empty path means none was chosen yet. Changes to other settings, such as the outputs or the
// time format, keep the current file.
bool BaseLog::needsNewFile(const BaseLog& log, const LogConfig& old, const LogConfig& now) {
  return log.filePath_.empty() || !equalsNoCase(old.LogFileDir, now.LogFileDir) ||
         !equalsNoCase(old.LogFileName, now.LogFileName);
}

void BaseLog::setConfig(const LogConfig& config) {
  std::lock_guard lk(lib().lock);
  // With no configuration file set, reloadConfigFile returns at once and the worker leaves the
  // values given here alone.
  configFile_.clear();
  // Compared before config_ is replaced; afterwards the old folder and name would be lost.
  const bool renew = needsNewFile(*this, config_, config);
  config_ = config;
  if (renew) computeFilePath();
}

bool BaseLog::readConfigFile(LogConfig& out) const {
  std::ifstream in(configFile_, std::ios::binary);
  if (configFile_.empty() || !in) return false;
  std::string text(32767, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  (void)parseConfigText(text, name_, out);
  return true;
}

void BaseLog::reloadConfigFile() {
  LogConfig fresh;
  if (configFile_.empty() || !readConfigFile(fresh) || fresh == config_) return;
  const bool renew = needsNewFile(*this, config_, fresh);
  config_ = fresh;
  if (renew) computeFilePath();
}

// A fixed name is used as it is. Otherwise the name is built from the program and chosenAt_: a
// program "tool" with a stamp of 14:05:09 gets a name ending in "_140509.log", with the date
// between the two.
void BaseLog::computeFilePath() {
  const std::string folder = config_.LogFileDir.empty() ? util::getExeDir() + "log" : config_.LogFileDir;
  if (!config_.LogFileName.empty()) {
    filePath_ = joinPath(folder, config_.LogFileName);
    return;
  }
  const LocalTime t = chosenAt_;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "_%04u%02u%02u_%02u%02u%02u", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  filePath_ = joinPath(folder, programStem() + stamp + (kind == 1 ? ".bl" : ".log"));
}

// Returns the stream for the current path, opening it on first use. Expects the library lock to be
// held, as write does.
std::FILE* BaseLog::openFile() {
  Library& l = lib();
  // Daily change applies only to generated names, because a fixed name would lead back to the same
  // path.
  if (config_.GenNewLogFileDaily && config_.LogFileName.empty()) {
    const LocalTime now = LocalTime::now();
    if (now.year != chosenAt_.year || now.month != chosenAt_.month || now.day != chosenAt_.day) {
      chosenAt_ = now;
      // The old stream is closed and erased while filePath_ still names it; computeFilePath then
      // replaces the path using the new chosenAt_.
      if (auto it = l.files.find(filePath_); it != l.files.end()) {
        if (it->second) std::fclose(it->second);
        l.files.erase(it);
      }
      computeFilePath();
    }
  }
  if (filePath_.empty()) return nullptr;
  // A reference into the map, so the opened stream is stored by the assignment below, and a failed
  // open leaves a null that is retried next time.
  std::FILE*& file = l.files[filePath_];
  if (!file) file = openLogFile(filePath_, config_.Overwrite);
  return file;
}

// Does not look at Enable; vlogTo has done that for printf-style calls. The outputs are
// independent, so a file that cannot be opened does not stop the others.
void BaseLog::write(std::string_view text, const char* sourceFile, const char* function, int line) {
  std::lock_guard lk(lib().lock);
  const std::string formatted = formatLine(config_, LocalTime::now(), sourceFile ? sourceFile : "",
                                           function ? function : "", line, name_, text);
  if (config_.OutFlag & kOutFile) {
    if (std::FILE* file = openFile()) {
      const long size = std::ftell(file);
      // The size is tested before the line is added, so the last accepted line may carry the file
      // past kMaxFileBytes.
      if (size >= 0 && static_cast<uint64_t>(size) <= kMaxFileBytes) {
        std::fwrite(formatted.data(), 1, formatted.size(), file);
        if (config_.FlushBufferImmediately) std::fflush(file);
      }
    }
  }
  if (config_.OutFlag & kOutConsole) std::fwrite(formatted.data(), 1, formatted.size(), stdout);
  if (config_.OutFlag & kOutRemote) {
    auto& queue = lib().remote;
    // Dropping the oldest line bounds memory when lines come faster than the worker can send them.
    if (queue.size() >= kRemoteQueueLimit) queue.pop_front();
    queue.emplace_back(name_, formatted);
  }
  if (config_.OutFlag & kOutDebugger) std::fwrite(formatted.data(), 1, formatted.size(), stderr);
}

void ZelLog::logA(const char* sourceFile, const char* function, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogTo(*this, sourceFile, function, line, format, args);
  va_end(args);
}

// A repeated call returns true without starting a second worker. The new thread waits for the lock
// held here, so it first sees the state after this function has finished.
bool startLogging() {
  Library& l = lib();
  std::lock_guard lk(l.lock);
  if (l.initialised) return true;
  // stopLogging leaves the flag set; without this reset, a worker started later would end at once.
  l.stop = false;
  try {
    l.worker = std::thread(workerLoop);
  } catch (const std::system_error&) {
    return false;
  }
  l.initialised = true;
  return true;
}

bool createAppLogger() {
  Library& l = lib();
  std::lock_guard lk(l.lock);
  if (!l.initialised || l.loggers.count(kAppLoggerName)) return false;
  l.loggers.emplace(kAppLoggerName, std::make_unique<ZelLog>(kAppLoggerName));
  return true;
}

bool hasAppLogger() {
  std::lock_guard lk(lib().lock);
  return lib().loggers.count(kAppLoggerName) != 0;
}

ZelLog* getLogger(std::string_view name) {
  if (name.empty()) return nullptr;
  Library& l = lib();
  std::lock_guard lk(l.lock);
  const auto it = l.loggers.find(name);
  return it == l.loggers.end() ? nullptr : it->second.get();
}

void configureAppLogger() {
  Library& l = lib();
  std::lock_guard lk(l.lock);
  const auto it = l.loggers.find(kAppLoggerName);
  if (it == l.loggers.end()) return;
  // Works on a copy, so settings not named below keep their values, and setConfig can compare the
  // old folder and name with the new.
  LogConfig c = it->second->config();
  c.Enable = true;
  // The debugger channel would be standard error here, which is the user's
  // terminal, not a debugger: the application log goes to its file only.
  c.OutFlag = kOutFile;
  c.WithTime = true;
  c.WithMillisecond = false;
  c.WithSrcFile = true;
  c.WithFunction = false;
  c.DestUrl.clear();
  it->second->setConfig(c);
}

void setAppLogFolder(const std::string& folder) {
  Library& l = lib();
  std::lock_guard lk(l.lock);
  const auto it = l.loggers.find(kAppLoggerName);
  if (it == l.loggers.end()) return;
  LogConfig c = it->second->config();
  // Opening then omits O_TRUNC, and lines are added after whatever the file already holds.
  c.Overwrite = false;
  // Each line reaches the file at once, as it reached the debugger channel
  // before: a program ended by a signal keeps its last lines.
  c.FlushBufferImmediately = true;
  c.GenNewLogFileDaily = true;
  c.LogFileDir = folder;
  // A generated name is what lets GenNewLogFileDaily take effect in openFile.
  c.LogFileName.clear();
  it->second->setConfig(c);
}

// Lines still queued for the collector are discarded. Pointers obtained from getLogger are invalid
// afterwards.
void stopLogging() {
  Library& l = lib();
  std::thread worker;
  {
    std::lock_guard lk(l.lock);
    l.loggers.clear();
    for (auto& [path, file] : l.files)
      if (file) std::fclose(file);
    l.files.clear();
    l.remote.clear();
    l.stop = true;
    l.initialised = false;
    // The thread is moved out so that it can be joined after the lock is released. The worker
    // needs that lock to see stop, and joining while holding it would deadlock.
    worker = std::move(l.worker);
  }
  l.wake.notify_all();
  // Joined, not abandoned: a worker left running would outlive the state it uses.
  if (worker.joinable()) worker.join();
}

void logApp(const char* sourceFile, const char* function, int line, const char* format, ...) {
  Library& l = lib();
  // Held from the lookup to the end of the write, so stopLogging on another thread cannot destroy
  // the logger in between.
  std::lock_guard lk(l.lock);
  const auto it = l.loggers.find(kAppLoggerName);
  if (it == l.loggers.end() || it->second->kind == 1) return;
  va_list args;
  va_start(args, format);
  vlogTo(*it->second, sourceFile, function, line, format, args);
  va_end(args);
}

std::vector<RemoteBatch> takeRemoteBatches() {
  Library& l = lib();
  std::lock_guard lk(l.lock);
  std::vector<RemoteBatch> batches;
  for (auto& [logger, line] : l.remote) {
    // Only neighbouring lines are grouped, which keeps the overall order: lines from a, a, b, a
    // become three batches of 2, 1 and 1 lines.
    if (batches.empty() || batches.back().logger != logger) batches.push_back({logger, {}});
    batches.back().lines.push_back(std::move(line));
  }
  l.remote.clear();
  return batches;
}

std::string remoteBody(std::string_view logger, bool isText, std::string_view machine, std::string_view line) {
  std::string body = "logID=";
  body += logger;
  body += "&isText=";
  body += isText ? "1" : "0";
  body += "&machineID=";
  body += machine;
  body += "&logData=";
  // Base64 text may contain "+", "/" and "="; in a form body a bare "+" would be read as a space,
  // so the result is URL-encoded as well.
  body += util::urlEncode(::Base64Encode(line));
  return body;
}

}  // namespace ZelUtil
