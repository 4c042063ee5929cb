/*
 * Lets frameless page windows be moved, sized and maximised. In the captioned kind, presses on the
 * caption and its title arrive through eventFilter and presses on the bare border through
 * mousePressEvent; both ask sizingEdges first and hand a resize to the window system. The caption
 * buttons are bound by control name in InitWindow, and which size button shows follows the window
 * state. The captionless kind keeps the areas its page reports as a region and answers hit tests
 * from it.
 */
#include "browser/page_windows.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWindow>

#include "ui/qt_text.h"

namespace {
// How far from the window's outer edge a press resizes it.
constexpr int kSizingBorder = 4;
}  // namespace

CCefCaptionWnd::CCefCaptionWnd(const char* windowClassName, int noMaximize)
    : CCefDuiWnd(windowClassName, noMaximize), noMaximize_(noMaximize) {
  setWindowFlag(Qt::FramelessWindowHint);
  setMouseTracking(true);
}

void CCefCaptionWnd::InitWindow() {
  CCefDuiWnd::InitWindow();
  // The caption and its title move the window; the buttons keep their clicks.
  for (const char* name : {"caption", "titlelab"}) {
    if (QWidget* part = FindControl(name)) part->installEventFilter(this);
  }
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
    button->setToolTip(uiText(b.key, b.text));
    // The action is captured by value: the table is a local array and is gone by the time a button
    // is clicked.
    connect(button, &QAbstractButton::clicked, this, [this, action = b.action] { (this->*action)(); });
  }
  showSizeButtons();
}

void CCefCaptionWnd::showSizeButtons() {
  const bool maximized = isMaximized();
  if (auto* max = FindControl("maxbtn")) max->setVisible(!maximized && !noMaximize_);
  if (auto* restore = FindControl("restorebtn")) restore->setVisible(maximized);
}

void CCefCaptionWnd::toggleMaximized() {
  if (isMaximized()) {
    showNormal();
  } else if (!noMaximize_) {
    showMaximized();
  }
}

void CCefCaptionWnd::changeEvent(QEvent* event) {
  CCefDuiWnd::changeEvent(event);
  // The buttons follow the state event, not the click, so they stay right when the window system
  // changes the state itself.
  if (event->type() == QEvent::WindowStateChange) showSizeButtons();
}

bool CCefCaptionWnd::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      // The event's own position is relative to the caption or label, so the global one is mapped
      // to the window. A maximised window has no sizing edges.
      const Qt::Edges edges = isMaximized() ? Qt::Edges() : sizingEdges(mapFromGlobal(mouse->globalPosition().toPoint()), size());
      if (edges && windowHandle()) {
        windowHandle()->startSystemResize(edges);
        return true;
      }
      // The move starts on the first motion, so a double click still maximises.
      captionArmed_ = true;
      return false;
    }
    case QEvent::MouseMove:
      if (!captionArmed_ || !(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) return false;
      // Disarmed before the move starts, so one press starts at most one system move.
      captionArmed_ = false;
      if (windowHandle()) windowHandle()->startSystemMove();
      return true;
    case QEvent::MouseButtonRelease:
      captionArmed_ = false;
      return false;
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
      // The first press of the pair may have armed a move; clearing it keeps a slight motion from
      // dragging the window just resized.
      captionArmed_ = false;
      toggleMaximized();
      return true;
    default:
      return CCefDuiWnd::eventFilter(watched, event);
  }
}

// For a window 800 wide, x 0 to 3 gives the left edge and x 796 to 799 the right one. Near a
// corner two edges are combined, which resizes both ways.
Qt::Edges CCefCaptionWnd::sizingEdges(const QPoint& point, const QSize& size) {
  Qt::Edges edges;
  if (point.x() < kSizingBorder) edges |= Qt::LeftEdge;
  if (point.x() >= size.width() - kSizingBorder) edges |= Qt::RightEdge;
  if (point.y() < kSizingBorder) edges |= Qt::TopEdge;
  if (point.y() >= size.height() - kSizingBorder) edges |= Qt::BottomEdge;
  return edges;
}

// The border around the skin's layout belongs to the window itself.
void CCefCaptionWnd::mousePressEvent(QMouseEvent* event) {
  const Qt::Edges edges = isMaximized() ? Qt::Edges() : sizingEdges(event->position().toPoint(), size());
  if (event->button() == Qt::LeftButton && edges && windowHandle()) {
    windowHandle()->startSystemResize(edges);
    return;
  }
  CCefDuiWnd::mousePressEvent(event);
}

void CCefCaptionWnd::mouseMoveEvent(QMouseEvent* event) {
  const Qt::Edges edges = isMaximized() ? Qt::Edges() : sizingEdges(event->position().toPoint(), size());
  if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) || (edges & Qt::RightEdge && edges & Qt::BottomEdge)) {
    setCursor(Qt::SizeFDiagCursor);
  } else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) || (edges & Qt::LeftEdge && edges & Qt::BottomEdge)) {
    setCursor(Qt::SizeBDiagCursor);
  } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
    setCursor(Qt::SizeHorCursor);
  } else if (edges) {
    setCursor(Qt::SizeVerCursor);
  } else {
    unsetCursor();
  }
  CCefDuiWnd::mouseMoveEvent(event);
}

void CCefCaptionWnd::OnSetTitle(const std::string& title) {
  CCefDuiWnd::OnSetTitle(title);
  if (auto* label = FindControl<QLabel>("titlelab")) label->setText(QString::fromStdString(title));
}

QRect CCefCaptionWnd::GetBrowserRect(const QSize& size) {
  // QRect includes both corner points: a client area of 800 x 600 gives (2, 38) to (796, 560),
  // that is 795 x 523.
  return QRect(QPoint(2, 38), QPoint(size.width() - 4, size.height() - 40));
}

CCefNoCaptionWnd::CCefNoCaptionWnd(const char* windowClassName, int noMaximize)
    : CCefDuiWnd(windowClassName, noMaximize), noMaximize_(noMaximize) {
  setWindowFlag(Qt::FramelessWindowHint);
}

void CCefNoCaptionWnd::OnSetDraggableRegions(const std::vector<browser::DraggableRegion>& regions) {
  // Before the browser or its page exists the zoom counts as 1.0.
  const double zoom = browserControl() && browserControl()->page() ? browserControl()->page()->zoomFactor() : 1.0;
  region_.rebuild(regions, zoom, [this](QRegion& r) { AdjustDragRegion(r); });
}

bool CCefNoCaptionWnd::IsInDragRegion(const QPoint& point) const {
  return region_.contains(point) && HitTestDragRegion(point);
}

void CCefNoCaptionWnd::OnDragRegionDoubleClick() {
  // Unlike the captioned window's toggle, noMaximize_ here blocks restoring as well as maximising.
  if (noMaximize_) return;
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}
