/*
 * Builds the tray's menu from one table and reports a click by the item's name, so a label can
 * change without touching the dispatch. The open menu is the tray's cursor listener: showEvent
 * stores its rectangle, hideEvent empties it, and hitTest reads it under the same lock.
 */
#include "mainwnd/main_menu.h"

#include <QAction>
#include <QHideEvent>
#include <QShowEvent>

#include "ui/qt_text.h"

const std::vector<MainMenuItem>& mainMenuItems() {
  // Each name needs its branch in CMainWnd::onMenuClick, where an unknown name does nothing.
  static const std::vector<MainMenuItem> items = {
      {"mainPage", "mainPage", "主面板"},
      {"sysConfig", "setting", "系统设置"},
      {"msgManager", "msgManager", "消息管理"},
      {"clearCacheAndRestart", "clearCacheAndRestart", "清除缓存并重启"},
      {"changeUser", "changeUser", "切换用户"},
      {"reLogin", "relogin", "重新登录"},
      {"about", "about", "关于"},
      {"exit", "exit", "退出"},
  };
  return items;
}

CMainMenuWnd::CMainMenuWnd(module::ITrayWndModule* tray, std::function<void(const std::string&)> onClick,
                           std::function<void()> onClosed)
    : tray_(tray) {
  // Closing frees the menu, so the pointer showMainMenu returns must not be kept beyond that.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("MainMenu"));
  for (const MainMenuItem& item : mainMenuItems()) {
    QAction* action =
        addAction(uiText(item.languageKey, item.defaultText));
    action->setObjectName(QString::fromUtf8(item.name));
    connect(action, &QAction::triggered, this, [onClick, name = std::string(item.name)] {
      if (onClick) onClick(name);
    });
  }
  connect(this, &QMenu::aboutToHide, this, [onClosed = std::move(onClosed)] {
    if (onClosed) onClosed();
  });
  if (tray_) tray_->addCursorListener(this);
}

CMainMenuWnd::~CMainMenuWnd() {
  // Unregistered here, while the rectangle and its lock still exist for hitTest.
  if (tray_) tray_->removeCursorListener(this);
}

bool CMainMenuWnd::hitTest(const QPoint& globalPoint) const {
  std::lock_guard hold(rectLock_);
  return rect_.contains(globalPoint);
}

void CMainMenuWnd::setRect(const QRect& rect) {
  std::lock_guard hold(rectLock_);
  rect_ = rect;
}

void CMainMenuWnd::showEvent(QShowEvent* event) {
  QMenu::showEvent(event);
  setRect(geometry());
}

void CMainMenuWnd::hideEvent(QHideEvent* event) {
  // An empty rectangle contains no point, so hitTest is false from here on.
  setRect({});
  QMenu::hideEvent(event);
}

CMainMenuWnd* CMainMenuWnd::showMainMenu(QWidget* owner, const QPoint& cursor,
                                         std::function<void(const std::string&)> onClick,
                                         std::function<void()> onClosed) {
  auto* menu = new CMainMenuWnd(module::getTrayWndModule(), std::move(onClick), std::move(onClosed));
  // setParent without the flags would turn the popup into a plain child widget.
  if (owner) menu->setParent(owner, menu->windowFlags());
  // A tray usually sits at the bottom: the menu opens upwards from the
  // cursor; the menu itself moves back onto the screen where that does not fit.
  menu->popup(QPoint(cursor.x(), cursor.y() - menu->sizeHint().height()));
  return menu;
}
