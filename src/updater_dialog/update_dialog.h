#pragma once
// The updater's progress window, skinned by "skn/DirectUpdate.ui" with the
// controls StaticBk (status text), StaNumber (percent), ProgBar, BtnMin,
// BtnClose and BtnFinish. Percentages only grow; the close button and the
// window's own close stay refused until the update has ended; the finish
// button appears after a success and starts the launcher.
//
// GUI thread only; the worker reaches it through the post* functions, which
// any thread may call.
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class CDlgIncrUpdate : public QWidget {
 public:
  // Null when the skin cannot be loaded.
  static std::unique_ptr<CDlgIncrUpdate> create(const std::string& skinPath, const QString& statusText,
                                                std::function<void()> finish);

  void postProgress(int percent);
  void postEnded(bool success);
  void postClose();

  [[nodiscard]] int shownPercent() const { return shown_; }
  [[nodiscard]] bool ended() const { return ended_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CDlgIncrUpdate() = default;
  void showProgress(int percent);
  void showEnded(bool success);

  QWidget* skin_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* number_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* finish_ = nullptr;
  std::function<void()> onFinish_;
  int shown_ = 0;
  std::atomic<bool> ended_{false};
};
