#include "floatwnd/float_wnd.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSizePolicy>
#include <algorithm>
#include <ctime>

#include "fs/paths.h"
#include "log/log.h"
#include "tray/tray.h"
#include "ui/custom_controls.h"
#include "ui/qt_text.h"

namespace {

constexpr int kMaxShown = 10;


int screenWidth() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().right() + 1 : 1920;
}

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// ---- the list -------------------------------------------------------------------------

CFloatWnd* FloatWndList::find(const std::string& key) const {
  auto it = std::find_if(list_.begin(), list_.end(), [&](const CFloatWnd* w) { return w->key() == key; });
  return it == list_.end() ? nullptr : *it;
}

void FloatWndList::reindex() {
  const int m = std::min(static_cast<int>(list_.size()), kMaxShown);
  for (int j = 0; j < m; ++j) list_[j]->setSlot(m - 1 - j);
}

void FloatWndList::layoutAfterAdd() {
  // An eleventh window waits above the edge until a slot frees.
  if (list_.size() > static_cast<size_t>(kMaxShown)) return;
  reindex();
  for (CFloatWnd* w : list_) w->moveToSlot();
}

CFloatWnd* FloatWndList::showRemind(const std::string& key) {
  const bool present = reminders_ && reminders_->getRemindItem(key) != nullptr;
  CFloatWnd* w = find(key);
  if (present) {
    if (w) {
      w->updateContent();
      return nullptr;
    }
    w = new CFloatWnd(this, key);
    if (!w->Create()) {
      w->Close();
      return nullptr;
    }
    w->show();
    list_.push_back(w);
    layoutAfterAdd();
    return nullptr;
  }
  if (!w) return nullptr;
  w->slideOut();
  const auto at = std::find(list_.begin(), list_.end(), w);
  const int i = static_cast<int>(at - list_.begin());
  list_.erase(at);
  reindex();
  const int n = static_cast<int>(list_.size());
  if (n < kMaxShown) {
    for (int j = i - 1; j >= 0; --j) list_[j]->moveToSlot();
  } else if (i < kMaxShown) {
    for (int j = i; j < kMaxShown; ++j) list_[j]->moveToSlot();
  }
  return w;
}

void FloatWndList::closeAll() {
  for (CFloatWnd* w : list_) w->Close();
  list_.clear();
}

// ---- the presentation -------------------------------------------------------------------

RemindModeFloatImpl::RemindModeFloatImpl(module::IRemindModule* reminders) { list_.setReminders(reminders); }

RemindModeFloatImpl::~RemindModeFloatImpl() { destroy(); }

RemindModeFloatImpl* module::getFloatWndModule() {
  static auto* floating = new RemindModeFloatImpl(module::getRemindModule());
  return floating;
}

bool RemindModeFloatImpl::create() {
  if (!manager_) {
    manager_ = std::make_unique<ui::UiTaskWindow>();
    tick_ = std::make_unique<QTimer>();
    QObject::connect(tick_.get(), &QTimer::timeout, [this] { destroyExpired(nowSeconds()); });
    tick_->start(1000);
    drain_ = std::make_unique<QTimer>();
    QObject::connect(drain_.get(), &QTimer::timeout, [this] { showNext(); });
  }
  return true;
}

void RemindModeFloatImpl::destroy() {
  drain_.reset();
  pending_.clear();
  tick_.reset();
  manager_.reset();
  list_.closeAll();
  for (CFloatWnd* w : closing_) w->Close();
  closing_.clear();
}

void RemindModeFloatImpl::setOpenSession(std::function<void(const std::string&, bool)> open) {
  list_.openSession = std::move(open);
}

void RemindModeFloatImpl::setOpenAllSessions(std::function<void(bool)> openAll) {
  list_.openAllSessions = std::move(openAll);
}

void RemindModeFloatImpl::update(const std::string& key) {
  if (!manager_) return;  // no manager: nothing is shown, before create or after destroy
  manager_->postTask([this, key] {
    pending_.push_back(key);
    if (!drain_->isActive()) drain_->start(0);
  });
}

// One key a turn of the loop: a burst of reminders builds its windows between
// the slides' steps, not in one block.
void RemindModeFloatImpl::showNext() {
  if (pending_.empty()) {
    drain_->stop();
    return;
  }
  const std::string key = std::move(pending_.front());
  pending_.pop_front();
  if (CFloatWnd* gone = list_.showRemind(key)) closing_.push_back(gone);
  if (pending_.empty()) drain_->stop();
}

void RemindModeFloatImpl::updateAll() {
  // The reminder module refreshes from any thread; the lists belong to the UI thread.
  if (!manager_) return;
  manager_->postTask([this] {
    list_.closeAll();
    pending_.clear();
    if (!list_.reminders()) return;
    for (const RemindUnit& u : list_.reminders()->getAllRemind()) pending_.push_back(u.key());
    if (!pending_.empty()) drain_->start(0);
  });
}

void RemindModeFloatImpl::destroyExpired(int64_t now) {
  std::erase_if(closing_, [now](CFloatWnd* w) {
    // A window still sliding out has no deadline yet.
    if (w->deadline() == 0 || now <= w->deadline()) return false;
    w->Close();
    return true;
  });
}

// ---- one window ---------------------------------------------------------------------------

CFloatWnd::CFloatWnd(FloatWndList* owner, std::string key)
    : CDuiWnd("FloatWnd", 1), owner_(owner), key_(std::move(key)) {
  // Frameless, on top, no taskbar entry, no focus taken, and placed exactly
  // where the column needs it (also above the screen's top edge).
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                 Qt::BypassWindowManagerHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  slide_.setInterval(kStepMs);
  QObject::connect(&slide_, &QTimer::timeout, this, [this] { onSlideTimer(); });
}

void CFloatWnd::InitWindow() {
  move(screenWidth() - kWidth, -kHeight);
  updateContent();
  if (QWidget* close = FindControl("close")) {
    // The count keeps its place while the button comes and goes.
    QSizePolicy keep = close->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    close->setSizePolicy(keep);
    close->hide();
    if (auto* b = qobject_cast<QAbstractButton*>(close)) {
      QObject::connect(b, &QAbstractButton::clicked, this, [this] {
        if (owner_->openSession) owner_->openSession(key_, false);
        else if (owner_->reminders()) owner_->reminders()->openRemind(key_, false);
      });
    }
  }
  if (auto* root = FindControl<CVerticalLayoutExUI>("root"))
    QObject::connect(root, &CVerticalLayoutExUI::notify, this, [this](const QString& what) { onNotify(what); });
}

void CFloatWnd::updateContent() {
  module::IRemindModule* reminders = owner_->reminders();
  const std::shared_ptr<RemindUnit> u = reminders ? reminders->getRemindUnits(key_) : nullptr;
  if (!u) return;
  const RemindTypeInfo& info = findRemindTypeInfo(u->typeKey());
  if (auto* icon = FindControl<QLabel>("icon"))
    icon->setPixmap(QPixmap(QString::fromStdString(util::getExeDir() + "float/icon/" + info.icon)));
  AvatarRecord avatar;
  (void)AvatarIconCache::getInstance().getAvatar(key_, avatar);
  // Names and captions are text, never markup.
  if (auto* name = FindControl<QLabel>("name")) {
    name->setTextFormat(Qt::PlainText);
    name->setText(QString::fromStdString(avatar.name));
  }
  if (auto* picture = FindControl<QLabel>("avatar")) showAvatar(picture, avatar);
  if (auto* content = FindControl<QLabel>("content")) {
    content->setTextFormat(Qt::PlainText);
    content->setText(q16(info.caption()));
  }
  if (auto* numb = FindControl<QLabel>("numb")) numb->setText(QString::number(u->count));
}

void CFloatWnd::onNotify(const QString& what) {
  if (what == QStringLiteral("buttondown")) {
    if (owner_->openSession) owner_->openSession(key_, true);
    else if (owner_->reminders()) owner_->reminders()->openRemind(key_, true);
  } else if (what == QStringLiteral("rbuttondown")) {
    showMenu(QCursor::pos());
  } else if (what == QStringLiteral("mouseenter")) {
    if (QWidget* close = FindControl("close")) close->show();
  } else if (what == QStringLiteral("mouseleave")) {
    if (QWidget* close = FindControl("close")) close->hide();
  }
}

void CFloatWnd::showMenu(const QPoint& at) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("floatMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* one = menu->addAction(uiText("ignoreThis", "忽略此条"));
  one->setObjectName(QStringLiteral("ignoreThis"));
  QAction* all = menu->addAction(uiText("ignoreAll", "忽略全部"));
  all->setObjectName(QStringLiteral("ignoreAll"));
  QObject::connect(one, &QAction::triggered, this, [this] {
    if (owner_->openSession) owner_->openSession(key_, false);
    else if (owner_->reminders()) owner_->reminders()->openRemind(key_, false);
  });
  // The owner list outlives every window: ignoring all may close this one.
  QObject::connect(all, &QAction::triggered, menu, [owner = owner_] {
    if (owner->openAllSessions) owner->openAllSessions(false);
    else if (owner->reminders()) owner->reminders()->openAllRemind(false);
  });
  menu->popup(at);
}

void CFloatWnd::moveToSlot() {
  if (leaving_) return;
  if (!arrived_) {
    slide_.start();  // the slide-in reads the slot at every step
    return;
  }
  // Between slots in about 100 ms.
  moveSteps_ = 6;
  slide_.start();
}

void CFloatWnd::onSlideTimer() {
  if (leaving_) {
    if (outStep_ < outSteps_) {
      ++outStep_;
      move(x() + outPx_, y());
      return;
    }
    slide_.stop();
    move(screenWidth(), y());
    hide();
    deadline_ = static_cast<int64_t>(std::time(nullptr)) + 5;
    return;
  }
  const int target = slotTop(slot_);
  if (!arrived_) {
    if (slot_ < 0) {
      slide_.stop();  // waiting above the edge
      return;
    }
    // 3 pixels every 5 ms at the column's top, faster further down.
    const int step = std::max(1, (target + 39) / 20 * kStepMs / 5);
    if (y() + step >= target) {
      move(x(), target);
      arrived_ = true;
      slide_.stop();
      return;
    }
    move(x(), y() + step);
    raise();
    return;
  }
  if (moveSteps_ <= 1 || y() == target) {
    move(x(), target);
    moveSteps_ = 0;
    slide_.stop();
    return;
  }
  move(x(), y() + (target - y()) / moveSteps_);
  --moveSteps_;
}

void CFloatWnd::slideOut() {
  leaving_ = true;
  outStep_ = 0;
  // Half the way to the right edge in about 80 ms, then gone.
  outSteps_ = 5;
  outPx_ = std::max(1, (screenWidth() - x()) / 10);
  slide_.start();
}
