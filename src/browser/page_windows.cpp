#include "browser/page_windows.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWebEnginePage>

#include "lang/language_table.h"

void CCefCaptionWnd::InitWindow() {
  CCefDuiWnd::InitWindow();
  struct Button {
    const char* name;
    const char* key;
    const char* text;
    void (CCefCaptionWnd::*action)();
  };
  const Button buttons[] = {
      {"minbtn", "min", "最小化", &QWidget::showMinimized},
      {"maxbtn", "max", "最大化", &QWidget::showMaximized},
      {"restorebtn", "restore", "恢复", &QWidget::showNormal},
      {"closebtn", "close", "关闭", &CCefCaptionWnd::Close},
  };
  for (const auto& b : buttons) {
    auto* button = FindControl<QAbstractButton>(b.name);
    if (!button) continue;
    button->setToolTip(QString::fromStdU16String(LanguageTable::instance().getText(b.key, b.text)));
    connect(button, &QAbstractButton::clicked, this, [this, action = b.action] { (this->*action)(); });
  }
}

void CCefCaptionWnd::OnSetTitle(const std::string& title) {
  CCefDuiWnd::OnSetTitle(title);
  if (auto* label = FindControl<QLabel>("titlelab")) label->setText(QString::fromStdString(title));
}

QRect CCefCaptionWnd::GetBrowserRect(const QSize& size) {
  return QRect(QPoint(2, 38), QPoint(size.width() - 4, size.height() - 40));
}

CCefNoCaptionWnd::CCefNoCaptionWnd(const char* windowClassName, int noMaximize)
    : CCefDuiWnd(windowClassName, noMaximize), noMaximize_(noMaximize) {
  setWindowFlag(Qt::FramelessWindowHint);
}

void CCefNoCaptionWnd::OnSetDraggableRegions(const std::vector<browser::DraggableRegion>& regions) {
  const double zoom = browserControl() && browserControl()->page() ? browserControl()->page()->zoomFactor() : 1.0;
  region_.rebuild(regions, zoom, [this](QRegion& r) { AdjustDragRegion(r); });
}

bool CCefNoCaptionWnd::IsInDragRegion(const QPoint& point) const {
  return region_.contains(point) && HitTestDragRegion(point);
}

void CCefNoCaptionWnd::OnDragRegionDoubleClick() {
  if (noMaximize_) return;
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}
