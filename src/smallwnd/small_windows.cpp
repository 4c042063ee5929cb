/*
 * Creates the secondary windows, gives each page window its function set and page address, and
 * keeps one window per key. The open functions first look for an existing window, in
 * WindowRegistry or, for chat logs, in the chatLogs map, and raise it; otherwise they make,
 * create, show and activate a new one. The alert and confirm dialogs work differently: they live
 * on the caller's stack, and runModal handles events until closeEvent sets done_. All of this
 * state is used without locks, so it belongs to the UI thread.
 */
#include "smallwnd/small_windows.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QUrl>
#include <map>

#include "core/main_context.h"
#include "dataupg/data_upg_module.h"
#include "pagefunc/page_transfers.h"
#include "smallwnd/small_functions.h"
#include "text/utf.h"
#include "ui/file_dialog.h"
#include "ui/qt_text.h"
#include "ui/window_registry.h"

namespace {

// The chat-log windows by session key.
std::map<std::string, CChatLogWnd*>& chatLogs() {
  // The map does not own the windows. OnClosed has to take a window out before it is deleted, or
  // openChatLog would raise a dangling pointer.
  static std::map<std::string, CChatLogWnd*> logs;
  return logs;
}


// A window whose layout lacks the label is left as it is.
void setLabel(CDuiWnd* window, const char* name, const QString& text) {
  if (auto* label = window->FindControl<QLabel>(name)) label->setText(text);
}

// showNormal comes first because it brings back a minimised window, which raise and activateWindow
// alone do not.
void raise(CDuiWnd* window) {
  window->showNormal();
  window->raise();
  window->activateWindow();
}

// Raises the registered window of the key, or makes one with `make`.
template <class Make>
void openOnce(const std::string& key, Make make) {
  // The key must be the one the made window reports as its window key; with a different one the
  // lookup would miss it and a second window would open.
  if (CDuiWnd* open = WindowRegistry::instance().find(key)) {
    raise(open);
    return;
  }
  CDuiWnd* window = make();
  (void)window->Create();
  window->show();
  window->activateWindow();
}

// The functions capture `owner` as a raw pointer, so they must not be called after that window is
// gone. CSysConfigWnd passes itself and hands them to its own function set.
ConfigDialogs configDialogs(QWidget* owner) {
  ConfigDialogs dialogs;
  dialogs.pickFolder = [owner](const std::string& title, const std::string& start) {
    FileDialogParam param;
    param.title = text::utf8ToUtf16(title);
    param.folder = text::utf8ToUtf16(start);
    param.optionFlags = CFileDialog::kPickFolders;
    param.owner = owner;
    const std::vector<std::u16string> chosen = CFileDialog(param).show(owner);
    // Only the first chosen path counts; an empty text tells selectPath that the user cancelled.
    return chosen.empty() ? std::string() : text::utf16ToUtf8(chosen.front());
  };
  dialogs.importHistory = [owner](uint32_t uid) { return module::getDataUpgModule()->UpgradeData(owner, uid); };
  return dialogs;
}

}  // namespace

CSysConfigWnd::CSysConfigWnd() : CCefNoCaptionWnd("SysConfigWnd", 1) {
  setFunctions(std::make_unique<JsFunctionConfigImpl>(this, configDialogs(this)));
}

std::string CSysConfigWnd::GetPagePath() const { return "setting.html" + getPageQuery(); }

void CSysConfigWnd::updateConfig(const TJson& changes) { postJsInvoke("updateConfig", util::jsonToStyledString(changes.value)); }

CChatLogWnd::CChatLogWnd(std::string sessionKey) : CCefCaptionWnd("ChatLogWnd"), sessionKey_(std::move(sessionKey)) {
  // The chat window of the session is registered under the bare key.
  setWindowKey("chatLog/" + sessionKey_);
  setFunctions(std::make_unique<JsFunctionChatLogImpl>(this));
  // Paired with the call in the destructor, so the window stays registered for transfers until it
  // is destroyed.
  addTransferSynWnd(this);
}

CChatLogWnd::~CChatLogWnd() { removeTransferSynWnd(this); }

std::string CChatLogWnd::GetPagePath() const {
  // Encoded so that characters such as "&" or "/" in the key cannot be read as part of the
  // address: "a/b" goes out as "a%2Fb".
  return "chatLog.html" + getPageQuery() + "&key=" + QUrl::toPercentEncoding(QString::fromStdString(sessionKey_)).toStdString();
}

void CChatLogWnd::closeEvent(QCloseEvent* event) {
  // The user is asked only when closeStartsNow() is true. On a refusal the event is ignored and
  // the base class never sees it, so the window stays open.
  if (closeStartsNow() && !ConfirmClose(PageTransfers::of(this))) {
    event->ignore();
    return;
  }
  CCefCaptionWnd::closeEvent(event);
}

void CChatLogWnd::OnClosed() {
  auto& logs = chatLogs();
  // The pointer is compared as well as the key: after clearChatLogs another window may have been
  // entered under this key, and its entry must stay.
  if (auto it = logs.find(sessionKey_); it != logs.end() && it->second == this) logs.erase(it);
  CCefCaptionWnd::OnClosed();
}

CAboutWnd::CAboutWnd() : CCefNoCaptionWnd("AboutWnd", 1) { setFunctions(std::make_unique<JsFunctionAboutImpl>(this)); }

std::string CAboutWnd::GetPagePath() const { return "about.html" + getPageQuery(); }

CAttachWnd::CAttachWnd() : CCefCaptionWnd("AttachWnd") {
  setWindowKey("attach");
  setFunctions(std::make_unique<JsFunctionAttachImpl>(this));
}

std::string CAttachWnd::GetPagePath() const { return "attach.html" + getPageQuery(); }

CMsgManagerWnd::CMsgManagerWnd() : CCefCaptionWnd("MsgManagerWnd") {
  setWindowKey("msgManager");
  setFunctions(std::make_unique<JsFunctionMsgManagerImpl>(this));
}

std::string CMsgManagerWnd::GetPagePath() const { return "msgManager.html" + getPageQuery(); }

void CMsgManagerWnd::InitWindow() {
  CCefCaptionWnd::InitWindow();
  setLabel(this, "titlelab", uiText("msgManager", "消息管理"));
  setWindowTitle(uiText("msgManager", "消息管理"));
}

CSearchWnd::CSearchWnd(std::function<void(const std::string&)> showChat)
    : CCefCaptionWnd("SearchWnd"), showChat_(std::move(showChat)) {
  setWindowKey("search");
  // A chat picked on the page goes from the function set to openChat and from there to showChat_,
  // which may be empty.
  setFunctions(std::make_unique<JsFunctionSearchImpl>(this, [this](const std::string& key) { openChat(key); }));
}

std::string smallwnd::searchQuery(const std::string& text) {
  // Encoding keeps a typed "&" or "=" inside the value: "a&b" gives "keyword=a%26b".
  return "keyword=" + QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

std::string CSearchWnd::GetPagePath() const { return "search.html" + getPageQuery() + "&" + smallwnd::searchQuery(query_); }

void CSearchWnd::setQuery(std::string text) {
  // Stored before the address is asked for, because GetPagePath reads query_. While there is no
  // browser yet, storing is all that happens.
  query_ = std::move(text);
  if (auto* browser = browserControl(); browser && browser->HasBrowser())
    browser->LoadURL(QUrl(QString::fromStdString(GetPageUrl())));
}

void CSearchWnd::openChat(const std::string& key) {
  if (showChat_) showChat_(key);
}

void CSearchWnd::InitWindow() {
  CCefCaptionWnd::InitWindow();
  setLabel(this, "titlelab", uiText("search", "搜索"));
  setWindowTitle(uiText("search", "搜索"));
}

CAlertWnd::CAlertWnd(std::string text, const char* windowClass) : CDuiWnd(windowClass, 1), text_(std::move(text)) {
  setWindowFlag(Qt::Dialog);
  // Set before the dialog is shown, since Qt does not apply a change of modality to a visible
  // window until it is hidden and shown again.
  setWindowModality(Qt::ApplicationModal);
}

// Each control is optional: a layout without one skips its text and its click handler. The confirm
// dialog builds on this and adds its cancel button.
void CAlertWnd::InitWindow() {
  setLabel(this, "labTitle", uiText("remindTitle", "温馨提醒"));
  setWindowTitle(uiText("kxPopTitle", "提醒"));
  if (auto* body = FindControl<QLabel>("bodytxt")) {
    body->setTextFormat(Qt::PlainText);  // a server's message is text, never markup
    body->setText(QString::fromStdString(text_));
  }
  if (auto* close = FindControl<QAbstractButton>("closebtn")) {
    close->setToolTip(uiText("close", "关闭"));
    connect(close, &QAbstractButton::clicked, this, [this] { finish(0); });
  }
  if (auto* ok = FindControl<QAbstractButton>("okbtn")) {
    ok->setText(uiText("confirm", "确定"));
    connect(ok, &QAbstractButton::clicked, this, [this] { finish(1); });
    ok->setFocus();  // the keyboard answers too
  }
  // Centres the dialog in the part of the primary screen that task bars leave free. With 1920x1040
  // available from 0,0 and a 400x200 dialog, 959,519 minus 199,99 places it at 760,420.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void CConfirmWnd::InitWindow() {
  CAlertWnd::InitWindow();
  if (auto* cancel = FindControl<QAbstractButton>("cancelbtn")) {
    cancel->setText(uiText("cancel", "取消"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { finish(2); });
  }
}

void CAlertWnd::finish(int result) {
  // Must be set before close(), which runs closeEvent at once and so ends the loop in runModal.
  result_ = result;
  close();
}

void CAlertWnd::closeEvent(QCloseEvent* event) {
  // Reached by every close, including one from the window manager; there finish has not run and
  // result_ is still 0.
  done_ = true;
  CDuiWnd::closeEvent(event);
}

// Meant for one use per object: done_ is never reset, so a second call would return at once with
// the old result.
int CAlertWnd::runModal(QWidget* owner) {
  // The callers keep the dialog on the stack, and Qt would otherwise delete it on closing.
  setAttribute(Qt::WA_DeleteOnClose, false);
  (void)Create(owner);
  show();
  QEventLoop loop;
  // The loop ends when the dialog is closed by a button or by the window manager.
  while (!done_) loop.processEvents(QEventLoop::WaitForMoreEvents);
  return result_;
}

namespace smallwnd {

void openSettings() {
  openOnce("setting", [] { return new CSysConfigWnd(); });
}

void openAbout() {
  openOnce("about", [] { return new CAboutWnd(); });
}

void openAttach() {
  openOnce("attach", [] { return new CAttachWnd(); });
}

void openMsgManager() {
  openOnce("msgManager", [] { return new CMsgManagerWnd(); });
}

void openSearch(const std::string& text, std::function<void(const std::string&)> showChat) {
  // An open window keeps the showChat it was made with; the one passed now is not used.
  if (auto* open = dynamic_cast<CSearchWnd*>(WindowRegistry::instance().find("search"))) {
    open->setQuery(text);
    raise(open);
    return;
  }
  auto* window = new CSearchWnd(std::move(showChat));
  // Before Create, so that the page's first address already carries the search text.
  window->setQuery(text);
  (void)window->Create();
  window->show();
  window->activateWindow();
}

void openChatLog(const std::string& sessionKey) {
  // A text that yields no session key opens nothing.
  if (TSessionType(sessionKey).toKey().empty()) return;
  auto& logs = chatLogs();
  if (auto it = logs.find(sessionKey); it != logs.end()) {
    raise(it->second);
    return;
  }
  auto* window = new CChatLogWnd(sessionKey);
  // Entered under the same text the window keeps as sessionKey_, by which OnClosed finds and
  // removes it.
  logs[sessionKey] = window;
  (void)window->Create();
  window->show();
  window->activateWindow();
}

// Windows that close later find no entry in OnClosed and skip the erase.
void clearChatLogs() { chatLogs().clear(); }

void updateConfigWindow(const TJson& changes) {
  if (auto* window = dynamic_cast<CSysConfigWnd*>(WindowRegistry::instance().find("setting")))
    window->updateConfig(changes);
}

void showAlert(QWidget* owner, const std::string& text) {
  CAlertWnd dialog(text);
  (void)dialog.runModal(owner);
}

bool showConfirm(QWidget* owner, const std::string& text) {
  CConfirmWnd dialog(text);
  // Cancel (2) and closing the dialog (0) both count as a refusal.
  return dialog.runModal(owner) == 1;
}

}  // namespace smallwnd
