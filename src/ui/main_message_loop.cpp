#include "ui/main_message_loop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace client {

namespace {
std::atomic<MainMessageLoop*> g_instance{nullptr};
}

MainMessageLoop::MainMessageLoop() { g_instance.store(this); }

MainMessageLoop::~MainMessageLoop() { g_instance.store(nullptr); }

MainMessageLoop* MainMessageLoop::Get() { return g_instance.load(); }

MainMessageLoopQt::MainMessageLoopQt() : tick_(std::make_unique<QTimer>()) {
  tick_->setInterval(kTickMs);
  QObject::connect(tick_.get(), &QTimer::timeout, [this] {
    if (onTick_) onTick_();
  });
}

MainMessageLoopQt::~MainMessageLoopQt() = default;

int MainMessageLoopQt::Run() {
  QCoreApplication::exec();
  return 0;
}

void MainMessageLoopQt::Quit() { QCoreApplication::quit(); }

void MainMessageLoopQt::PostTask(std::function<void()> task) { tasks_.postTask(std::move(task)); }

bool MainMessageLoopQt::RunsTasksOnCurrentThread() const {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void MainMessageLoopQt::startTicks(std::function<void()> tick) {
  onTick_ = std::move(tick);
  tick_->start();
}

void MainMessageLoopQt::stopTicks() {
  tick_->stop();
  onTick_ = nullptr;
}

}  // namespace client
