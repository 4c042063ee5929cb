#include "platform/crash/crash_report.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathMax = 4096;

// Fixed before any crash: the handler may not allocate.
char gPathStart[kPathMax];  // folder + prefix + "_"
char gBuildDate[64];
long gUtcOffset = 0;  // seconds east of UTC, taken at install
std::atomic<bool> gReported{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Async-signal-safe text building into a fixed buffer.
struct Text {
  char buf[512];
  size_t len = 0;
  void add(const char* s) {
    while (*s && len < sizeof buf) buf[len++] = *s++;
  }
  void addUnsigned(uint64_t v, unsigned base, int width = 0) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v);
    while (n < width) digits[n++] = '0';
    while (n > 0 && len < sizeof buf) buf[len++] = digits[--n];
  }
  void writeTo(int fd) const {
    size_t done = 0;
    while (done < len) {
      const ssize_t n = write(fd, buf + done, len - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
};

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

void addLocalTime(Text& t) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t secs = static_cast<int64_t>(now.tv_sec) + gUtcOffset;
  int64_t days = secs / 86400, rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  t.addUnsigned(static_cast<uint64_t>(y), 10, 4);
  t.addUnsigned(m, 10, 2);
  t.addUnsigned(d, 10, 2);
  t.addUnsigned(static_cast<uint64_t>(rest / 3600), 10, 2);
  t.addUnsigned(static_cast<uint64_t>(rest / 60 % 60), 10, 2);
  t.addUnsigned(static_cast<uint64_t>(rest % 60), 10, 2);
}

void copyMaps(int out) {
  const int in = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0)
    if (write(out, buf, static_cast<size_t>(n)) != n) break;
  close(in);
}

// Copies memory the crash may have left unmapped: the kernel answers a bad
// address with an error where a plain load would fault inside the handler.
bool readMemory(uintptr_t address, void* into, size_t size) {
  iovec local{into, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

struct Registers {
  uintptr_t pc = 0, sp = 0, fp = 0;
};

Registers registersOf(const void* context) {
  Registers r;
  if (!context) return r;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  r.pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  r.sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  r.fp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  r.pc = uc->uc_mcontext.pc;
  r.sp = uc->uc_mcontext.sp;
  r.fp = uc->uc_mcontext.regs[29];
#else
  (void)uc;
#endif
  return r;
}

void writeLine(int fd, const char* prefix, uint64_t value) {
  Text t;
  t.add(prefix);
  t.addUnsigned(value, 16);
  t.add("\n");
  t.writeTo(fd);
}

// glibc's backtrace() may take locks and load the unwinder, so the frames come
// from the interrupted registers instead: the faulting address, then the
// return addresses along the frame-pointer chain for as long as it stays a
// plausible chain upward through the stack. Code built without frame
// pointers ends the chain early; the raw stack words after it still hold the
// return addresses for an offline reader with the memory map.
void writeFrames(int fd, const Registers& r) {
  constexpr uintptr_t kMostFrameSize = 1 << 20;
  constexpr int kMostFrames = 64;
  if (r.pc == 0) return;
  writeLine(fd, "0x", r.pc);
  uintptr_t fp = r.fp, below = r.sp;
  for (int i = 1; i < kMostFrames; ++i) {
    if (fp < below || fp - below > kMostFrameSize || fp % sizeof(uintptr_t) != 0) return;
    uintptr_t frame[2];  // the caller's frame pointer, the return address
    if (!readMemory(fp, frame, sizeof frame) || frame[1] == 0) return;
    writeLine(fd, "0x", frame[1]);
    if (frame[0] <= fp) return;
    below = fp;
    fp = frame[0];
  }
}

void writeStackWords(int fd, uintptr_t sp) {
  constexpr size_t kWordsPerRead = 64;
  constexpr size_t kMostWords = 1024;
  if (sp == 0) return;
  writeLine(fd, "stack from 0x", sp);
  uintptr_t words[kWordsPerRead];
  for (size_t done = 0; done < kMostWords; done += kWordsPerRead) {
    // The stack's top may end inside this block: read what is mapped.
    if (!readMemory(sp + done * sizeof(uintptr_t), words, sizeof words)) return;
    for (uintptr_t w : words) writeLine(fd, "", w);
  }
}

void writeReport(int sig, const siginfo_t* info, const void* context) {
  Text path;
  path.add(gPathStart);
  addLocalTime(path);
  path.add(".dmp");
  if (path.len >= sizeof path.buf) return;
  path.buf[path.len] = '\0';
  const int fd = open(path.buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Text head;
  head.add("signal ");
  head.addUnsigned(static_cast<uint64_t>(sig), 10);
  head.add(" (");
  head.add(sigabbrev_np(sig) ? sigabbrev_np(sig) : "?");
  head.add(")\ncode ");
  head.addUnsigned(static_cast<uint64_t>(static_cast<unsigned>(info ? info->si_code : 0)), 10);
  head.add("\naddress 0x");
  head.addUnsigned(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
  head.add("\nbuild ");
  head.add(gBuildDate);
  head.add("\npid ");
  head.addUnsigned(static_cast<uint64_t>(getpid()), 10);
  head.add("\nthread ");
  head.addUnsigned(static_cast<uint64_t>(syscall(SYS_gettid)), 10);
  head.add("\n\nbacktrace:\n");
  head.writeTo(fd);
  const Registers registers = registersOf(context);
  writeFrames(fd, registers);
  writeStackWords(fd, registers.sp);
  Text mapsHead;
  mapsHead.add("\nmaps:\n");
  mapsHead.writeTo(fd);
  copyMaps(fd);
  close(fd);
}

void onCrash(int sig, siginfo_t* info, void* context) {
  if (gReported.exchange(true)) {
    // Another thread is writing the report; it ends the process when done.
    for (;;) pause();
  }
  const int savedErrno = errno;
  writeReport(sig, info, context);
  errno = savedErrno;
  // Die of the same signal: with the default action back, the pending raise
  // (or the faulting instruction run again) ends the process.
  signal(sig, SIG_DFL);
  raise(sig);
}

// An alternate signal stack belongs to one thread: a thread without one dies
// of a stack overflow silently, since the handler has no stack to run on.
constexpr size_t kAltStackSize = 64 * 1024;
std::atomic<bool> gInstalled{false};

void useAltStack(void* memory) {
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = kAltStackSize;
  sigaltstack(&ss, nullptr);
}

// Lives as long as its thread; the stack is switched off before it goes.
struct ThreadAltStack {
  void* memory = MAP_FAILED;
  ThreadAltStack() {
    memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory != MAP_FAILED) useAltStack(memory);
  }
  ~ThreadAltStack() {
    if (memory == MAP_FAILED) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, kAltStackSize);
  }
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;
};

struct ThreadStart {
  void* (*routine)(void*);
  void* arg;
};

// Unused in the sanitizer builds, which keep their own pthread_create.
[[maybe_unused]] void* startWithAltStack(void* p) {
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  // thread_local: its destructor also runs when the thread leaves by pthread_exit.
  thread_local ThreadAltStack altStack;
  return start.routine(start.arg);
}

}  // namespace

}  // namespace platform

// The sanitizers bring their own pthread_create and crash reports.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVEL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_SANITIZED 1
#endif

#ifndef QUORVEL_SANITIZED
// Every thread of the program, whoever starts it (the toolkit, the browser
// engine, libraries), comes through here once the reporter is installed and
// gets an alternate stack of its own.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!create) return EAGAIN;
  if (!platform::gInstalled.load()) return create(thread, attr, routine, arg);
  auto* start = new (std::nothrow) platform::ThreadStart{routine, arg};
  if (!start) return EAGAIN;
  const int result = create(thread, attr, platform::startWithAltStack, start);
  if (result != 0) delete start;
  return result;
}
#endif

namespace platform {

void installCrashReporter(const std::string& folder, const std::string& prefix, const std::string& buildDate) {
  const std::string start = folder + prefix + "_";
  std::strncpy(gPathStart, start.c_str(), sizeof gPathStart - 1);
  std::strncpy(gBuildDate, buildDate.c_str(), sizeof gBuildDate - 1);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  gUtcOffset = local.tm_gmtoff;
  static char altStack[kAltStackSize];
  useAltStack(altStack);
  gInstalled = true;
  struct sigaction sa{};
  sa.sa_sigaction = onCrash;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A second fault while the report is written, on the same thread, must end
  // the process rather than nest a handler that would wait for itself.
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace platform
