#pragma once
// The one hop from any thread to a window's thread. A mailbox belongs to one
// receiver object; other threads keep a shared pointer to it and post closures,
// which run on the receiver's thread in the order each thread posted them. Once
// the receiver is gone, posts are refused, and closures still queued for it are
// destroyed without running.
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace ui {

class TaskMailbox {
 public:
  // Receiver's thread.
  explicit TaskMailbox(QObject* receiver) : receiver_(receiver) {}
  // Receiver's thread, before the receiver is destroyed. Later posts are refused.
  void close();

  // Any thread. False (and `task` destroyed here) when the receiver is gone.
  bool post(std::function<void()> task);

 private:
  std::mutex lock_;
  QObject* receiver_;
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
