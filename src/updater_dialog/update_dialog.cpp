/*
 * Builds the window at run time from a Qt Designer file and turns calls from other threads into
 * changes of its controls. create loads the skin, looks up the controls by name, sets their
 * starting state and connects the buttons. The post* functions queue a call onto the dialog's own
 * thread, where the show* functions and close do the work. ended_ and the state of the close
 * button decide in closeEvent whether the window may go.
 */
#include "updater_dialog/update_dialog.h"

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QUiLoader>
#include <QVBoxLayout>

std::unique_ptr<CDlgIncrUpdate> CDlgIncrUpdate::create(const std::string& skinPath, const QString& statusText,
                                                       std::function<void()> finish) {
  QFile file(QString::fromStdString(skinPath));
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  std::unique_ptr<CDlgIncrUpdate> dialog(new CDlgIncrUpdate());
  QUiLoader loader;
  // The dialog is the skin's parent, so an early return frees both together.
  QWidget* skin = loader.load(&file, dialog.get());
  if (!skin) return nullptr;
  auto* layout = new QVBoxLayout(dialog.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(skin);
  dialog->skin_ = skin;
  dialog->status_ = skin->findChild<QLabel*>("StaticBk");
  dialog->number_ = skin->findChild<QLabel*>("StaNumber");
  dialog->bar_ = skin->findChild<QProgressBar*>("ProgBar");
  dialog->close_ = skin->findChild<QPushButton*>("BtnClose");
  dialog->finish_ = skin->findChild<QPushButton*>("BtnFinish");
  auto* minimise = skin->findChild<QPushButton*>("BtnMin");
  // A skin lacking one of these controls is refused here, which is why the show* functions use the
  // pointers unchecked.
  if (!dialog->status_ || !dialog->number_ || !dialog->bar_ || !dialog->close_ || !dialog->finish_ || !minimise)
    return nullptr;
  dialog->setWindowTitle(skin->windowTitle());
  dialog->resize(skin->size());
  dialog->onFinish_ = std::move(finish);
  dialog->status_->setText(statusText);
  dialog->number_->setText("0%");
  dialog->bar_->setRange(0, 100);
  dialog->bar_->setValue(0);
  dialog->close_->setEnabled(false);
  dialog->finish_->setVisible(false);
  CDlgIncrUpdate* self = dialog.get();
  QObject::connect(minimise, &QPushButton::clicked, self, [self] { self->showMinimized(); });
  QObject::connect(dialog->close_, &QPushButton::clicked, self, [self] { self->close(); });
  QObject::connect(dialog->finish_, &QPushButton::clicked, self, [self] {
    if (self->onFinish_) self->onFinish_();
    self->close();
  });
  return dialog;
}

void CDlgIncrUpdate::postProgress(int percent) {
  QMetaObject::invokeMethod(this, [this, percent] { showProgress(percent); }, Qt::QueuedConnection);
}

void CDlgIncrUpdate::postEnded(bool success) {
  QMetaObject::invokeMethod(this, [this, success] { showEnded(success); }, Qt::QueuedConnection);
}

void CDlgIncrUpdate::postClose() {
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void CDlgIncrUpdate::showProgress(int percent) {
  // shown_ starts at 0, so zero, negative, repeated and late smaller values are dropped: 40, 35,
  // 120 shows 40, then 100.
  if (percent <= shown_) return;
  shown_ = std::min(percent, 100);
  number_->setText(QString("%1%").arg(shown_));
  bar_->setValue(shown_);
}

void CDlgIncrUpdate::showEnded(bool success) {
  ended_ = true;
  close_->setEnabled(true);
  status_->setText(success ? QString::fromUtf8("更新完成") : QString::fromUtf8("更新失败"));
  finish_->setVisible(success);
}

void CDlgIncrUpdate::closeEvent(QCloseEvent* event) {
  // Closing mid-update would leave a half-applied installation behind.
  if (!ended_ && close_ && !close_->isEnabled()) {
    event->ignore();
    return;
  }
  event->accept();
}
