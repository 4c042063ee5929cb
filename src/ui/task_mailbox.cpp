#include "ui/task_mailbox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include "log/log.h"

namespace ui {

void TaskMailbox::close() {
  std::lock_guard<std::mutex> hold(lock_);
  receiver_ = nullptr;
}

bool TaskMailbox::post(std::function<void()> task) {
  // The lock keeps the receiver alive for the length of the post: close() runs
  // in the receiver's destructor and waits for it. Qt deletes the events still
  // queued for a receiver when it is destroyed, closures included.
  std::lock_guard<std::mutex> hold(lock_);
  if (!receiver_) return false;
  QMetaObject::invokeMethod(
      receiver_,
      // A posted task must not throw into the event loop.
      [task = std::move(task)] { qlog::runGuarded("ui task", task); },
      Qt::QueuedConnection);
  return true;
}

UiTaskWindow::UiTaskWindow()
    : receiver_(std::make_unique<QObject>()), mailbox_(std::make_shared<TaskMailbox>(receiver_.get())) {}

UiTaskWindow::~UiTaskWindow() { mailbox_->close(); }

}  // namespace ui
