#include "ui/dui_window.h"

#include <QEvent>
#include <QFile>
#include <array>
#include <QVBoxLayout>
#include <QtUiTools/QUiLoader>
#include <mutex>

#include "log/log.h"
#include "ui/custom_controls.h"

namespace {
std::mutex g_skinLock;
std::string g_skinFolder = "skn/";

// Offsets from the window's place, one per tick: a fading sideways shake with
// a little bounce, ending on the place itself.
constexpr std::array<QPoint, 12> kShakeOffsets = {
    QPoint(-8, 0), QPoint(8, -3), QPoint(-8, 3), QPoint(8, 0), QPoint(-6, -2), QPoint(6, 2),
    QPoint(-4, 0), QPoint(4, -1), QPoint(-2, 1), QPoint(2, 0), QPoint(-1, 0), QPoint(0, 0)};
constexpr int kShakeTickMs = 30;
}  // namespace

// Asks the window first for every class it meets in the skin.
class SkinLoader : public QUiLoader {
 public:
  // No Designer plugins: the client's own classes come from CreateControl,
  // and a plugin would start libraries (the page engine among them) behind
  // the program's back.
  explicit SkinLoader(CDuiWnd* window) : window_(window) { clearPluginPaths(); }
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    QWidget* w = window_->CreateControl(className, parent);
    if (!w) return QUiLoader::createWidget(className, parent, name);
    w->setObjectName(name);
    return w;
  }

 private:
  CDuiWnd* window_;
};

CDuiWnd::CDuiWnd(const char* windowClassName, int noMaximize)
    : windowClassName_(windowClassName), noMaximize_(noMaximize), mailbox_(std::make_shared<ui::TaskMailbox>(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QString::fromUtf8(windowClassName));
  if (noMaximize_) setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  shakeTimer_.setInterval(kShakeTickMs);
  QObject::connect(&shakeTimer_, &QTimer::timeout, this, [this] { shakeStep(); });
}

CDuiWnd::~CDuiWnd() { mailbox_->close(); }

void CDuiWnd::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!noMaximize_ || event->type() != QEvent::WindowStateChange || !isMaximized()) return;
  // Undone after the state change has been delivered everywhere.
  QMetaObject::invokeMethod(
      this, [this] { setWindowState(windowState() & ~Qt::WindowMaximized); }, Qt::QueuedConnection);
}

void CDuiWnd::bringToTop() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void CDuiWnd::shakeWnd() {
  if (!isVisible() || isMaximized() || isFullScreen()) return;
  if (!shakeOrigin_) shakeOrigin_ = pos();
  shakeStep_ = 0;
  shakeTimer_.start();
}

void CDuiWnd::shakeStep() {
  // Maximised meanwhile: the window is no longer where the shake started.
  const bool movable = shakeOrigin_ && !isMaximized() && !isFullScreen();
  // Hidden meanwhile: it goes straight back to its place.
  if (movable) move(*shakeOrigin_ + (isVisible() ? kShakeOffsets[shakeStep_] : QPoint()));
  if (!movable || !isVisible() || ++shakeStep_ == kShakeOffsets.size()) {
    shakeTimer_.stop();
    shakeOrigin_.reset();
  }
}

void CDuiWnd::setSkinFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_skinLock);
  g_skinFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string CDuiWnd::skinFolder() {
  std::lock_guard<std::mutex> hold(g_skinLock);
  return g_skinFolder;
}

QString CDuiWnd::GetSkinFile() const { return QString::fromUtf8(windowClassName_) + QStringLiteral(".ui"); }

QWidget* CDuiWnd::CreateControl(const QString& className, QWidget* parent) {
  return createCustomControl(className, parent);
}

bool CDuiWnd::Create(QWidget* parent) {
  if (parent) setParent(parent, windowFlags() | Qt::Window);
  const QString path = QString::fromStdString(skinFolder()) + GetSkinFile();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    QLOG_ERROR("skin %_ can't be opened.", path.toStdString());
    return false;
  }
  SkinLoader loader(this);
  QWidget* skin = loader.load(&file, this);
  if (!skin) {
    QLOG_ERROR("skin %_ can't be loaded: %_.", path.toStdString(), loader.errorString().toStdString());
    return false;
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(skin);
  resize(skin->size().expandedTo(skin->minimumSize()));
  setMinimumSize(skin->minimumSize());
  setWindowTitle(skin->windowTitle());
  InitWindow();
  return true;
}
