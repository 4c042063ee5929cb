/*
 * Wraps the Qt event loop as the program's main loop and measures how long that loop is kept busy.
 * Tasks go through the task window to the UI thread, while ticks come from a timer that runs only
 * between startTicks and stopTicks. UiGapProbe stands apart, with its own timer on the thread that
 * makes it.
 */
#include "ui/main_message_loop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace client {

namespace {
// Atomic because Get() may be called from any thread while the UI thread makes or destroys the
// loop.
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
  // The application object is tested first: without one there is no UI thread to compare with, and
  // the answer is false.
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The first tick comes a full interval after this call, not at once.
void MainMessageLoopQt::startTicks(std::function<void()> tick) {
  onTick_ = std::move(tick);
  tick_->start();
}

void MainMessageLoopQt::stopTicks() {
  tick_->stop();
  onTick_ = nullptr;
}

UiGapProbe::UiGapProbe(Report report) : report_(std::move(report)), timer_(std::make_unique<QTimer>()) {
  last_ = reported_ = std::chrono::steady_clock::now();
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(10);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { onTimer(); });
  timer_->start();
}

UiGapProbe::~UiGapProbe() = default;

std::unique_ptr<UiGapProbe> UiGapProbe::fromEnvironment(Report report) {
  const char* wanted = std::getenv("QUORVEL_UI_GAPS");
  // A variable that is set but empty counts as not set.
  if (!wanted || !*wanted) return nullptr;
  return std::make_unique<UiGapProbe>(std::move(report));
}

void UiGapProbe::onTimer() {
  using namespace std::chrono;
  const steady_clock::time_point now = steady_clock::now();
  // Runs at 0, 10 and 250 ms give a largest gap of 240. An idle thread still shows about 10, the
  // timer's own interval.
  largest_ = std::max(largest_, now - last_);
  last_ = now;
  // Checked only when the timer runs, so a block longer than a second is reported once it ends,
  // its own length included.
  if (now - reported_ < seconds(1)) return;
  reported_ = now;
  const int64_t wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  report_(duration_cast<milliseconds>(largest_).count(), wall);
  // Cleared so that the next report covers only the time after this one.
  largest_ = {};
}

}  // namespace client
