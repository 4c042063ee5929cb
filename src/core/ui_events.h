#pragma once
// Work for the UI (main) thread: events run later, periodically or at once,
// counted in one-second ticks, on whatever loop pumps the UI thread. The
// programs give the manager the Qt event loop; tests and headless tools give
// it the plain loop of core/plain_loop.h.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace imcore {

// The one exception type an event may throw by pointer for its own onException.
class Exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace imcore

namespace module {

class IEvent {
 public:
  virtual void run() = 0;
  // Receives an imcore::Exception* that run threw (the event owns it then).
  virtual void onException(imcore::Exception* e) = 0;
  // Frees the event; it is not used afterwards.
  virtual void release() = 0;

 protected:
  ~IEvent() = default;
};

class ITimerEvent : public IEvent {
 public:
  virtual ~ITimerEvent() = default;
};

}  // namespace module

// One closure as an event. run() of an empty closure throws std::bad_function_call.
template <class Base>
class LambdaEvent final : public Base {
 public:
  explicit LambdaEvent(std::function<void()> work) : work_(std::move(work)) {}
  void run() override { work_(); }
  void onException(imcore::Exception* e) override { delete e; }
  void release() override { delete this; }

 private:
  std::function<void()> work_;
};

namespace core {

// The loop that pumps the UI thread, as the event manager sees it.
class IUiLoop {
 public:
  virtual ~IUiLoop() = default;
  // Any thread. Runs `work` once on the UI thread; dropped (destroyed unrun)
  // when the loop goes away first.
  virtual void post(std::function<void()> work) = 0;
  // UI thread. Calls `tick` on the UI thread every 1000 ms until stopTicks.
  virtual void startTicks(std::function<void()> tick) = 0;
  virtual void stopTicks() = 0;
};

}  // namespace core

class UiEventManager {
 public:
  enum Result : int { kOk = 0, kStartFailed = 2, kNullEvent = 3, kBadPeriod = 4 };
  static constexpr unsigned kMaxPeriod = 1000;

  // The process-wide manager.
  static UiEventManager& instance();

  UiEventManager() = default;
  ~UiEventManager();
  UiEventManager(const UiEventManager&) = delete;
  UiEventManager& operator=(const UiEventManager&) = delete;

  // --- UI thread ---
  // Starts ticking on `loop` and posts the events that were added with period 0
  // before; kOk also when already started.
  int start(core::IUiLoop& loop);
  // Teardown: stops the ticks, releases every registered event, forgets the loop.
  void stop();
  // One tick: advances every entry and runs the due ones, outside the lock.
  void onTimer();

  // --- any thread ---
  // Takes ownership of `event` (released exactly once). Period 0 runs it once
  // at the next turn of the loop; 1 to 1000 runs it after that many ticks, once
  // or (repeat) every period; another period is refused (kBadPeriod) and the
  // event released at once. Re-adding a registered event restarts its count
  // with the new period and repeat, keeping its place.
  int addEvent(module::IEvent* event, unsigned period, bool repeat);
  // Wraps `work` in a LambdaEvent and adds it; `created` receives the event, or
  // null when it was refused.
  int addLambda(unsigned period, bool repeat, std::function<void()> work,
                module::ITimerEvent** created = nullptr);
  // Releases every registered event and empties the list (deferred to the end
  // of a tick when called from an event's run).
  void clear();

  // Runs one event; exceptions stay here; releases it when owned.
  static void runEvent(module::IEvent* event, bool owned);

  // Registered entries (tests and diagnostics).
  [[nodiscard]] size_t size();

 private:
  struct Entry {
    uint64_t ticks = 0;
    unsigned period = 0;
    bool repeat = false;
    bool removed = false;
    module::IEvent* event = nullptr;
  };
  void post(module::IEvent* event);

  std::mutex mutex_;  // guards everything below
  core::IUiLoop* loop_ = nullptr;
  std::list<std::shared_ptr<Entry>> entries_;
  std::vector<module::IEvent*> waitingPosts_;  // period 0 before start
  int tickDepth_ = 0;
  uint64_t clears_ = 0;  // calls of clear(), so a tick sees one made by an event it ran
  std::vector<module::IEvent*> deferredReleases_;
};
