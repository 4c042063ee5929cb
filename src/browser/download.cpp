/*
 * Carries a download from the engine's request to the finished file. watch hooks a profile; for a
 * request, onBeforeDownload runs the modal dialog, settles the target path and opens a progress
 * window, and only then is the item accepted. After that a locked map keyed by download id leads
 * engine signals to the window. Cancelling runs the other way: the window only sets a flag, and
 * the next progress update returns true, which makes the signal handler cancel the item. A
 * completed download is recorded before it is opened.
 */
#include "browser/download.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <ctime>

#include "browser/page_window.h"
#include "core/common.h"
#include "db/attach_table.h"
#include "fs/file_utils.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "platform/process/process.h"
#include "ui/file_dialog.h"
#include "ui/qt_text.h"
#include "util/charset.h"
#include "util/message_id.h"

namespace {

template <class T>
void setText(const CDuiWnd* w, const char* name, const QString& value) {
  if (auto* c = w->FindControl<T>(name)) c->setText(value);
}

// The part after the last dot, without the dot: "a.tar.gz" gives "gz". A name with no dot, or
// ending in one, gives an empty string.
std::u16string extensionOf(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
}

void showTypeIcon(const CDuiWnd* w, const std::u16string& name) {
  auto* label = w->FindControl<QLabel>("labIcon");
  const browser::PageConfig* config = browser::pageConfig();
  if (!label || !config) return;
  const QString file =
      QString::fromStdString(config->programFolder() + "vantle/images/") + q16(util::getFileTypeIcon(extensionOf(name)));
  if (QFileInfo::exists(file)) label->setPixmap(QPixmap(file));
}

// The handler keeps the bare name pointer, not a copy, so name must outlive the connection; the
// callers pass string literals. With w as context, the connection ends with the window.
void connectClick(CDuiWnd* w, const char* name, const std::function<void(const char*)>& onClick) {
  if (auto* b = w->FindControl<QAbstractButton>(name)) QObject::connect(b, &QAbstractButton::clicked, w, [onClick, name] { onClick(name); });
}

// Keeps the trailing slash: "/tmp/a.txt" gives "/tmp/", while nameOf gives "a.txt". A path without
// a slash has an empty folder and is all name.
std::u16string folderOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

std::u16string nameOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CDownloadWnd::CDownloadWnd(std::u16string fileName, std::u16string sizeText, std::u16string path)
    : CDuiWnd("DownloadWnd", 1), name_(std::move(fileName)), size_(std::move(sizeText)), path_(std::move(path)) {
  // The dispatcher that made the dialog releases it.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void CDownloadWnd::InitWindow() {
  setWindowTitle(uiText("newDownloadTask", "新建下载任务"));
  setText<QLabel>(this, "labTitle", uiText("newDownloadTask", "新建下载任务"));
  setText<QLabel>(this, "labTitle2", uiText("name", "名称"));
  setText<QLabel>(this, "labTitle3", uiText("downloadPath", "下载路径"));
  setText<QAbstractButton>(this, "btnBrowse", uiText("saveAs", "另存为"));
  setText<QAbstractButton>(this, "btnOpen", uiText("open", "打开"));
  setText<QAbstractButton>(this, "btnDown", uiText("download", "下载"));
  setText<QAbstractButton>(this, "btnCancel", uiText("cancel", "取消"));
  setText<QLabel>(this, "labName", q16(name_));
  setText<QLabel>(this, "labTotal", q16(size_));
  setText<QLineEdit>(this, "edtPath", q16(path_));
  showTypeIcon(this, name_);
  for (const char* b : {"btnBrowse", "btnOpen", "btnDown", "btnCancel"}) connectClick(this, b, [this](const char* n) { OnClick(n); });
}

void CDownloadWnd::readPathFromEdit() {
  if (auto* edit = FindControl<QLineEdit>("edtPath")) path_ = edit->text().toStdU16String();
}

void CDownloadWnd::OnClick(const char* name) {
  const std::string n = name;
  if (n == "btnBrowse") {
    FileDialogParam p;
    p.mode = u"save";
    p.title = LanguageTable::instance().getText("saveAs", "另存为");
    p.folder = folderOf(path_);
    p.fileName = name_;
    p.defaultExtension = extensionOf(name_);
    // For "report.pdf" the filter ends in "|*.pdf"; a name without an extension sets no filter.
    if (!p.defaultExtension.empty())
      p.filter = LanguageTable::instance().getText("file", "文件") + u"|*." + p.defaultExtension;
    const auto chosen = CFileDialog(p).show(this);
    if (chosen.empty()) return;
    chosen_ = true;
    path_ = chosen.front();
    name_ = nameOf(path_);
    setText<QLineEdit>(this, "edtPath", q16(path_));
    setText<QLabel>(this, "labName", q16(name_));
  } else if (n == "btnOpen" || n == "btnDown") {
    // The user may have typed in the field, so its text is taken over before closing; the
    // dispatcher reads it through getPath.
    readPathFromEdit();
    result_ = n == "btnOpen" ? kOpen : kDownload;
    close();
  } else if (n == "btnCancel") {
    result_ = kCancel;
    close();
  }
}

int CDownloadWnd::ShowModal() {
  // Set before showing, so that closing the window without a button counts as cancel.
  result_ = kCancel;
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  // closeEvent ends the loop through this pointer. It must be cleared once exec returns, because
  // the loop lives on this stack frame and a later close would reach a dead object.
  modalLoop_ = &loop;
  show();
  loop.exec();
  modalLoop_ = nullptr;
  return result_;
}

void CDownloadWnd::closeEvent(QCloseEvent* event) {
  CDuiWnd::closeEvent(event);
  if (modalLoop_) modalLoop_->quit();
}

CDownloadingWnd::CDownloadingWnd(std::u16string fileName, std::string url, bool openWhenDone, std::u16string path,
                                 std::u16string sizeText, uint32_t id)
    : CDuiWnd("DownloadingWnd", 1),
      name_(std::move(fileName)),
      url_(std::move(url)),
      path_(std::move(path)),
      size_(std::move(sizeText)),
      openWhenDone_(openWhenDone),
      id_(id) {
  module::getSysConfigModule()->addObserver(this);
}

CDownloadingWnd::~CDownloadingWnd() {
  // Takes the window out of the map, so that later signals for this id find no entry rather than a
  // dangling pointer. For a window that was never added, erasing does nothing.
  DownloadDispatcher::instance().remove(id_);
  module::getSysConfigModule()->removeObserver(this);
}

void CDownloadingWnd::InitWindow() {
  setWindowTitle(uiText("downloadTask", "下载任务"));
  setText<QLabel>(this, "labTitle", uiText("downloadTask", "下载任务"));
  setText<QAbstractButton>(this, "optCheckClose", uiText("downloadCloseRemind", "下载完成后关闭此窗口"));
  setText<QAbstractButton>(this, "btnOpenFile", uiText("openFile", "打开文件"));
  setText<QAbstractButton>(this, "btnOpenFolder", uiText("openFolder", "打开文件夹"));
  setText<QAbstractButton>(this, "btnCancel", uiText("cancel", "取消"));
  setText<QLabel>(this, "labName", q16(name_));
  setText<QLabel>(this, "labTotal", QStringLiteral("/ %1 -").arg(q16(size_)));
  setText<QLabel>(this, "labState", uiText("downloading", "正在下载"));
  showTypeIcon(this, name_);
  if (auto* check = FindControl<QCheckBox>("optCheckClose")) {
    // Set before toggled is connected, so loading the stored value does not write it back.
    check->setChecked(module::getSysConfigModule()->getConfig().downloadedCloseDownWnd);
    connect(check, &QCheckBox::toggled, this, [this](bool on) {
      if (initialised_) module::getSysConfigModule()->setDownloadedCloseDownWnd(on);
    });
  }
  for (const char* b : {"btnOpenFile", "btnOpenFolder", "btnCancel"}) connectClick(this, b, [this](const char* n) { OnClick(n); });
  updateProgress(0, 0);
  initialised_ = true;
}

// Returns true once the user has cancelled, which tells the caller to cancel the engine's item;
// the hidden window is closed in the same step.
bool CDownloadingWnd::updateProgress(int percent, int64_t receivedBytes) {
  if (cancelled_) {
    close();
    return true;
  }
  if (auto* bar = FindControl<QProgressBar>("progerss")) bar->setValue(percent);
  setText<QLabel>(this, "labReceive", q16(util::formatFileSize(static_cast<uint64_t>(std::max<int64_t>(receivedBytes, 0)))));
  return false;
}

void CDownloadingWnd::onDownloadComplete() {
  // A cancel waits for the next update, so the download may complete first; it is then neither
  // recorded nor opened.
  if (cancelled_) {
    close();
    return;
  }
  // Comes first, so the row is written even when the window closes at once or openDownloadedFile
  // refuses the file.
  recordAttachment();
  if (openWhenDone_) openDownloadedFile(path_);
  if (module::getSysConfigModule()->getConfig().downloadedCloseDownWnd) {
    close();
    return;
  }
  if (auto* bar = FindControl<QProgressBar>("progerss")) bar->setValue(100);
  for (const char* b : {"btnOpenFile", "btnOpenFolder"}) {
    if (auto* button = FindControl<QAbstractButton>(b)) button->setEnabled(true);
  }
  setText<QAbstractButton>(this, "btnCancel", uiText("close", "关闭"));
  setText<QLabel>(this, "labReceive", q16(size_));
  setText<QLabel>(this, "labState", uiText("downloaded", "已下载"));
  finished_ = true;
}

// A failed insert is only logged, with the length of the name instead of the name itself; the
// download still counts as completed.
void CDownloadingWnd::recordAttachment() {
  db::AttachEntity row;
  row.name = util::wideToUtf8(name_);
  row.path = util::wideToUtf8(path_);
  row.url = url_;
  row.time = static_cast<uint32_t>(std::time(nullptr));
  if (!db::DbAttach().Insert(row)) QLOG_ERROR("download of %_ not recorded.", row.name.size());
}

void CDownloadingWnd::OnClick(const char* name) {
  const std::string n = name;
  if (n == "btnOpenFile") {
    openDownloadedFile(path_);
    close();
  } else if (n == "btnOpenFolder") {
    showInFolder(path_);
    close();
  } else if (n == "btnCancel") {
    if (finished_) {
      close();
    } else {
      // The window holds no pointer to the engine's item, so it hides and waits: the next
      // updateProgress or onDownloadComplete sees the flag and closes it.
      hide();
      cancelled_ = true;
    }
  }
}

// setChecked emits toggled only when the state changes, so a box that already matches does not
// write the setting again.
void CDownloadingWnd::onConfigChanged() {
  if (auto* check = FindControl<QCheckBox>("optCheckClose"))
    check->setChecked(module::getSysConfigModule()->getConfig().downloadedCloseDownWnd);
}

DownloadDispatcher& DownloadDispatcher::instance() {
  static DownloadDispatcher dispatcher;
  return dispatcher;
}

void DownloadDispatcher::watch(QWebEngineProfile* profile) {
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, [this](QWebEngineDownloadRequest* item) {
    QWidget* parent = nullptr;
    if (QWebEngineView* view = item->page() ? QWebEngineView::forPage(item->page()) : nullptr) parent = view->window();
    std::u16string target;
    if (!onBeforeDownload(item, parent, item->downloadFileName().toStdU16String(), target)) {
      item->cancel();
      return;
    }
    const QString path = q16(target);
    // Must be asked before accept, because the engine may create the file afterwards. The answer
    // decides whether a cancelled or interrupted download's target is deleted.
    const bool existed = QFileInfo::exists(path);
    item->setDownloadDirectory(QFileInfo(path).absolutePath());
    item->setDownloadFileName(QFileInfo(path).fileName());
    const uint32_t id = item->id();
    QObject::connect(item, &QWebEngineDownloadRequest::receivedBytesChanged, item, [this, item] {
      if (item->state() == QWebEngineDownloadRequest::DownloadInProgress && onDownloadProgress(item)) item->cancel();
    });
    QObject::connect(item, &QWebEngineDownloadRequest::stateChanged, item,
                     [this, id, path, existed](QWebEngineDownloadRequest::DownloadState state) {
                       if (state == QWebEngineDownloadRequest::DownloadCompleted) {
                         onDownloadComplete(id);
                       } else if (state == QWebEngineDownloadRequest::DownloadCancelled ||
                                  state == QWebEngineDownloadRequest::DownloadInterrupted) {
                         // No partial file stays behind; a file the user chose to
                         // replace is left to what the engine made of it.
                         if (!existed) QFile::remove(path);
                         // Removed whether or not the target existed before: for "a.zip" this is
                         // "a.zip.crdownload", the engine's partial file.
                         QFile::remove(path + QStringLiteral(".crdownload"));
                         onDownloadProgress(nullptr);
                       }
                     });
    // Comes last: the directory and file name can be set only before the item is accepted, and the
    // handlers are then in place before progress is reported.
    item->accept();
  });
}

// False makes watch cancel the item; true makes it accept the item at targetPath. targetPath is
// filled early with the suggestion for the dialog, so its value counts only when the result is
// true.
bool DownloadDispatcher::onBeforeDownload(QWebEngineDownloadRequest* item, QWidget* parent,
                                          const std::u16string& suggestedName, std::u16string& targetPath) {
  const uint32_t id = item->id();
  if (contains(id)) return false;
  // The name comes from the server: one safe name inside the download folder.
  const std::u16string folder = module::getSysConfigModule()->getDownloadDir();
  const std::u16string name = util::safeFileNameW(suggestedName);
  // The engine reports a negative total when the size is unknown; without the clamp, the unsigned
  // cast would turn it into a huge number.
  const std::u16string sizeText = util::formatFileSize(static_cast<uint64_t>(std::max<qint64>(item->totalBytes(), 0)));
  targetPath = util::joinSafeW(folder, name);
  auto* dialog = new CDownloadWnd(name, sizeText, targetPath);
  if (!dialog->Create(parent)) {
    delete dialog;
    return false;
  }
  const int result = dialog->ShowModal();
  // The path and the flag are copied out before the delete, since the dialog does not delete
  // itself on close and is owned here.
  std::u16string path = dialog->getPath();
  const bool chosen = dialog->pathChosenInSaveDialog();
  delete dialog;
  if (result == CDownloadWnd::kCancel || path.empty()) return false;
  // A path picked in the save dialog is kept even if a file exists there, so that file can be
  // replaced. Otherwise a unique name is looked for, and an empty result refuses the download.
  if (!chosen) path = util::getUniqueFileNameW(path);
  if (path.empty()) return false;
  targetPath = path;
  module::getSysConfigModule()->getConfig().setDownloadPath(util::wideToUtf8(folderOf(path)));
  auto* progress = new CDownloadingWnd(nameOf(path), item->url().toString().toStdString(), result == CDownloadWnd::kOpen,
                                       path, sizeText, id);
  // Without a progress window the download still goes ahead, but no map entry is made, so its
  // later signals find no window to notify.
  if (!progress->Create()) {
    delete progress;
    return true;
  }
  progress->show();
  add(id, progress);
  return true;
}

// False means "carry on", so a null item or an id without a window never causes a cancel.
bool DownloadDispatcher::onDownloadProgress(QWebEngineDownloadRequest* item) {
  if (!item) return false;
  std::lock_guard hold(lock_);
  auto it = windows_.find(item->id());
  if (it == windows_.end()) return false;
  const qint64 total = item->totalBytes();
  // Multiplying first keeps the integer division useful: 150 of 600 bytes gives 15000 / 600 = 25,
  // where 150 / 600 would be 0. An unknown or zero total shows 0 and avoids dividing by zero.
  const int percent = total > 0 ? static_cast<int>(item->receivedBytes() * 100 / total) : 0;
  return it->second->updateProgress(percent, item->receivedBytes());
}

void DownloadDispatcher::onDownloadComplete(uint32_t id) {
  // A unique_lock, because it has to be released before the window is called: the window's
  // destructor calls remove, which takes the same lock.
  std::unique_lock hold(lock_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  CDownloadingWnd* window = it->second;
  hold.unlock();  // the window may close and remove itself
  window->onDownloadComplete();
}

bool DownloadDispatcher::contains(uint32_t id) {
  std::lock_guard hold(lock_);
  return windows_.count(id) != 0;
}

void DownloadDispatcher::add(uint32_t id, CDownloadingWnd* window) {
  std::lock_guard hold(lock_);
  windows_[id] = window;
}

void DownloadDispatcher::remove(uint32_t id) {
  if (id == 0) return;
  std::lock_guard hold(lock_);
  windows_.erase(id);
}

// Opens existing regular files only. Files the user may execute and ".desktop" entries, in any
// letter case, are refused, because handing them to the desktop could start a program.
bool openDownloadedFile(const std::u16string& path) {
  const QFileInfo file(q16(path));
  if (!file.isFile() || file.isExecutable() || file.suffix().compare(QStringLiteral("desktop"), Qt::CaseInsensitive) == 0) {
    QLOG_ERROR("a downloaded file that is no document is not opened.");
    return false;
  }
  return platform::openWithDesktop(file.absoluteFilePath().toStdString());
}

// Asks the file manager over D-Bus to show the file in its folder. The call blocks the caller for
// at most 3000 ms; an error or a timeout falls back to opening the containing folder, without
// pointing at the file.
void showInFolder(const std::u16string& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(q16(path)).toString()} << QString();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  if (!platform::openWithDesktop(QFileInfo(q16(path)).absolutePath().toStdString()))
    QLOG_ERROR("the download folder could not be opened.");
}
