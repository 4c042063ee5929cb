#include "ui/task_mailbox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include "log/log.h"

namespace ui {

void TaskMailbox::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    receiver_ = nullptr;
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a closure's captures may post again.
}

bool TaskMailbox::post(std::function<void()> task) {
  // The lock keeps the receiver alive for the length of the post: close() runs
  // in the receiver's destructor and waits for it. Qt deletes the events still
  // queued for a receiver when it is destroyed, the request for a run included.
  std::lock_guard<std::mutex> hold(lock_);
  if (!receiver_) return false;
  queue_.push_back(std::move(task));
  if (!runRequested_) requestRunLocked();
  return true;
}

void TaskMailbox::requestRunLocked() {
  runRequested_ = true;
  QMetaObject::invokeMethod(
      receiver_,
      [box = weak_from_this()] {
        if (const auto self = box.lock()) self->run();
      },
      Qt::QueuedConnection);
}

void TaskMailbox::run() {
  const auto until = std::chrono::steady_clock::now() + kSlice;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (queue_.empty() || !receiver_) {
        runRequested_ = false;
        return;
      }
      if (std::chrono::steady_clock::now() >= until) {
        requestRunLocked();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A posted task must not throw into the event loop.
    qlog::runGuarded("ui task", task);
  }
}

UiTaskWindow::UiTaskWindow()
    : receiver_(std::make_unique<QObject>()), mailbox_(std::make_shared<TaskMailbox>(receiver_.get())) {}

UiTaskWindow::~UiTaskWindow() { mailbox_->close(); }

}  // namespace ui
