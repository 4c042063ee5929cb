#pragma once
// The floating presentation of the reminders: every conversation with a
// pending reminder gets a small always-on-top window that slides down from
// above the screen into a column at the right edge (newest at the top, ten at
// most; more wait above the edge until a slot frees). A press opens the
// conversation; the close button and the context menu dismiss reminders; a
// window whose reminder went slides out to the right and is destroyed five
// seconds later.
//
// The windows are frameless tool windows that take no focus and stay out of
// the window manager's way, so their place on the screen is exactly the
// column's. Every slide runs on a timer: the UI thread never sleeps.
//
// Thread: update and updateAll from any thread (they post to the UI thread);
// everything else on the UI thread.
#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remind/remind_module.h"
#include "ui/dui_window.h"
#include "ui/task_mailbox.h"

class CFloatWnd;
class QLabel;

namespace module {

class IFloatWndModule {
 public:
  virtual ~IFloatWndModule() = default;
  // UI thread: makes the manager that runs the windows' work; true in every case.
  virtual bool create() = 0;
  // UI thread: ends the manager and closes every floating window.
  virtual void destroy() = 0;
};

}  // namespace module

// The windows in creation order; a window's place in this list decides its slot.
class FloatWndList {
 public:
  // The window of a key shown, refreshed or slid out; answers the window that
  // slid out (it waits for its destroy deadline), else null.
  CFloatWnd* showRemind(const std::string& key);
  // Slot of every window: the newest of the first ten on top (slot 0).
  void reindex();
  void layoutAfterAdd();
  // Closes every window at once.
  void closeAll();
  [[nodiscard]] const std::vector<CFloatWnd*>& windows() const { return list_; }
  [[nodiscard]] CFloatWnd* find(const std::string& key) const;

  void setReminders(module::IRemindModule* reminders) { reminders_ = reminders; }
  [[nodiscard]] module::IRemindModule* reminders() const { return reminders_; }
  // What a window's press, close button and menu do.
  std::function<void(const std::string& key, bool open)> openSession;
  std::function<void(bool open)> openAllSessions;

 private:
  std::vector<CFloatWnd*> list_;
  module::IRemindModule* reminders_ = nullptr;
};

class RemindModeFloatImpl final : public RemindMode, public module::IFloatWndModule {
 public:
  explicit RemindModeFloatImpl(module::IRemindModule* reminders);
  ~RemindModeFloatImpl() override;

  void update(const std::string& key) override;
  void updateAll() override;
  void activate() override {}

  bool create() override;
  void destroy() override;

  // Installed by the program: the session module's open and open-all (they
  // clear the unread counts); without them the reminders are cleared directly.
  void setOpenSession(std::function<void(const std::string& key, bool open)> open);
  void setOpenAllSessions(std::function<void(bool open)> openAll);
  [[nodiscard]] bool hasOpenHooks() const { return list_.openSession && list_.openAllSessions; }

  // UI thread.
  [[nodiscard]] const FloatWndList& floatList() const { return list_; }
  [[nodiscard]] const std::vector<CFloatWnd*>& closing() const { return closing_; }
  // Closes the slid-out windows whose deadline passed (the manager's one-second tick).
  void destroyExpired(int64_t nowSeconds);

 private:
  FloatWndList list_;
  std::vector<CFloatWnd*> closing_;
  void showNext();
  std::unique_ptr<ui::UiTaskWindow> manager_;
  std::unique_ptr<QTimer> tick_;
  std::unique_ptr<QTimer> drain_;
  std::deque<std::string> pending_;
};

namespace module {
// The process-wide floating presentation of the process-wide reminder module;
// made on first use on the UI thread, never destroyed (its windows must not
// outlive the application object).
RemindModeFloatImpl* getFloatWndModule();
}  // namespace module

class CFloatWnd final : public CDuiWnd {
 public:
  CFloatWnd(FloatWndList* owner, std::string key);

  static constexpr int kWidth = 250;   // distance of the left edge from the screen's right edge
  static constexpr int kHeight = 62;   // how far above the top edge a window starts
  static constexpr int kTop = 40;
  static constexpr int kPitch = 72;
  // One step of every slide.
  static constexpr int kStepMs = 16;

  [[nodiscard]] const std::string& key() const { return key_; }
  [[nodiscard]] int slot() const { return slot_; }
  void setSlot(int slot) { slot_ = slot; }
  [[nodiscard]] bool arrived() const { return arrived_; }
  [[nodiscard]] bool sliding() const { return slide_.isActive(); }
  [[nodiscard]] int64_t deadline() const { return deadline_; }
  [[nodiscard]] static int slotTop(int slot) { return kTop + slot * kPitch; }

  void updateContent();
  // Slides in (not arrived yet) or moves (arrived) to the window's slot.
  void moveToSlot();
  // Slides out to the right, hides and sets the destroy deadline.
  void slideOut();

 protected:
  void InitWindow() override;

 private:
  void onSlideTimer();
  void onNotify(const QString& what);
  void showMenu(const QPoint& at);

  FloatWndList* owner_;
  std::string key_;
  int slot_ = -1;
  bool arrived_ = false;
  bool leaving_ = false;
  int moveSteps_ = 0;  // steps left of a move between slots
  int outStep_ = 0;
  int outSteps_ = 0;
  int outPx_ = 0;
  int64_t deadline_ = 0;
  QTimer slide_;
};
