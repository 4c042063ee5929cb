/*
 * Shows waiting reminders at the notification area. KxTrayIcon polls the cursor and opens the
 * popup through RemindModeTrayImpl when the cursor enters the icon; the popup, CTrayWnd, reads the
 * reminders afresh, builds its rows with names and pictures from AvatarIconCache, and polls the
 * cursor to close itself. Reminder changes may come from other threads, so they reach the popup
 * only as a task posted to its mailbox. The popup registers itself and its icon rectangle as
 * cursor listeners and must take both back before it dies.
 */
#include "tray/tray.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QImage>
#include <QListWidget>
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/main_context.h"
#include "fs/paths.h"
#include "log/log.h"
#include "ui/qt_text.h"
#include "util/charset.h"

namespace {


QLabel* plainLabel(const QString& s, QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromUtf8(name));
  // Names and texts come from other people: never markup.
  l->setTextFormat(Qt::PlainText);
  l->setText(s);
  return l;
}

// One row of the popup.
QWidget* makeRow(const RemindUnit& unit, const AvatarRecord& avatar, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(6, 2, 6, 2);
  auto* picture = plainLabel({}, row, "avatar");
  picture->setFixedSize(32, 32);
  picture->setScaledContents(true);
  // Without a picture the label holds a letter of the name, and this style gives it a coloured
  // disc.
  if (!showAvatar(picture, avatar))
    picture->setStyleSheet(QStringLiteral("background:#4a90e2;color:white;border-radius:16px;"));
  layout->addWidget(picture);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->addWidget(plainLabel(QString::fromStdString(avatar.name), row, "name"), 1);
  // Type 1 marks a message to everyone, type 2 one to this user; other values get no label.
  if (unit.atMeType == 1 || unit.atMeType == 2) {
    const QString at = unit.atMeType == 1 ? uiText("atAll", "有全体消息") : uiText("atMe", "有人@我");
    auto* label = plainLabel(QStringLiteral("[") + at + QStringLiteral("]"), row, "at");
    label->setStyleSheet(QStringLiteral("color:#e64340;"));
    top->addWidget(label);
  }
  texts->addLayout(top);
  auto* msg = plainLabel({}, row, "msg");
  msg->setStyleSheet(QStringLiteral("color:#888;"));
  // simplified() turns line breaks and runs of blanks into single spaces, so that a message of
  // several lines fits the one-line row. The text is then cut to 160 pixels (260 - 100).
  const QString summary = q16(unit.summary()).simplified();
  msg->setText(msg->fontMetrics().elidedText(summary, Qt::ElideRight, CTrayWnd::kWidth - 100));
  texts->addWidget(msg);
  layout->addLayout(texts, 1);
  // A count of 99 shows as "99", 100 as "99+".
  auto* number = plainLabel(unit.count > 99 ? QStringLiteral("99+") : QString::number(unit.count), row, "number");
  number->setStyleSheet(QStringLiteral("background:#f43530;color:white;border-radius:9px;padding:0 5px;"));
  number->setAlignment(Qt::AlignCenter);
  number->setFixedHeight(18);
  number->setMinimumWidth(18);
  layout->addWidget(number, 0, Qt::AlignVCenter);
  return row;
}

}  // namespace

void CTrayRect::GetTrayRect(const QRect& iconGeometry) {
  if (iconGeometry.isValid() && !iconGeometry.isEmpty()) {
    rect_ = iconGeometry;
    return;
  }
  const QPoint c = QCursor::pos();
  // The square reaches 20 pixels from the cursor on each side, so the cursor starts inside it and
  // the popup isn't closed by the first cursor check unless the cursor has moved away.
  rect_ = QRect(c - QPoint(kCursorSquare, kCursorSquare), c + QPoint(kCursorSquare, kCursorSquare));
  QLOG_DEBUG("CTrayWnd::ptCursor,%_,%_", c.x(), c.y());
}

QPoint CTrayRect::popupPosition(const QRect& icon, const QSize& size, const QRect& screen) {
  int x = icon.center().x() - size.width() / 2;
  int y = icon.center().y() < screen.center().y() ? icon.bottom() + 1 : icon.top() - size.height();
  if (!screen.isEmpty()) {
    // QRect::right() is left + width - 1, hence the + 1. The inner max keeps the upper bound from
    // falling below the lower one when the popup is larger than the screen, which std::clamp does
    // not allow. Example for y: an icon at top 1050 and a popup 85 high give 965, which a screen
    // area of 0 to 1039 limits to 955.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
  }
  return {x, y};
}

RemindModeTrayImpl::RemindModeTrayImpl(module::IRemindModule* reminders) : reminders_(reminders) {}

RemindModeTrayImpl* module::getTrayWndModule() {
  // Never destroyed: its popup is a window, and windows must not outlive the
  // application object that static destruction would come after.
  static auto* tray = new RemindModeTrayImpl(module::getRemindModule());
  return tray;
}

RemindModeTrayImpl::~RemindModeTrayImpl() {
  // Deleted here in the body, while the locks and the listener list still exist: the popup's
  // destructor calls back into this object to unregister.
  if (popup_) delete popup_.data();
}

// The key is not used: a change to one reminder redraws the whole list.
void RemindModeTrayImpl::update(const std::string&) {
  QLOG_INFO("RemindModeTrayImpl::update");
  postRefresh();
}

void RemindModeTrayImpl::updateAll() {
  QLOG_DEBUG("RemindModeTrayImpl::updateAll");
  postRefresh();
}

void RemindModeTrayImpl::postRefresh() {
  ui::Mailbox box;
  {
    // Only the copy is made under the lock; posting happens outside it, so a worker never holds
    // boxLock_ while it posts.
    std::lock_guard hold(boxLock_);
    box = popupBox_;
  }
  // No popup, nothing to refresh: the next one reads the reminders anew. The
  // changes of a burst that wait together for the UI thread redraw it once.
  if (!box || refreshPosted_.exchange(true)) return;
  if (!box->post([this] {
        // Cleared before the redraw, not after: a change that arrives while the list is being read
        // then posts another redraw instead of being lost.
        refreshPosted_.store(false);
        // The popup may have gone between the post and this call, so it is tested again on the UI
        // thread.
        if (popup_) popup_->showRemindList();
      }))
    refreshPosted_.store(false);
}

void RemindModeTrayImpl::showTrayWnd(QWidget* owner, const QRect& iconGeometry) {
  QLOG_DEBUG("RemindModeTrayImpl::showTrayWnd");
  // Nothing opens before activate() has been called or while no reminder waits.
  if (!enabled_ || !reminders_->hasRemind()) return;
  if (!popup_) {
    auto* popup = new CTrayWnd(this, iconGeometry);
    popup_ = popup;
    {
      std::lock_guard hold(boxLock_);
      popupBox_ = popup->mailbox();
    }
    if (!popup->Create(nullptr)) {
      popup->close();
      return;
    }
    (void)owner;
  }
  // Tested again because popup_ is a QPointer and turns null once the window is destroyed.
  if (popup_) {
    popup_->show();
    popup_->raise();
    popup_->activateWindow();
  }
}

// Called from the popup's destructor. Without a mailbox, postRefresh does nothing until
// showTrayWnd makes a new popup.
void RemindModeTrayImpl::resetTrayWnd() {
  std::lock_guard hold(boxLock_);
  popupBox_.reset();
  popup_ = nullptr;
}

void RemindModeTrayImpl::hideTrayWnd() {
  if (popup_) popup_->hide();
}

void RemindModeTrayImpl::addCursorListener(ITrayCursorListener* listener) {
  std::lock_guard hold(listenerLock_);
  listeners_.push_back(listener);
}

void RemindModeTrayImpl::removeCursorListener(ITrayCursorListener* listener) {
  std::lock_guard hold(listenerLock_);
  std::erase(listeners_, listener);
}

bool RemindModeTrayImpl::isCursorInTray(const QPoint& p) {
  // The lock is held through the hitTest calls, so removeCursorListener can't return while a
  // listener is still being asked. It is also why hitTest must not add or remove listeners: the
  // mutex is not recursive.
  std::lock_guard hold(listenerLock_);
  return std::any_of(listeners_.begin(), listeners_.end(), [&](const ITrayCursorListener* l) { return l->hitTest(p); });
}

void RemindModeTrayImpl::openAllSessions(bool open) {
  if (openAll_) {
    openAll_(open);
  } else {
    reminders_->openAllRemind(open);
  }
}

CTrayWnd::CTrayWnd(RemindModeTrayImpl* owner, const QRect& iconGeometry)
    : CDuiWnd("TrayWnd", 1), owner_(owner), iconGeometry_(iconGeometry) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Two areas keep the popup open: the icon's rectangle and the window itself. The owner stores
  // plain pointers to both, which the destructor removes.
  owner_->addCursorListener(&trayRect_);
  owner_->addCursorListener(this);
}

CTrayWnd::~CTrayWnd() {
  timer_.stop();
  // Both listeners go before the members they read are destroyed; removal waits for a hit test
  // that is running on another thread.
  owner_->removeCursorListener(this);
  owner_->removeCursorListener(&trayRect_);
  owner_->resetTrayWnd();
}

void CTrayWnd::InitWindow() {
  if (auto* title = FindControl<QLabel>("labTitle")) {
    title->setTextFormat(Qt::PlainText);
    title->setText(q16(module::getMainContext()->getLoginUserNameW()));
  }
  if (auto* ignore = FindControl<QAbstractButton>("btnAllIgnore")) {
    ignore->setText(uiText("ignoreAll", "忽略全部"));
    connect(ignore, &QAbstractButton::clicked, this, [this] { owner_->openAllSessions(false); });
  }
  if (auto* all = FindControl<QAbstractButton>("btnAllCheck")) {
    all->setText(uiText("checkAll", "查看全部"));
    connect(all, &QAbstractButton::clicked, this, [this] { owner_->openAllSessions(true); });
  }
  if (auto* list = FindControl<QListWidget>("listWarn"))
    connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { onItemClick(item); });
  QLOG_DEBUG("CTrayWnd::InitWindow");
  // The first fill comes before the timer starts, so the cursor check already has the icon and
  // window rectangles to compare with.
  showRemindList();
  connect(&timer_, &QTimer::timeout, this, [this] { checkCursor(); });
  timer_.start(1000);
}

// Rebuilds the popup from the current reminders, on opening and on each posted refresh. It also
// places the window anew, since the height follows the number of rows, and closes it when no
// reminder is left.
void CTrayWnd::showRemindList() {
  const auto units = owner_->reminders()->getAllRemind();
  QLOG_DEBUG("showRemindList,%_", units.size());
  auto* list = FindControl<QListWidget>("listWarn");
  if (units.empty() || !list) {
    close();
    return;
  }
  // Only the height is limited to five rows; the list still receives every reminder. Three
  // reminders give 44 * 3 + 41 = 173 pixels, seven give 44 * 5 + 41 = 261.
  const int rows = std::min<int>(static_cast<int>(units.size()), kVisibleRows);
  const QSize size(kWidth, kRowHeight * rows + kFrameHeight);
  trayRect_.GetTrayRect(iconGeometry_);
  const QScreen* screen = QGuiApplication::screenAt(trayRect_.rect().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  // Equal minimum and maximum fix the size, and both must change before resize(), which would
  // otherwise be held to the previous limits.
  setMinimumSize(size);
  setMaximumSize(size);
  resize(size);
  move(CTrayRect::popupPosition(trayRect_.rect(), size, screen ? screen->availableGeometry() : QRect()));
  {
    std::lock_guard hold(rectLock_);
    // hitTest may run on other threads, where the widget itself must not be asked, so it reads
    // this copy under rectLock_.
    windowRect_ = QRect(pos(), size);
  }
  list->clear();
  for (const auto& unit : units) {
    AvatarRecord avatar;
    // An unknown key leaves the record empty, and the row then shows "?" and no name.
    AvatarIconCache::getInstance().getAvatar(unit.key(), avatar);
    // The item joins the list through its parent argument, and setItemWidget gives the row widget
    // to the list too, so the clear() above frees both on the next refill.
    auto* item = new QListWidgetItem(list);
    item->setData(Qt::UserRole, QString::fromStdString(unit.key()));
    item->setSizeHint(QSize(kWidth - 20, kRowHeight));
    list->setItemWidget(item, makeRow(unit, avatar, list));
  }
  raise();
}

bool CTrayWnd::hitTest(const QPoint& p) const {
  std::lock_guard hold(rectLock_);
  return windowRect_.contains(p);
}

void CTrayWnd::checkCursor() {
  // Asks every registered listener, not just this window, so other parts of the program can keep
  // the popup open as well.
  if (owner_->isCursorInTray(QCursor::pos())) return;
  QLOG_DEBUG("CTrayWnd::ptCursor not in PtInRect.");
  trayRect_.clear();
  close();
}

void CTrayWnd::onItemClick(QListWidgetItem* item) {
  // The key is copied out before the call, so nothing depends on the item if opening the reminder
  // leads to the list being rebuilt.
  const std::string key = item->data(Qt::UserRole).toString().toStdString();
  owner_->reminders()->openRemind(key, true);
}

bool showAvatar(QLabel* label, const AvatarRecord& avatar) {
  // An empty path, a missing file and an unreadable picture all give a null pixmap and lead to the
  // letter below.
  if (const QPixmap p(QString::fromStdString(avatar.path)); !p.isNull()) {
    label->setPixmap(p);
    return true;
  }
  const QString name = QString::fromStdString(avatar.name);
  // The last character, not half of a surrogate pair.
  const qsizetype units = name.size() >= 2 && name.back().isLowSurrogate() && name[name.size() - 2].isHighSurrogate() ? 2 : 1;
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setText(name.isEmpty() ? QStringLiteral("?") : name.right(units));
  return false;
}

AvatarIconCache& AvatarIconCache::getInstance() {
  static AvatarIconCache cache;
  return cache;
}

std::string AvatarIconCache::getAvatarPath(const std::string& avatarKey) {
  const std::string program = util::getExeDir();
  if (avatarKey == "0") return program + "skn/avatar/avatar_0.png";
  if (avatarKey == "1") return program + "skn/avatar/avatar_1.png";
  if (avatarKey == "2") return program + "skn/avatar/group-avatar.png";
  // Drops the query part: "a.png?v=2" becomes "a.png". Without a "?", find returns npos and substr
  // keeps the whole key.
  const std::string file = avatarKey.substr(0, avatarKey.find('?'));
  return UserDataPaths::getAvatarDir() + file;
}

void AvatarIconCache::setAvatar(const std::string& key, const std::string& name, const std::string& avatarKey) {
  if (key.empty()) return;
  std::lock_guard hold(lock_);
  entries_[key] = {name, avatarKey};
}

void AvatarIconCache::updateAvatar(const std::string& key, const std::string& avatarKey) {
  std::lock_guard hold(lock_);
  // An unknown key is skipped rather than added, since no name is at hand for it; setAvatar
  // creates the entries.
  if (auto it = entries_.find(key); it != entries_.end()) it->second.avatarKey = avatarKey;
}

bool AvatarIconCache::getAvatar(const std::string& key, AvatarRecord& out) const {
  std::lock_guard hold(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  out.name = it->second.name;
  out.path = getAvatarPath(it->second.avatarKey);
  return true;
}

QIcon AvatarIconCache::iconOf(const std::string& key) {
  std::string avatarKey;
  {
    // The lock must be released before getIcon, which takes the same non-recursive mutex.
    std::lock_guard hold(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return {};
    avatarKey = it->second.avatarKey;
  }
  return getIcon(avatarKey);
}

QIcon AvatarIconCache::getIcon(const std::string& avatarKey) {
  {
    // The lock is not held while files are read below. Two callers may therefore load the same
    // icon at once; the later one just stores it again.
    std::lock_guard hold(lock_);
    if (auto it = icons_.find(avatarKey); it != icons_.end()) return it->second;
  }
  const QString picture = QString::fromStdString(getAvatarPath(avatarKey));
  const QFileInfo info(picture);
  const QString ico = info.path() + QStringLiteral("/") + info.completeBaseName() + QStringLiteral(".ico");
  QIcon icon;
  if (QFileInfo::exists(ico)) {
    icon = QIcon(ico);
  } else if (info.isFile()) {
    // isFile() rather than exists(): an empty avatar key yields the folder itself, which is no
    // picture.
    icon = QIcon(picture);
  }
  if (icon.isNull()) return {};
  std::lock_guard hold(lock_);
  // Stored under the full key, "?" part included, so a key with a new suffix is loaded afresh
  // although it names the same file. Entries stay until the process ends.
  icons_[avatarKey] = icon;
  return icon;
}

bool AvatarIconCache::convertToIco(const std::string& picture, const std::string& icon) {
  QImage image(QString::fromStdString(picture));
  if (image.isNull()) return false;
  constexpr int kIcoMax = 256;  // the largest side an icon file can hold
  // Larger pictures shrink with their proportions kept, 512 x 256 to 256 x 128; smaller ones are
  // not enlarged.
  if (image.width() > kIcoMax || image.height() > kIcoMax)
    image = image.scaled(kIcoMax, kIcoMax, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Half a file would pass for a finished icon at the next login.
  QSaveFile file(QString::fromStdString(icon));
  return file.open(QIODevice::WriteOnly) && image.save(&file, "ICO") && file.commit();
}

int AvatarIconCache::makeAvatarIcons() {
  namespace fs = std::filesystem;
  int made = 0;
  for (int kind = 1; kind <= 4; ++kind) {
    const std::string folder = UserDataPaths::getAvatarKindDir(kind);
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) continue;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (!entry.is_regular_file(error)) continue;
      fs::path icon = entry.path();
      icon.replace_extension(".ico");
      // This also passes over the ".ico" files themselves, whose name the replacement leaves
      // unchanged. Pictures that differ only in extension share one icon, made from the first that
      // converts.
      if (fs::exists(icon, error)) continue;
      if (convertToIco(entry.path().string(), icon.string())) {
        ++made;
      } else {
        QLOG_ERROR("convertToIco failed:%_.", entry.path().filename().string());
      }
    }
  }
  return made;
}

KxTrayIcon::KxTrayIcon(QWidget* owner, module::IRemindModule* reminders, module::ITrayWndModule* popup)
    : owner_(owner), reminders_(reminders), popup_(popup) {
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) { onActivated(r); });
  connect(&flash_, &QTimer::timeout, this, [this] {
    // The key is looked up at each tick, so the flashing follows the reminder that is first at
    // that moment.
    flashTick(AvatarIconCache::getInstance().iconOf(reminders_->getFirstRemindKey()));
  });
  // Qt tells no hover over a tray icon: the cursor's place is looked at instead.
  connect(&hover_, &QTimer::timeout, this, [this] { onCursor(QCursor::pos()); });
  hover_.start(250);
}

KxTrayIcon::~KxTrayIcon() { icon_.hide(); }

void KxTrayIcon::LoadIcons() {
  // The order must match the Picture enum, whose values index pictures_.
  const char* files[] = {"icons/main.png", "icons/remind.png", "icons/leave.png"};
  for (int i = 0; i < 3; ++i) {
    const QString path = QString::fromStdString(util::getExeDir() + files[i]);
    if (!QFileInfo::exists(path)) continue;
    pictures_[i] = QIcon(path);
    // A file can exist and still not decode; it is reset to a null icon like a missing one.
    if (pictures_[i].availableSizes().isEmpty() && pictures_[i].pixmap(16).isNull()) {
      QLOG_ERROR("LoadIcons failed ,icon %_.", path.toStdString());
      pictures_[i] = QIcon();
    }
  }
}

const QIcon& KxTrayIcon::picture(Picture p) const { return pictures_[static_cast<int>(p)]; }

const QIcon& KxTrayIcon::normalIcon() const { return picture(offline_ ? Picture::kLeave : Picture::kMain); }

bool KxTrayIcon::add(const QString& tooltip, Picture p, bool readd) {
  if (icon_.isVisible()) {
    if (!readd) return false;
    icon_.hide();
  }
  current_ = picture(p);
  icon_.setIcon(current_);
  icon_.setToolTip(tooltip.left(127));
  icon_.show();
  return icon_.isVisible();
}

void KxTrayIcon::setIcon(const QIcon& icon) {
  // Remembered even while the icon is hidden, but add() puts its own picture in place when it
  // shows the icon.
  current_ = icon;
  if (icon_.isVisible()) icon_.setIcon(icon);
}

bool KxTrayIcon::updateNetworkIcon(bool online) {
  // offline_ starts as true, so a first report of "offline" changes nothing and answers false.
  if (offline_ == !online) return false;
  offline_ = !online;
  setIcon(normalIcon());
  return true;
}

void KxTrayIcon::startFlash() {
  // Starting a running QTimer restarts its interval; without the test, calls less than 500 ms
  // apart would keep the tick from ever coming.
  if (!flash_.isActive()) flash_.start(500);
}

void KxTrayIcon::stopFlash() {
  flash_.stop();
  setIcon(normalIcon());
}

// One half of the flash per call: phase_ true means the avatar's turn, so ticks alternate avatar,
// normal, avatar. A null avatar, from an unknown key or a missing picture, ends the flashing.
void KxTrayIcon::flashTick(const QIcon& avatar) {
  if (phase_) {
    phase_ = false;
    setIcon(normalIcon());
    return;
  }
  phase_ = true;
  if (avatar.isNull()) {
    stopFlash();
    return;
  }
  if (flash_.isActive()) setIcon(avatar);
}

void KxTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      if (owner_) {
        owner_->showNormal();
        owner_->raise();
        owner_->activateWindow();
      }
      if (openSession_) openSession_(std::string(), true);
      break;
    case QSystemTrayIcon::Context:
      popup_->hideTrayWnd();
      if (menu_) {
        // Set before the menu opens, so that the hover timer doesn't bring the popup up over it;
        // it stays set until setMenuClosed().
        menuOpen_ = true;
        menu_(QCursor::pos());
      }
      break;
    default:
      break;
  }
}

void KxTrayIcon::onCursor(const QPoint& globalPoint) {
  const bool over = icon_.isVisible() && icon_.geometry().contains(globalPoint);
  // Only the step onto the icon counts, not resting on it. A reminder that arrives while the
  // cursor is already there opens nothing until the cursor leaves and returns.
  const bool entered = over && !hovering_;
  hovering_ = over;
  if (entered && !menuOpen_ && reminders_->hasRemind()) popup_->showTrayWnd(owner_, icon_.geometry());
}

bool KxTrayIcon::isTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }
