#include "dataupg/data_upg_wnd.h"

#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "ui/qt_text.h"

namespace {

// Posts through the window's mailbox, so a report never reaches a window
// that is gone: the mailbox refuses posts once it closed, and reports still
// queued die with the window.
class MailboxDelegate : public UpgradeProgressDelegate {
 public:
  MailboxDelegate(ui::Mailbox mailbox, CDataUpgWnd* window) : mailbox_(std::move(mailbox)), window_(window) {}
  void progress(std::int32_t percent) override {
    (void)mailbox_->post([w = window_, percent] { w->setProgress(percent); });
  }
  void finished() override {
    (void)mailbox_->post([w = window_] { w->Close(); });
  }

 private:
  ui::Mailbox mailbox_;
  CDataUpgWnd* window_;
};

}  // namespace

CDataUpgWnd::CDataUpgWnd() : CDuiWnd("DataUpgWnd", 1) {}

std::shared_ptr<UpgradeProgressDelegate> CDataUpgWnd::progressDelegate() {
  return std::make_shared<MailboxDelegate>(mailbox(), this);
}

void CDataUpgWnd::InitWindow() {
  const QString title =
      uiText("updateTitle", "Quorvel数据升级中");
  setWindowTitle(title);
  if (auto* label = FindControl<QLabel>("labTitle")) label->setText(title);
  bar_ = FindControl<QProgressBar>("updatepgs");
  if (bar_) {
    bar_->setRange(0, 100);
    bar_->setValue(1);
  }
  const QRect area = parentWidget() ? parentWidget()->window()->frameGeometry() : screen()->availableGeometry();
  move(area.center() - rect().center());
}

void CDataUpgWnd::setProgress(int percent) {
  if (bar_) bar_->setValue(percent);
}

int CDataUpgWnd::progressValue() const { return bar_ ? bar_->value() : 0; }
