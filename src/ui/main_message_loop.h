#pragma once
// The client's main message loop: the Qt event loop of the UI (main) thread,
// through which any thread hands work to the UI thread, and which ticks once a
// second for the UI-thread event manager. At most one exists at a time;
// MainMessageLoop::Get answers it while it lives.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/ui_events.h"
#include "ui/task_mailbox.h"

class QTimer;

namespace client {

class MainMessageLoop {
 public:
  MainMessageLoop();
  virtual ~MainMessageLoop();
  MainMessageLoop(const MainMessageLoop&) = delete;
  MainMessageLoop& operator=(const MainMessageLoop&) = delete;

  // UI thread.
  virtual int Run() = 0;
  virtual void Quit() = 0;
  // Any thread. Queues the task for the UI thread; tasks of one thread keep their order.
  virtual void PostTask(std::function<void()> task) = 0;
  // Any thread.
  [[nodiscard]] virtual bool RunsTasksOnCurrentThread() const = 0;

  // Any thread; null before the loop is made and after it is gone.
  static MainMessageLoop* Get();
};

// The loop of the programs: Qt's, on the thread that makes it (QApplication
// exists). It is also the loop of the UI-thread event manager.
class MainMessageLoopQt : public MainMessageLoop, public core::IUiLoop {
 public:
  MainMessageLoopQt();
  ~MainMessageLoopQt() override;

  int Run() override;
  void Quit() override;
  void PostTask(std::function<void()> task) override;
  [[nodiscard]] bool RunsTasksOnCurrentThread() const override;

  // core::IUiLoop
  void post(std::function<void()> work) override { PostTask(std::move(work)); }
  void startTicks(std::function<void()> tick) override;
  void stopTicks() override;
  static constexpr int kTickMs = 1000;

 private:
  ui::UiTaskWindow tasks_;
  std::unique_ptr<QTimer> tick_;
  std::function<void()> onTick_;
};

// How long the UI thread goes without running its own work: a 10 ms timer
// notes the longest stretch between two of its runs and hands it on once a
// second with the wall clock in milliseconds. Only for measuring a running
// program: made when QUORVEL_UI_GAPS is set in the environment.
class UiGapProbe {
 public:
  using Report = std::function<void(int64_t largestGapMs, int64_t wallClockMs)>;
  explicit UiGapProbe(Report report);
  ~UiGapProbe();
  UiGapProbe(const UiGapProbe&) = delete;
  UiGapProbe& operator=(const UiGapProbe&) = delete;

  // Null unless the environment asks for a probe.
  static std::unique_ptr<UiGapProbe> fromEnvironment(Report report);

 private:
  void onTimer();

  Report report_;
  std::unique_ptr<QTimer> timer_;
  std::chrono::steady_clock::time_point last_, reported_;
  std::chrono::steady_clock::duration largest_{};
};

}  // namespace client
