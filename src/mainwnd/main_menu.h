#pragma once
// The main menu the tray icon opens on a right click. While it is open the
// tray popup counts the cursor over it as over the tray, so the popup does not
// close under it.
//
// Thread: the UI thread, except hitTest.
#include <QMenu>
#include <QRect>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tray/tray.h"

struct MainMenuItem {
  const char* name;         // what the owner's menu dispatch receives
  const char* languageKey;
  const char* defaultText;  // shown when the language file lacks the key
};

// The menu's items, in order.
[[nodiscard]] const std::vector<MainMenuItem>& mainMenuItems();

class CMainMenuWnd final : public QMenu, public ITrayCursorListener {
 public:
  // `onClick` gets the clicked item's name; `onClosed` runs when the menu
  // closes, clicked or not.
  CMainMenuWnd(module::ITrayWndModule* tray, std::function<void(const std::string&)> onClick,
               std::function<void()> onClosed);
  ~CMainMenuWnd() override;

  [[nodiscard]] bool hitTest(const QPoint& globalPoint) const override;

  // Opens a menu above `cursor` (beside it where the screen has no room); it
  // deletes itself when closed.
  static CMainMenuWnd* showMainMenu(QWidget* owner, const QPoint& cursor, std::function<void(const std::string&)> onClick,
                                    std::function<void()> onClosed);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setRect(const QRect& rect);
  module::ITrayWndModule* tray_;
  mutable std::mutex rectLock_;
  QRect rect_;
};
