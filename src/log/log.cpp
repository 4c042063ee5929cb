#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qlog {
namespace {

namespace fs = std::filesystem;

std::atomic<int> gLevel{static_cast<int>(Level::Info)};

std::string_view baseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// How long the writer lets a burst of lines grow before it writes them, and
// the queued bytes that make it write at once.
constexpr auto kLinger = std::chrono::milliseconds(20);
constexpr size_t kWriteAtBytes = 64 * 1024;
// The longest a sleeping writer or a flush goes without looking again, should
// a wake-up be lost.
constexpr auto kRecheck = std::chrono::milliseconds(100);

// The queue between callers and the writer thread, and the writer. It lives
// for the whole process (callers may log while it is opened or closed); the
// writer runs while a sink is open. A caller wakes the writer only for the
// first line after a quiet spell, when a burst has grown large, or when the
// queue is full, so a busy stream of lines costs no system call per line.
class LineQueue {
 public:
  bool accepting() const { return open_.load(std::memory_order_relaxed); }

  void push(int day, std::string line) {
    std::unique_lock lock(mutex_);
    if (!open_.load(std::memory_order_relaxed)) return;
    if (!queue_.empty() && bytes_ + line.size() > capacity_) {
      // Full: the caller waits for the writer rather than lose the line or grow.
      ++callersWaiting_;
      if (std::exchange(writerIdle_, false) | std::exchange(writerLingers_, false)) writerWake_.notify_one();
      roomFree_.wait(lock, [&] {
        return !open_.load(std::memory_order_relaxed) || queue_.empty() || bytes_ + line.size() <= capacity_;
      });
      --callersWaiting_;
      if (!open_.load(std::memory_order_relaxed)) return;
    }
    bytes_ += line.size();
    queue_.push_back(Entry{day, std::move(line)});
    ++queued_;
    const bool wake = std::exchange(writerIdle_, false) ||
                      (bytes_ >= std::min(kWriteAtBytes, capacity_ / 4) && std::exchange(writerLingers_, false));
    lock.unlock();
    if (wake) writerWake_.notify_one();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    if (!running_) return;
    const uint64_t target = queued_;
    ++flushers_;
    // Timed rounds, each waking the writer again: progress never hangs on
    // one wake-up getting through.
    while (done_ < target && running_) {
      if (std::exchange(writerIdle_, false) | std::exchange(writerLingers_, false)) writerWake_.notify_one();
      written_.wait_for(lock, kRecheck);
    }
    --flushers_;
  }

  void open(fs::path folder, std::string prefix, size_t capacity) {
    std::lock_guard life(lifeMutex_);
    stopWriter();
    std::lock_guard lock(mutex_);
    capacity_ = capacity;
    open_.store(true);
    running_ = true;
    writer_ = std::thread([this, folder = std::move(folder), prefix = std::move(prefix)] { run(folder, prefix); });
  }

  void close() {
    std::lock_guard life(lifeMutex_);
    stopWriter();
  }

 private:
  struct Entry {
    int day = 0;
    std::string line;
  };

  // Under `lock`; releases it.
  void wakeWriter(std::unique_lock<std::mutex>& lock) {
    const bool asleep = std::exchange(writerIdle_, false) | std::exchange(writerLingers_, false);
    lock.unlock();
    if (asleep) writerWake_.notify_one();
  }

  // Lines queued before the stop are written; callers waiting for room drop theirs.
  void stopWriter() {
    {
      std::lock_guard lock(mutex_);
      if (!writer_.joinable()) return;
      open_.store(false);
      stopping_ = true;
    }
    writerWake_.notify_one();
    roomFree_.notify_all();
    writer_.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    running_ = false;
    written_.notify_all();
  }

  void run(const fs::path& folder, const std::string& prefix) {
    std::ofstream out;
    int day = 0;
    std::vector<Entry> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        if (stopping_) return;
        writerIdle_ = true;
        writerWake_.wait_for(lock, kRecheck, [&] { return stopping_ || !queue_.empty(); });
        writerIdle_ = false;
        continue;
      }
      // One write for a burst rather than one per line, unless someone waits.
      auto urgent = [&] {
        return stopping_ || flushers_ > 0 || callersWaiting_ > 0 || bytes_ >= std::min(kWriteAtBytes, capacity_ / 4);
      };
      if (!urgent()) {
        writerLingers_ = true;
        writerWake_.wait_for(lock, kLinger, urgent);
        writerLingers_ = false;
      }
      batch.swap(queue_);
      bytes_ = 0;
      if (callersWaiting_ > 0) roomFree_.notify_all();
      lock.unlock();
      for (const Entry& e : batch) {
        if (e.day != day || !out.is_open()) {
          out.close();
          day = e.day;
          char name[16];
          std::snprintf(name, sizeof name, "%08d", day);
          const fs::path file = folder / (prefix + "_" + name + ".log");
          out.open(file, std::ios::app | std::ios::binary);
          std::error_code ec;
          fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        }
        if (out.is_open()) out << e.line;
      }
      if (out.is_open()) out.flush();
      const size_t n = batch.size();
      batch.clear();
      lock.lock();
      done_ += n;
      if (flushers_ > 0) written_.notify_all();
    }
  }

  std::mutex lifeMutex_;  // one open or close at a time
  std::mutex mutex_;
  std::condition_variable writerWake_;
  std::condition_variable roomFree_;
  std::condition_variable written_;
  std::atomic<bool> open_{false};
  std::vector<Entry> queue_;
  size_t bytes_ = 0;
  size_t capacity_ = kDefaultQueueBytes;
  uint64_t queued_ = 0;
  uint64_t done_ = 0;
  int callersWaiting_ = 0;
  int flushers_ = 0;
  bool writerIdle_ = false;    // the writer sleeps until a line comes
  bool writerLingers_ = false;  // the writer lets a burst grow
  bool stopping_ = false;
  bool running_ = false;  // a writer thread runs (guarded by mutex_; writer_ itself by lifeMutex_)
  std::thread writer_;
};

// Never destroyed: threads may log while the process exits.
LineQueue& lines() {
  static LineQueue* const queue = new LineQueue;
  return *queue;
}

char levelLetter(Level level) {
  switch (level) {
    case Level::Debug: return 'D';
    case Level::Info: return 'I';
    case Level::Error: return 'E';
  }
  return '?';
}

// The time stamp down to the second and the day, made again only when the
// second changes: the local-time conversion is the dearest part of a line.
struct SecondStamp {
  std::time_t second = -1;
  char text[24] = {};
  size_t length = 0;
  int day = 0;
};

struct ThreadStamp {
  uint64_t number;
  SecondStamp stamp;
};

ThreadStamp& threadStamp() {
  static std::atomic<uint64_t> next{1};
  thread_local ThreadStamp mine{next++, {}};
  return mine;
}

}  // namespace

void setLevel(Level level) { gLevel = static_cast<int>(level); }

bool enabled(Level level) { return static_cast<int>(level) >= gLevel.load(std::memory_order_relaxed); }

namespace detail {

bool sinkOpen() { return lines().accepting(); }

int appendHead(std::string& out, Level level, const char* file, const char* function, int line) {
  const auto t = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  const int millis =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
  ThreadStamp& mine = threadStamp();
  SecondStamp& s = mine.stamp;
  if (secs != s.second) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    s.second = secs;
    s.length = std::strftime(s.text, sizeof s.text, "%Y-%m-%d %H:%M:%S", &tm);
    s.day = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
  }
  const char ms[] = {'.', char('0' + millis / 100), char('0' + millis / 10 % 10), char('0' + millis % 10), '\0'};
  out += '[';
  out += levelLetter(level);
  out += "][";
  out.append(s.text, s.length);
  out += ms;
  out += "][";
  detail::appendArg(out, mine.number);
  out += "][";
  out += baseName(file);
  out += ':';
  detail::appendArg(out, line);
  out += ", ";
  out += function;
  out += "][";
  return s.day;
}

void pushLine(int day, std::string line) { lines().push(day, std::move(line)); }

}  // namespace detail

bool openFileSink(const std::string& folder, const std::string& prefix, size_t queueBytes) {
  std::error_code ec;
  const fs::path dir(folder);
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return false;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (!fs::is_directory(dir, ec)) return false;
  lines().open(dir, prefix, queueBytes);
  return true;
}

void flush() { lines().flush(); }

void closeFileSink() { lines().close(); }

}  // namespace qlog
