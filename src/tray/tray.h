#pragma once
// The client's tray: the notification-area icon (online, offline and
// reminder pictures, the flashing avatar of the newest reminder, clicks), the
// reminder popup beside it that lists what waits, and the avatar icon cache
// that maps user and group keys to names and pictures.
//
// Linux trays differ: an XEmbed tray reports the icon's place, a
// StatusNotifierItem tray reports none and no hover, and some desktops have no
// tray at all. So a left click opens the popup while reminders wait (the
// main window when none do), and the popup stands beside the icon when its
// place is known, else beside the cursor.
//
// Thread: the UI thread, except where a function says otherwise.
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "org/org_module.h"
#include "remind/remind_module.h"
#include "ui/dui_window.h"

class QLabel;

class QListWidgetItem;

// Anything that keeps the popup open while the cursor is on it.
class ITrayCursorListener {
 public:
  virtual ~ITrayCursorListener() = default;
  // Any thread; must not add or remove listeners.
  [[nodiscard]] virtual bool hitTest(const QPoint& globalPoint) const = 0;
};

// The icon's place on the screen.
class CTrayRect : public ITrayCursorListener {
 public:
  // The tray's report of the icon's place when it gives one, else a square
  // around the cursor.
  void GetTrayRect(const QRect& iconGeometry);
  void clear() { rect_ = QRect(); }
  [[nodiscard]] bool hitTest(const QPoint& p) const override { return rect_.contains(p); }
  [[nodiscard]] const QRect& rect() const { return rect_; }
  // Where a popup of `size` stands: centred on the icon, below it when the
  // icon is in the upper half of `screen` (a panel at the top), else above
  // it; kept inside `screen`.
  [[nodiscard]] static QPoint popupPosition(const QRect& icon, const QSize& size, const QRect& screen);
  static constexpr int kCursorSquare = 20;

 private:
  QRect rect_;
};

class CTrayWnd;

namespace module {

class ITrayWndModule {
 public:
  virtual ~ITrayWndModule() = default;
  // Opens (or shows again) the popup for the owner's icon while reminders count.
  virtual void showTrayWnd(QWidget* owner, const QRect& iconGeometry) = 0;
  virtual void resetTrayWnd() = 0;
  virtual void hideTrayWnd() = 0;
  virtual void addCursorListener(ITrayCursorListener* listener) = 0;
  virtual void removeCursorListener(ITrayCursorListener* listener) = 0;
  [[nodiscard]] virtual bool isCursorInTray(const QPoint& globalPoint) = 0;
};

}  // namespace module

// The tray presentation of the reminders.
class RemindModeTrayImpl : public RemindMode, public module::ITrayWndModule {
 public:
  // `reminders`: the module whose reminders the popup lists.
  explicit RemindModeTrayImpl(module::IRemindModule* reminders);
  ~RemindModeTrayImpl() override;

  // Any thread: the open popup refills itself on the UI thread.
  void update(const std::string& key) override;
  void updateAll() override;
  void activate() override { enabled_ = true; }

  void showTrayWnd(QWidget* owner, const QRect& iconGeometry) override;
  void resetTrayWnd() override;
  void hideTrayWnd() override;
  void addCursorListener(ITrayCursorListener* listener) override;
  void removeCursorListener(ITrayCursorListener* listener) override;
  bool isCursorInTray(const QPoint& globalPoint) override;

  // The buttons "open all" (true) and "ignore all" (false): the session
  // module's open-all, installed by the program; without one the reminders
  // are cleared directly.
  void setOpenAllSessions(std::function<void(bool)> openAll) { openAll_ = std::move(openAll); }
  [[nodiscard]] bool hasOpenAllSessions() const { return static_cast<bool>(openAll_); }

  [[nodiscard]] CTrayWnd* popup() const { return popup_; }
  [[nodiscard]] module::IRemindModule* reminders() const { return reminders_; }
  void openAllSessions(bool open);

 private:
  void postRefresh();
  module::IRemindModule* reminders_;
  QPointer<CTrayWnd> popup_;
  ui::Mailbox popupBox_;
  std::mutex boxLock_;
  // A redraw of the popup is on its way to the UI thread.
  std::atomic<bool> refreshPosted_{false};
  bool enabled_ = false;
  std::mutex listenerLock_;
  std::vector<ITrayCursorListener*> listeners_;
  std::function<void(bool)> openAll_;
};

namespace module {
// The process-wide tray presentation of the process-wide reminder module,
// made on first use on the UI thread; it lives until the process ends. The
// program hands it to the reminder module with setRemindModes.
RemindModeTrayImpl* getTrayWndModule();
}  // namespace module

// The popup: one row a waiting reminder (avatar, name, text, count); a click
// on a row opens it. It closes about a second after the cursor left the
// icon, the popup and an open main menu.
class CTrayWnd : public CDuiWnd, public ITrayCursorListener {
 public:
  CTrayWnd(RemindModeTrayImpl* owner, const QRect& iconGeometry);
  ~CTrayWnd() override;

  void showRemindList();
  [[nodiscard]] bool hitTest(const QPoint& p) const override;
  static constexpr int kWidth = 260;
  static constexpr int kRowHeight = 44;
  static constexpr int kFrameHeight = 41;
  static constexpr int kVisibleRows = 5;

 protected:
  void InitWindow() override;

 private:
  void checkCursor();
  void onItemClick(QListWidgetItem* item);
  RemindModeTrayImpl* owner_;
  QRect iconGeometry_;
  CTrayRect trayRect_;
  QRect windowRect_;  // read by hitTest from other threads
  mutable std::mutex rectLock_;
  QTimer timer_;
};

// Display name and picture of a user or group key.
struct AvatarRecord {
  std::string name;  // UTF-8
  std::string path;  // the picture
};

// Shows the record's picture in `label`, else the last character of the name
// ("?" without a name) as plain text; answers whether the picture showed.
bool showAvatar(QLabel* label, const AvatarRecord& avatar);

// Any thread: the organisation and group modules write from their workers;
// pictures are only loaded when the UI asks for an icon.
class AvatarIconCache final : public IAvatarIconCache {
 public:
  static AvatarIconCache& getInstance();

  // An empty key is ignored.
  void setAvatar(const std::string& key, const std::string& name, const std::string& avatarKey) override;
  void updateAvatar(const std::string& key, const std::string& avatarKey) override;
  // False (and `out` untouched) for an unknown key.
  bool getAvatar(const std::string& key, AvatarRecord& out) const;
  // The key's icon; null when the key or its picture is unknown.
  [[nodiscard]] QIcon iconOf(const std::string& key);
  // The avatar key's icon: its ".ico" beside the picture, else the picture
  // itself; null (and not remembered) while neither exists.
  [[nodiscard]] QIcon getIcon(const std::string& avatarKey);
  // "0", "1", "2": the program's default pictures; any other key a file of
  // the user's avatar folder (anything from its first "?" on is dropped).
  [[nodiscard]] static std::string getAvatarPath(const std::string& avatarKey);

  // Writes "<name>.ico" beside every picture of the avatar folders of the
  // four session kinds that has none yet, so getIcon finds it; answers how
  // many it wrote. Pictures that are no image are left alone.
  static int makeAvatarIcons();
  // The picture as an icon file, at most 256 pixels a side, written whole or
  // not at all; false when the picture can't be read or the file written.
  static bool convertToIco(const std::string& picture, const std::string& icon);

 private:
  struct Entry {
    std::string name, avatarKey;
  };
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, QIcon> icons_;
};

// The notification-area icon of the main window.
class KxTrayIcon : public QObject {
 public:
  enum class Picture { kMain, kRemind, kLeave };

  KxTrayIcon(QWidget* owner, module::IRemindModule* reminders, module::ITrayWndModule* popup);
  ~KxTrayIcon() override;

  // The pictures of the program folder's "icons/"; a missing one stays null.
  void LoadIcons();
  // Shows the icon; false when it is shown already and `readd` is false.
  bool add(const QString& tooltip, Picture picture, bool readd);
  void setIcon(const QIcon& icon);
  // The online or offline picture for the message server's state; true when it changed.
  bool updateNetworkIcon(bool online);
  // Alternates the newest reminder's avatar with the normal picture every 500 ms.
  void startFlash();
  void stopFlash();
  void flashTick(const QIcon& avatar);
  [[nodiscard]] bool isFlashing() const { return flash_.isActive(); }
  [[nodiscard]] bool flashPhase() const { return phase_; }
  [[nodiscard]] bool added() const { return icon_.isVisible(); }
  [[nodiscard]] QRect geometry() const { return icon_.geometry(); }
  [[nodiscard]] const QIcon& currentIcon() const { return current_; }
  [[nodiscard]] const QIcon& picture(Picture p) const;

  // Left click, right click (`menu` gets the click's place) and the menu's close.
  void onActivated(QSystemTrayIcon::ActivationReason reason);
  void setMenu(std::function<void(const QPoint&)> menu) { menu_ = std::move(menu); }
  // What a left click opens: the session module's open, given an empty key
  // (the newest reminder); it clears that session's unread count.
  void setOpenSession(std::function<void(const std::string& key, bool open)> open) { openSession_ = std::move(open); }
  // The cursor resting on the icon shows the reminder popup, as a hover
  // would; trays that tell no icon place have no hover.
  void onCursor(const QPoint& globalPoint);
  void setMenuClosed() { menuOpen_ = false; }

  // Whether the desktop shows tray icons at all (when not, closing the main
  // window only minimises it).
  [[nodiscard]] static bool isTrayAvailable();

 private:
  [[nodiscard]] const QIcon& normalIcon() const;
  QWidget* owner_;
  module::IRemindModule* reminders_;
  module::ITrayWndModule* popup_;
  QSystemTrayIcon icon_;
  QIcon pictures_[3];
  QIcon current_;
  bool offline_ = true;
  bool menuOpen_ = false;
  bool phase_ = false;
  bool hovering_ = false;
  QTimer flash_;
  QTimer hover_;
  std::function<void(const QPoint&)> menu_;
  std::function<void(const std::string&, bool)> openSession_;
};
