#include "log/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace qlog {
namespace {

namespace fs = std::filesystem;

std::atomic<int> gLevel{static_cast<int>(Level::Info)};

struct LocalTime {
  std::tm tm{};
  int millis = 0;
};

LocalTime now() {
  const auto t = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  LocalTime lt;
  localtime_r(&secs, &lt.tm);
  lt.millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
  return lt;
}

std::string_view baseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The appender: callers queue finished lines; one thread writes them, opening
// a new file when the day changes.
class FileSink {
 public:
  FileSink(fs::path folder, std::string prefix)
      : folder_(std::move(folder)), prefix_(std::move(prefix)), thread_([this] { run(); }) {}

  ~FileSink() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void push(std::string day, std::string line) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::move(day), std::move(line)});
      ++queued_;
    }
    wake_.notify_one();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    const uint64_t target = queued_;
    wake_.notify_one();
    done_.wait(lock, [&] { return written_ >= target || stopping_; });
  }

 private:
  struct Entry {
    std::string day;
    std::string line;
  };

  void run() {
    std::vector<Entry> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      batch.swap(queue_);
      const bool stop = stopping_;
      lock.unlock();
      for (const Entry& e : batch) writeLine(e);
      if (out_.is_open()) out_.flush();
      lock.lock();
      written_ += batch.size();
      batch.clear();
      done_.notify_all();
      if (stop && queue_.empty()) return;
    }
  }

  void writeLine(const Entry& e) {
    if (e.day != day_ || !out_.is_open()) {
      out_.close();
      day_ = e.day;
      const fs::path file = folder_ / (prefix_ + "_" + day_ + ".log");
      out_.open(file, std::ios::app | std::ios::binary);
      std::error_code ec;
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    }
    if (out_.is_open()) out_ << e.line;
  }

  const fs::path folder_;
  const std::string prefix_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<Entry> queue_;
  uint64_t queued_ = 0;
  uint64_t written_ = 0;
  bool stopping_ = false;
  std::string day_;
  std::ofstream out_;  // sink thread only
  std::thread thread_;
};

std::mutex gSinkMutex;
std::shared_ptr<FileSink> gSink;

std::shared_ptr<FileSink> currentSink() {
  std::lock_guard lock(gSinkMutex);
  return gSink;
}

char levelLetter(Level level) {
  switch (level) {
    case Level::Debug: return 'D';
    case Level::Info: return 'I';
    case Level::Error: return 'E';
  }
  return '?';
}

uint64_t threadNumber() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t mine = next++;
  return mine;
}

}  // namespace

void setLevel(Level level) { gLevel = static_cast<int>(level); }

bool enabled(Level level) { return static_cast<int>(level) >= gLevel.load(std::memory_order_relaxed); }

void write(Level level, const char* file, const char* function, int line, std::string message) {
  const auto sink = currentSink();
  if (!sink) return;
  const LocalTime t = now();
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &t.tm);
  char stamp[40];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t.tm);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03d", t.millis);
  std::string text = format("[%_][%_][%_][%_:%_, %_][", levelLetter(level), stamp, threadNumber(),
                            baseName(file), line, function);
  text += message;
  text += '\n';
  sink->push(day, std::move(text));
}

bool openFileSink(const std::string& folder, const std::string& prefix) {
  std::error_code ec;
  const fs::path dir(folder);
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return false;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (!fs::is_directory(dir, ec)) return false;
  auto sink = std::make_shared<FileSink>(dir, prefix);
  std::shared_ptr<FileSink> old;
  {
    std::lock_guard lock(gSinkMutex);
    old.swap(gSink);
    gSink = std::move(sink);
  }
  return true;  // `old` flushes and stops as it goes
}

void flush() {
  if (const auto sink = currentSink()) sink->flush();
}

void closeFileSink() {
  std::shared_ptr<FileSink> old;
  std::lock_guard lock(gSinkMutex);
  old.swap(gSink);
}

}  // namespace qlog
