#pragma once
// A receiver that other threads call into (an observer, a callback, a sender)
// together with who is inside a call to it. Replacing or clearing it returns
// only once no other thread is still inside a call to the receiver it
// replaced, so that receiver's owner may be destroyed right after (a window
// closing while a network thread reports to it). A receiver replacing itself
// from inside its own call does not wait for itself, and calls into the newer
// receiver never hold up the replacement. Any number of threads may be inside
// calls at once.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace util {

template <class T>
class CallGuard {
 public:
  CallGuard() = default;
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  void set(T* receiver) {
    std::unique_lock lock(mutex_);
    receiver_ = receiver;
    const std::uint64_t replaced = generation_++;
    const auto self = std::this_thread::get_id();
    left_.wait(lock, [&] {
      return std::none_of(inside_.begin(), inside_.end(),
                          [&](const Caller& c) { return c.generation <= replaced && c.thread != self; });
    });
  }

  // Runs call(receiver) when a receiver is set; false when none is.
  template <class Call>
  bool call(Call&& call) {
    Caller me{std::this_thread::get_id(), 0};
    T* receiver = nullptr;
    {
      std::lock_guard lock(mutex_);
      receiver = receiver_;
      if (!receiver) return false;
      me.generation = generation_;
      inside_.push_back(me);
    }
    const Leave leave{*this, me};
    std::forward<Call>(call)(*receiver);
    return true;
  }

 private:
  struct Caller {
    std::thread::id thread;
    std::uint64_t generation;
    bool operator==(const Caller&) const = default;
  };
  // Leaves on return and on a throw alike. Notifies under the lock: once the
  // replacing thread sees this call gone, its owner may destroy the guard.
  struct Leave {
    CallGuard& guard;
    Caller me;
    ~Leave() {
      std::lock_guard lock(guard.mutex_);
      guard.inside_.erase(std::find(guard.inside_.begin(), guard.inside_.end(), me));
      guard.left_.notify_all();
    }
  };

  std::mutex mutex_;
  std::condition_variable left_;
  T* receiver_ = nullptr;
  std::uint64_t generation_ = 0;  // raised by every set; a call keeps the one it entered under
  std::vector<Caller> inside_;    // one entry per call in progress
};

}  // namespace util
