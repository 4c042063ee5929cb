#pragma once
// The one hop from any thread to a window's thread. A mailbox belongs to one
// receiver object; other threads keep a shared pointer to it and post closures,
// which run on the receiver's thread in the order they were posted. Once the
// receiver is gone, posts are refused, and closures still queued for it are
// destroyed without running.
//
// The closures wait in the mailbox's own queue, and one event at a time asks
// the receiver's thread to run them: a burst of posts costs one event, and a
// run stops after a slice of time and goes on after the thread's other events
// (timers, input, painting), so a burst never holds the thread for long.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace ui {

class TaskMailbox : public std::enable_shared_from_this<TaskMailbox> {
 public:
  // The longest stretch one run of queued closures holds the receiver's thread
  // before it lets the thread's other events in (one closure is never cut).
  static constexpr std::chrono::milliseconds kSlice{8};

  // Receiver's thread. Made with std::make_shared: the queued run refers to it weakly.
  explicit TaskMailbox(QObject* receiver) : receiver_(receiver) {}
  // Receiver's thread, before the receiver is destroyed. Later posts are
  // refused; closures still queued are destroyed here.
  void close();

  // Any thread. False (and `task` destroyed here) when the receiver is gone.
  bool post(std::function<void()> task);

 private:
  // Receiver's thread: runs queued closures for one slice.
  void run();
  // With the lock held: asks the receiver's thread for a run.
  void requestRunLocked();

  std::mutex lock_;
  QObject* receiver_;
  std::deque<std::function<void()>> queue_;
  bool runRequested_ = false;
};

using Mailbox = std::shared_ptr<TaskMailbox>;

// A hidden object that runs posted closures on the thread that made it: the
// place where work from other threads lands when no window is its target.
class UiTaskWindow {
 public:
  UiTaskWindow();
  ~UiTaskWindow();
  UiTaskWindow(const UiTaskWindow&) = delete;
  UiTaskWindow& operator=(const UiTaskWindow&) = delete;

  // Any thread; a failed post is not reported.
  void postTask(std::function<void()> task) { (void)mailbox_->post(std::move(task)); }
  [[nodiscard]] Mailbox mailbox() const { return mailbox_; }

 private:
  std::unique_ptr<QObject> receiver_;
  Mailbox mailbox_;
};

}  // namespace ui
