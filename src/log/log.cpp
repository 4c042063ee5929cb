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
  size_t start = path.size();
  while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
  return path.substr(start);
}

// How long the writer lets a burst of lines grow before it writes them, and
// the queued bytes that make it write at once.
constexpr auto kLinger = std::chrono::milliseconds(20);
constexpr size_t kWriteAtBytes = 64 * 1024;
// The longest a sleeping writer or a flush goes without looking again, should
// a wake-up be lost.
constexpr auto kRecheck = std::chrono::milliseconds(100);

// A day's file larger than this keeps only its newest part, so a busy day
// (a flood of pushes) cannot fill the disk.
constexpr std::uintmax_t kTrimAbove = 0x9FFFFF;
constexpr std::uintmax_t kTrimKeep = 0x500000;

// Rewrites the file with its last kTrimKeep bytes, through a temporary file
// so a crash leaves either the whole file or the trimmed one.
void keepTail(const fs::path& file) {
  std::string tail(kTrimKeep, '\0');
  {
    std::ifstream in(file, std::ios::binary);
    in.seekg(-static_cast<std::streamoff>(kTrimKeep), std::ios::end);
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return;
  }
  fs::path temp = file;
  temp += ".trim";
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (!out.write(tail.data(), static_cast<std::streamsize>(tail.size())) || !out.flush()) {
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
}

// Trims the file when it is larger than kTrimAbove, closing `open` (the
// file's stream) first; true when it did.
bool keepTailWhenLarge(const fs::path& file, std::ofstream* open = nullptr) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size <= kTrimAbove) return false;
  if (open) open->close();
  keepTail(file);
  return true;
}

// The queue between callers and the writer thread, and the writer. It lives
// for the whole process (callers may log while it is opened or closed); the
// writer runs while a sink is open. Lines are kept as one run of bytes that a
// caller appends to under the lock (no allocation per line once the run has
// grown) and that the writer swaps for its own emptied run; each change of
// day is marked so a batch can go to more than one daily file. A caller wakes
// the writer only for the first line after a quiet spell, when a burst has
// grown large, or when the queue is full, so a busy stream of lines costs no
// system call per line.
class LineQueue {
 public:
  bool accepting() const { return open_.load(std::memory_order_relaxed); }

  void push(int day, std::string_view line) {
    std::unique_lock lock(mutex_);
    if (!open_.load(std::memory_order_relaxed)) return;
    if (!pending_.empty() && pending_.size() + line.size() > capacity_) {
      // Full: the caller waits for the writer rather than lose the line or grow.
      ++callersWaiting_;
      if (std::exchange(writerIdle_, false) | std::exchange(writerLingers_, false)) writerWake_.notify_one();
      roomFree_.wait(lock, [&] {
        return !open_.load(std::memory_order_relaxed) || pending_.empty() ||
               pending_.size() + line.size() <= capacity_;
      });
      --callersWaiting_;
      if (!open_.load(std::memory_order_relaxed)) return;
    }
    if (pending_.empty() || day != days_.back().day) days_.push_back(DayMark{pending_.size(), day});
    pending_.append(line);
    ++pendingLines_;
    ++queued_;
    const bool wake = std::exchange(writerIdle_, false) ||
                      (pending_.size() >= std::min(kWriteAtBytes, capacity_ / 4) && std::exchange(writerLingers_, false));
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
  // Where in the run of bytes the lines of a day begin.
  struct DayMark {
    size_t offset = 0;
    int day = 0;
  };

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
    fs::path file;
    int day = 0;
    std::string batch;
    std::vector<DayMark> days;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (pending_.empty()) {
        if (stopping_) return;
        writerIdle_ = true;
        writerWake_.wait_for(lock, kRecheck, [&] { return stopping_ || !pending_.empty(); });
        writerIdle_ = false;
        continue;
      }
      // One write for a burst rather than one per line, unless someone waits.
      auto urgent = [&] {
        return stopping_ || flushers_ > 0 || callersWaiting_ > 0 ||
               pending_.size() >= std::min(kWriteAtBytes, capacity_ / 4);
      };
      if (!urgent()) {
        writerLingers_ = true;
        writerWake_.wait_for(lock, kLinger, urgent);
        writerLingers_ = false;
      }
      batch.swap(pending_);
      days.swap(days_);
      const uint64_t n = std::exchange(pendingLines_, 0);
      if (callersWaiting_ > 0) roomFree_.notify_all();
      lock.unlock();
      for (size_t i = 0; i < days.size(); ++i) {
        if (days[i].day != day || !out.is_open()) {
          out.close();
          day = days[i].day;
          char name[16];
          std::snprintf(name, sizeof name, "%08d", day);
          file = folder / (prefix + "_" + name + ".log");
          keepTailWhenLarge(file);
          out.open(file, std::ios::app | std::ios::binary);
          std::error_code ec;
          fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        }
        const size_t from = days[i].offset, to = i + 1 < days.size() ? days[i + 1].offset : batch.size();
        if (out.is_open()) out.write(batch.data() + from, static_cast<std::streamsize>(to - from));
      }
      if (out.is_open()) {
        out.flush();
        if (keepTailWhenLarge(file, &out)) out.open(file, std::ios::app | std::ios::binary);
      }
      batch.clear();  // keeps its room for the next swap
      days.clear();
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
  std::string pending_;         // the queued lines, end to end
  std::vector<DayMark> days_;   // the first at offset 0 whenever pending_ holds a line
  uint64_t pendingLines_ = 0;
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

int appendHead(std::string& out, Level level, std::string_view file, std::string_view function, int line) {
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

void pushLine(int day, std::string_view line) { lines().push(day, line); }

namespace {
// The string each thread formats its lines in; it keeps its room between lines.
struct Scratch {
  std::string text;
  bool busy = false;
  // A line logged while the thread's own variables are being destroyed takes a string of its own.
  ~Scratch() { busy = true; }
};
thread_local Scratch tScratch;
// Room kept for the next line; a rare longer line gives its room back.
constexpr size_t kScratchKeep = 16 * 1024;
}  // namespace

LineText::LineText() {
  if (tScratch.busy) {  // a line formatted while formatting another (an argument that logs)
    text_ = &own_;
    return;
  }
  tScratch.busy = true;
  tScratch.text.clear();
  text_ = &tScratch.text;
}

LineText::~LineText() {
  if (text_ != &tScratch.text) return;
  if (tScratch.text.capacity() > kScratchKeep) tScratch.text = std::string();
  tScratch.busy = false;
}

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
