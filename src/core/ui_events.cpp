#include "core/ui_events.h"

#include <algorithm>
#include <utility>

#include "log/log.h"

namespace {

// A posted event that the loop drops unrun is still released once.
struct PostedEvent {
  module::IEvent* event;
  explicit PostedEvent(module::IEvent* e) : event(e) {}
  ~PostedEvent() {
    if (event) event->release();
  }
  void run() { UiEventManager::runEvent(std::exchange(event, nullptr), true); }
};

}  // namespace

UiEventManager& UiEventManager::instance() {
  static UiEventManager manager;
  return manager;
}

UiEventManager::~UiEventManager() { stop(); }

int UiEventManager::start(core::IUiLoop& loop) {
  std::vector<module::IEvent*> waiting;
  {
    std::lock_guard lock(mutex_);
    if (loop_) return kOk;
    loop_ = &loop;
    waiting.swap(waitingPosts_);
  }
  loop.startTicks([this] { onTimer(); });
  for (module::IEvent* e : waiting) post(e);
  return kOk;
}

void UiEventManager::stop() {
  core::IUiLoop* loop;
  {
    std::lock_guard lock(mutex_);
    loop = std::exchange(loop_, nullptr);
  }
  if (loop) loop->stopTicks();
  clear();
  std::vector<module::IEvent*> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(waitingPosts_);
  }
  for (module::IEvent* e : waiting) e->release();
}

void UiEventManager::post(module::IEvent* event) {
  auto posted = std::make_shared<PostedEvent>(event);
  // Handed to the loop under the lock: once stop() has taken the loop away,
  // nothing reaches it, so it may be destroyed right after.
  std::lock_guard lock(mutex_);
  if (!loop_) {  // not started yet: it runs at start
    posted->event = nullptr;
    waitingPosts_.push_back(event);
    return;
  }
  loop_->post([posted] { posted->run(); });
}

int UiEventManager::addEvent(module::IEvent* event, unsigned period, bool repeat) {
  if (!event) return kNullEvent;
  if (period > kMaxPeriod) {
    event->release();
    return kBadPeriod;
  }
  if (period == 0) {
    post(event);
    return kOk;
  }
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [event](const auto& entry) { return entry->event == event; });
  if (it != entries_.end()) {
    (*it)->ticks = 0;
    (*it)->period = period;
    (*it)->repeat = repeat;
  } else {
    auto entry = std::make_shared<Entry>();
    entry->period = period;
    entry->repeat = repeat;
    entry->event = event;
    entries_.push_back(std::move(entry));
  }
  return kOk;
}

int UiEventManager::addLambda(unsigned period, bool repeat, std::function<void()> work,
                              module::ITimerEvent** created) {
  auto* event = new LambdaEvent<module::ITimerEvent>(std::move(work));
  const int result = addEvent(event, period, repeat);  // a refused event is released there
  if (created) *created = result == kOk ? event : nullptr;
  return result;
}

void UiEventManager::clear() {
  std::vector<module::IEvent*> released;
  {
    std::lock_guard lock(mutex_);
    ++clears_;
    for (auto& entry : entries_) {
      entry->removed = true;
      released.push_back(entry->event);
    }
    entries_.clear();
    if (tickDepth_ > 0) {  // an event of this tick may be running: release after the tick
      deferredReleases_.insert(deferredReleases_.end(), released.begin(), released.end());
      return;
    }
  }
  for (module::IEvent* e : released) e->release();
}

void UiEventManager::onTimer() {
  struct Due {
    std::shared_ptr<Entry> entry;
    bool owned;
  };
  std::vector<Due> due;
  uint64_t clearsBefore = 0;
  {
    std::lock_guard lock(mutex_);
    ++tickDepth_;
    clearsBefore = clears_;
    for (auto it = entries_.begin(); it != entries_.end();) {
      Entry& e = **it;
      if (++e.ticks < e.period) {
        ++it;
        continue;
      }
      e.ticks = 0;
      if (e.repeat) {
        due.push_back({*it, false});
        ++it;
      } else {
        e.removed = true;
        due.push_back({*it, true});
        it = entries_.erase(it);
      }
    }
  }
  for (const Due& d : due) {
    bool dropped = false;
    {
      // Cleared by an earlier event of this tick: a due one-shot, already
      // taken off the table, is dropped too.
      std::lock_guard lock(mutex_);
      dropped = (!d.owned && d.entry->removed) || clears_ != clearsBefore;
    }
    if (!dropped) {
      runEvent(d.entry->event, d.owned);
    } else if (d.owned) {
      d.entry->event->release();
    }
  }
  std::vector<module::IEvent*> released;
  {
    std::lock_guard lock(mutex_);
    if (--tickDepth_ == 0) released.swap(deferredReleases_);
  }
  for (module::IEvent* e : released) e->release();
}

void UiEventManager::runEvent(module::IEvent* event, bool owned) {
  if (!event) return;
  qlog::runGuarded("ui event", [&] {
    try {
      event->run();
    } catch (imcore::Exception* e) {  // the event's own failures go to its handler
      qlog::runGuarded("ui event exception handler", [&] { event->onException(e); });
    }
  });
  if (owned) event->release();
}

size_t UiEventManager::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}
