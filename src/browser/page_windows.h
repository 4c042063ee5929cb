#pragma once
// The two kinds of page window. A captioned window (chat, chat log, search,
// message manager, attachments, web pages) has the skin's caption bar with
// title and buttons above its page. A captionless window (login, main, about,
// settings) is frameless: its page draws the caption, and the areas the page
// marks as draggable move the window.
//
// Thread: the UI thread.
#include <QRegion>
#include <string>

#include "browser/drag_region.h"
#include "browser/page_window.h"

// The window has no frame of the window manager's: the skin's caption is its
// only one. A drag on the caption moves the window, a double click there
// maximises or restores it, and a drag on the outer border resizes it.
class CCefCaptionWnd : public CCefDuiWnd {
 public:
  explicit CCefCaptionWnd(const char* windowClassName, int noMaximize = 0);

  // The creator names the window (a chat window: its session key).
  void setWindowKey(std::string key) { key_ = std::move(key); }
  [[nodiscard]] std::string GetWindowKey() const override { return key_; }

  // The title shows in the window's title and in the caption label "titlelab".
  void OnSetTitle(const std::string& title) override;

  // Where the browser first stands in a client area of `size`: inside the
  // 38-pixel caption and the 2-pixel borders.
  [[nodiscard]] static QRect GetBrowserRect(const QSize& size);
  // The window edges a point of a window of `size` resizes: those within the
  // border's width of it; none inside.
  [[nodiscard]] static Qt::Edges sizingEdges(const QPoint& point, const QSize& size);

 protected:
  // The page window's start-up, the caption buttons' actions and their tooltips.
  void InitWindow() override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  // Maximise shows "restorebtn" in place of "maxbtn", restore the other way.
  void showSizeButtons();
  void toggleMaximized();

  std::string key_;
  int noMaximize_;
  bool captionArmed_ = false;
};

class CCefNoCaptionWnd : public CCefDuiWnd {
 public:
  explicit CCefNoCaptionWnd(const char* windowClassName, int noMaximize = 0);

  void OnSetDraggableRegions(const std::vector<browser::DraggableRegion>& regions) override;
  [[nodiscard]] bool IsInDragRegion(const QPoint& point) const override;
  void OnDragRegionDoubleClick() override;

  [[nodiscard]] const browser::DragRegion& dragRegion() const { return region_; }

 protected:
  // Adds areas of the window's own to the region before the page's are added.
  virtual void AdjustDragRegion(QRegion& /*region*/) {}
  // Whether a point inside the region moves the window; a window may keep
  // some points for itself (false).
  [[nodiscard]] virtual bool HitTestDragRegion(const QPoint& /*point*/) const { return true; }

 private:
  browser::DragRegion region_;
  int noMaximize_;
};
