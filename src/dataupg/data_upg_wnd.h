#pragma once
// The import's progress window: a title and a bar from 0 to 100. The worker
// never holds the window: it reports through the delegate that
// progressDelegate() hands out, which posts to the window while it exists and
// drops reports once it is gone.
//
// Thread: the UI thread; the delegate on any thread.
#include <memory>

#include "db/progress.h"
#include "ui/dui_window.h"

class QProgressBar;

// What the worker may call; valid after the window is gone.
class UpgradeProgressDelegate : public db::IProgressDelegate {
 public:
  // The import has ended: the window closes.
  virtual void finished() = 0;
};

class CDataUpgWnd : public CDuiWnd {
 public:
  CDataUpgWnd();

  [[nodiscard]] std::shared_ptr<UpgradeProgressDelegate> progressDelegate();
  // UI thread: shows the percentage.
  void setProgress(int percent);
  [[nodiscard]] int progressValue() const;

 protected:
  void InitWindow() override;

 private:
  QProgressBar* bar_ = nullptr;
};
