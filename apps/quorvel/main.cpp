// The client program. Its main is the one place where the process's services
// are built and wired: logging, settings, the language table, the engine, the
// UI loop, the page configuration, the windows of a session and the restart.
#include <curl/curl.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QSoundEffect>
#include <QUrl>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/engine.h"
#include "browser/page_window.h"
#include "core/common.h"
#include "core/main_context.h"
#include "core/services.h"
#include "core/sys_config.h"
#include "core/ui_events.h"
#include "crypto/keys.h"
#include "db/context_table.h"
#include "db/syspara_table.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "msg/message_table.h"
#include "msg/outgoing_queue.h"
#include "msg/recall.h"
#include "msg/transfer_message.h"
#include "login/login_wnd.h"
#include "capture/screen_capture.h"
#include "floatwnd/float_wnd.h"
#include "tray/tray.h"
#include "mainwnd/avatar_owners.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/org_refresh.h"
#include "notes/note_module.h"
#include "notewnd/note_wnd.h"
#include "mainwnd/server_calls.h"
#include "groups/group_list.h"
#include "im/im.h"
#include "groups/session_directory.h"
#include "http/http_client.h"
#include "org/org_module.h"
#include "pagefunc/menu_info.h"
#include "pagefunc/neighbours.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/process/companion.h"
#include "platform/process/process.h"
#include "sessions/session_module.h"
#include "smallwnd/small_windows.h"
#include "webmod/web_module.h"
#include "platform/system/system_queries.h"
#include "record/kx_record_module.h"
#include "tasks/file_transfer_module.h"
#include "remind/remind_module.h"
#include "tray/tray.h"
#include "ui/clipboard.h"
#include "ui/drag_drop.h"
#include "ui/file_dialog.h"
#include "text/utf.h"
#include "ui/main_message_loop.h"
#include "ui/window_registry.h"
#include "util/time_text.h"

namespace {

// What page windows read of the settings and the session.
class ClientPageConfig final : public browser::PageConfig {
 public:
  std::string programFolder() const override { return util::getExeDir(); }
  std::string sessionId() const override { return module::getMainContext()->getSessionId(); }
  std::string oaAddress() const override { return module::getMainContext()->getServerAddress(false); }
  std::string locale() const override { return module::getSysConfigModule()->getConfig().getLocale(); }
  std::vector<std::string> openableFolders() const override {
    return {UserDataPaths::getRootDir(), text::utf16ToUtf8(module::getSysConfigModule()->getDownloadDir())};
  }
};

// The text of a "local://searchMore" link: one separator character, then the text.
std::string searchText(const std::string& rest) {
  if (!rest.empty() && (rest[0] == '/' || rest[0] == '?' || rest[0] == '=' || rest[0] == ':')) return rest.substr(1);
  return rest;
}

// The signed-in session's main window, when there is one.
CMainWnd* mainWindow() {
  CMainWnd* found = nullptr;
  WindowRegistry::instance().forEach([&found](CDuiWnd* w) {
    if (!found) found = dynamic_cast<CMainWnd*>(w);
  });
  return found;
}

// Where the client's own links lead. Windows that do not exist yet leave
// their links unanswered.
class ClientLinks final : public browser::LinkTargets {
 public:
  void openSettings(CCefDuiWnd*) override { smallwnd::openSettings(); }
  void openAbout(CCefDuiWnd*) override { smallwnd::openAbout(); }
  void openChatLog(const std::string& key) override { smallwnd::openChatLog(key); }
  void openSearch(const std::string& text, CCefDuiWnd*) override {
    // The search page's "showChat": the open chat window of the key comes up,
    // else the main window shows the chat (and itself, when hidden).
    smallwnd::openSearch(searchText(text), [](const std::string& key) {
      if (TSessionType(key).toKey().empty()) return;
      if (CMainWnd* main = mainWindow()) main->openChat(key, 0);
    });
  }
  void openMsgManager(CCefDuiWnd*) override { smallwnd::openMsgManager(); }
  void openAttach(CCefDuiWnd*) override { smallwnd::openAttach(); }
  void openWebUrl(const std::string& url) override { module::getWebModule()->openUrl(url); }
  void openFile(const std::string& path) override {
    if (!platform::openWithDesktop(path)) QLOG_ERROR("xdg-open could not be started.");
  }
};

class ClientWindows final : public core::IWindows {
 public:
  void closeAll() override {
    module::getWebModule()->closeAll();
    smallwnd::clearChatLogs();
    WindowRegistry::instance().closeAll();
  }
  void updateConfigWindow(const TJson& update) override { smallwnd::updateConfigWindow(update); }
};

class ClientSounds final : public core::ISoundPlayer {
 public:
  void play(const std::string& wavPath) override {
    auto& effect = effects_[wavPath];
    if (!effect) {
      effect = std::make_unique<QSoundEffect>();
      effect->setSource(QUrl::fromLocalFile(QString::fromStdString(wavPath)));
    }
    effect->play();
  }

 private:
  std::map<std::string, std::unique_ptr<QSoundEffect>> effects_;
};

// What the core asks of the modules above it.
class ClientUserDirectory final : public core::IUserDirectory {
 public:
  std::string userName(uint32_t uid) override { return module::getOrgModule()->getUserName(uid); }
  std::string displayName(const std::string& sender) override {
    AvatarRecord avatar;
    return AvatarIconCache::getInstance().getAvatar(sender, avatar) ? avatar.name : std::string();
  }
  void clearCacheTables() override {
    db::TDbSysPara().sqlClearSysPara();
    db::TDbContext().sqlClearContext();
  }
};

// The signed-in session's main page, for work that ends on other threads;
// set once the page has loaded. Before that the page asks for everything
// itself when it loads, so nothing is pushed through the UI thread while
// the page is still loading.
class MainPage {
 public:
  void set(JsInvoker page) {
    std::lock_guard guard(lock_);
    page_ = std::move(page);
  }
  [[nodiscard]] JsInvoker get() {
    std::lock_guard guard(lock_);
    return page_;
  }

 private:
  std::mutex lock_;
  JsInvoker page_;
};

MainPage& mainPage() {
  static MainPage page;
  return page;
}

// Sound-device failures of the voice library, on whatever thread they come, reach the user.
void showVoiceError(const std::string& text) {
  QMetaObject::invokeMethod(qApp, [text] {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("BelmorOA"), QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
  }, Qt::QueuedConnection);
}

// Once the main window exists every service and hook must be in place; a
// missing one would make its feature do nothing without a word.
void checkWiring() {
  std::vector<std::string> unset = core::unsetServices();
  const auto require = [&](bool set, const char* name) {
    if (!set) unset.emplace_back(name);
  };
  require(module::getFloatWndModule()->hasOpenHooks(), "floating reminders' open hooks");
  require(module::getTrayWndModule()->hasOpenAllSessions(), "tray popup's open-all hook");
  require(module::getKXRecordModule()->HasErrorCallback(), "voice error callback");
  require(static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())->dmpReportServerSet(),
          "crash-report server");
  require(static_cast<OrgModule_Impl*>(module::getOrgModule())->hasOnDownloaded(), "organisation download's end");
  require(static_cast<bool>(pagefunc::neighbours().openWebUrl), "web address opener");
  for (const std::string& name : unset) QLOG_ERROR("%_ is not installed", name);
  QLOG_INFO("wiring checked, %_ unset", unset.size());
}

// The message road between pages, the outgoing queue and the long link: the
// queue sends through the IM module, the IM module's acknowledgements reach
// the queue, and transfers that pages started end in the queue or the store.
class QueueSender final : public IMessageSender {
 public:
  void sendMsg(uint64_t clientId, const MessageEntity& message) override {
    (void)module::getImModule()->sendMsg(clientId, message);
  }
};

class ClientImServices final : public ImServices {
 public:
  bool onAck(uint64_t clientId, uint64_t msgId, uint32_t time) override {
    return OutgoingMessageQueue::getInstance().onAck(clientId, msgId, time);
  }
};

// Pool thread, after the window's own events.
void finishTransfer(const TransferRecord& record) {
  const auto* moved = dynamic_cast<const TransferMessage*>(record.message.get());
  if (!record.done || !moved) return;
  if (record.isUpload) {
    OutgoingMessageQueue::getInstance().push(record.clientId, moved->message);
    return;
  }
  TDbMessage().sqlUpdateMessage(moved->message);
  if (moved->message.bodyType() == MT_FILE && !moved->message.isOwn())
    (void)module::getImModule()->sendFileRecv(moved->message);
}

void wireMessageRoad(QueueSender& sender) {
  OutgoingMessageQueue::getInstance().setSender(&sender);
  pagefunc::Neighbours& n = pagefunc::neighbours();
  n.sendMessage = [](uint64_t clientId, const MessageEntity& message) {
    OutgoingMessageQueue::getInstance().push(clientId, message);
  };
  n.transferDone = finishTransfer;
  n.requestHistory = [](const std::string& key, uint64_t msgId, uint32_t count, std::function<void()> done) {
    PendingSyncMap::instance().request(key, msgId, count, [done = std::move(done)](uint32_t) { done(); });
  };
}

// Recalls made while the client was away, fetched off the UI thread.
class RecallFetch final : public CTask {
 public:
  void run() override { RecallMessageMgr::getInstance().downFromWeb(); }
};

// The end of a companion or a web window refreshes the main page's to-do
// list; it may come on a companion's watcher thread.
class TodoRefresh final : public ISubWebCallback {
 public:
  void set(std::unique_ptr<mainwnd::ServerCalls> calls) {
    std::lock_guard guard(lock_);
    calls_ = std::move(calls);
  }
  void onSubWebExit() override {
    std::lock_guard guard(lock_);
    if (calls_) calls_->updateTodos();
  }

 private:
  std::mutex lock_;
  std::unique_ptr<mainwnd::ServerCalls> calls_;
};

TodoRefresh& todoRefresh() {
  static TodoRefresh refresh;
  return refresh;
}

// ---- sticky notes ----
NoteWindows* g_noteWindows = nullptr;

// Saved notes reach the main page as "updateNote"; any thread.
class NoteUpdateToPage final : public INoteUpdate {
 public:
  explicit NoteUpdateToPage(JsInvoker invoke) : invoke_(std::move(invoke)) {}
  void updateNote(const CNoteEntity& note) override { invoke_("updateNote", util::jsonToString(note.toJson())); }

 private:
  JsInvoker invoke_;
};

// The share pages are OA pages: the web module decides where they open.
void openNotePage(const std::string& path) {
  module::getWebModule()->openUrl(module::getMainContext()->getServerAddress(false) + path);
}

void wireNotes(pagefunc::Neighbours& n) {
  n.notesJson = [] { return module::getNoteModule()->getNotes().toJson(); };
  n.openNote = [](uint32_t id) { module::getNoteModule()->openNote(id); };
  // The server call waits for its answer: off the UI thread, after the notes' earlier calls.
  n.deleteNote = [](uint32_t id) {
    if (g_noteWindows) g_noteWindows->postJob([id] { module::getNoteModule()->deleteNote(id); });
  };
  n.exportNotes = [](const std::string& path) { return module::getNoteModule()->getNotes().exportText(path); };
}

// After sign-in the notes load off the UI thread; their windows open as they come.
void startNotes(CMainWnd* window) {
  static std::unique_ptr<NoteUpdateToPage> updates;
  updates = std::make_unique<NoteUpdateToPage>(window->invoker());
  if (g_noteWindows) g_noteWindows->postJob([u = updates.get()] { module::getNoteModule()->init(u); });
}

// The capture hot key of the session goes to the main window, which hands
// it to the chat window in front.
void startCaptureKey(CMainWnd* window) {
  const std::string key = module::getSysConfigModule()->getConfig().captureScreenCustom;
  (void)module::getScreenCaptureModule()->registerHotKey(key.empty() ? 'A' : key[0], [main = QPointer<CMainWnd>(window)] {
    if (main) main->onCaptureHotKey();
  });
}

// The windows of one signed-in session.
void openMainWindow() {
  RecallMessageMgr::getInstance().loadFromDb();
  static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())->queue(std::make_unique<RecallFetch>());
  MainWindowModules modules;
  modules.listen = true;
  modules.start = [] { module::getImModule()->start(); };
  modules.login = [] { module::getImModule()->login(); };
  modules.stop = [] {
    module::getImModule()->stop();
    module::getNoteModule()->closeAll();
  };
  modules.setForeground = [](bool foreground) { module::getImModule()->setForeground(foreground); };
  modules.refreshWebCookies = [] { module::getWebModule()->refreshCookies(); };
  modules.pageLoaded = [] {
    if (CMainWnd* main = mainWindow()) mainPage().set(main->invoker());
  };
  auto* window = new CMainWnd(std::move(modules));
  window->setAttribute(Qt::WA_DeleteOnClose);
  todoRefresh().set(std::make_unique<mainwnd::ServerCalls>(window->invoker(), mainwnd::ChatNotifier{}, nullptr));
  module::getWebModule()->init(&todoRefresh());
  window->Create();
  window->show();
  QLOG_INFO("mainWndShown time,%_.", util::nowMs());
  checkWiring();
  // The OA task centre opens after sign-in when the login reply asks for it.
  module::getWebModule()->openTaskCenter();
  startNotes(window);
  startCaptureKey(window);
}

// The session-wide modules the page functions reach.
void wireModules() {
  pagefunc::Neighbours& n = pagefunc::neighbours();
  n.sessionListJson = [] { return util::jsonToString(module::getSessionModule()->toJson()); };
  n.messageRead = [](const TSessionType& session, uint64_t msgId) {
    module::getSessionModule()->onMessageRead(session, module::getMainContext()->getUid(), msgId);
    // The main page's count follows a chat read in a window of its own.
    (void)module::getRemindModule()->removeSmsUnread(session, 0);
    module::getImModule()->sendMsgRead(session.toKey(), msgId);
  };
  n.sendShake = [](uint32_t uid) { module::getImModule()->sendShake(uid); };
  n.sendRecall = [](const std::string& key, uint64_t msgId, bool isFile) {
    module::getImModule()->sendRecall(key, msgId, isFile);
  };
  n.sendTransMsg = [](const std::vector<std::string>& keys, const std::string& text, int type) {
    module::getImModule()->sendTransMsg(keys, text, static_cast<uint8_t>(type));
  };
  n.setShield = [](const std::string& key, bool on) {
    if (on) module::getSessionModule()->addShield(key); else module::getSessionModule()->removeShield(key);
  };
  n.setStick = [](const std::string& key, bool on) {
    if (on) module::getSessionModule()->addStick(key); else module::getSessionModule()->removeStick(key);
  };
  n.removeSession = [](const std::string& key) { module::getSessionModule()->removeSession(key); };
  wireNotes(n);
  n.pushSmsList = [](const TJson& notices) { module::getSessionModule()->pushSmsList(notices); };
  n.fillUserMap = [](std::vector<util::StyledMember>& members, size_t depth) {
    module::getOrgModule()->getUserMapMembers(members, depth);
    Json::Value groups(Json::objectValue);
    module::getGroupListModule()->fillUserMap(groups);
    util::appendStyledMembers(members, groups, depth);
  };
  n.fillUserMapOf = [](const std::vector<TSessionType>& sessions, Json::Value& map) {
    module::getOrgModule()->getUserMapOf(sessions, map);
    module::getGroupListModule()->fillUserMapOf(sessions, map);
  };
  n.orgJson = [] { return module::getOrgModule()->getOrgJson(); };
  n.groupsJson = [](int kind) { return module::getGroupListModule()->getGroupsJson(kind); };
  n.groupInfoJson = [](const TSessionType& session) { return session.getGroupInfoJson(); };
  n.targetJson = [](const TSessionType& session) { return session.getTargetJson(); };
  n.forbidJson = [](const TSessionType& session) {
    return util::jsonToString(module::getGroupListModule()->getForbidJson(session));
  };
  n.isForbiddenGroup = [](const std::string& key) {
    auto* groups = static_cast<GroupListModule_Impl*>(module::getGroupListModule());
    return groups->hasGroup(key) && groups->isForbidden(key);
  };
  n.setShowMsg = [](bool show) { module::getRemindModule()->setShowMsg(show); };
  n.fileDialog = [](QWidget* owner, const pagefunc::FileDialogRequest& request) {
    FileDialogParam param;
    param.mode = request.kind == pagefunc::FileDialogRequest::Save ? u"save" : u"open";
    param.title = text::utf8ToUtf16(request.title);
    param.folder = text::utf8ToUtf16(request.startFolder);
    param.fileName = text::utf8ToUtf16(request.fileName);
    param.defaultExtension = text::utf8ToUtf16(request.extension);
    param.filter = text::utf8ToUtf16(request.filter);
    if (request.kind == pagefunc::FileDialogRequest::OpenFiles) param.optionFlags = CFileDialog::kAllowMultiSelect;
    if (request.kind == pagefunc::FileDialogRequest::OpenFolder) param.optionFlags = CFileDialog::kPickFolders;
    std::vector<std::string> chosen;
    for (const std::u16string& path : CFileDialog(std::move(param)).show(owner)) chosen.push_back(text::utf16ToUtf8(path));
    return chosen;
  };
  n.copyToClipboard = [](const std::string& path, bool image) {
    ClipboardWriter writer(nullptr);
    if (image) {
      writer.setImage(text::utf8ToUtf16(path));
    } else {
      writer.setFiles({text::utf8ToUtf16(path)});
    }
  };
  n.dragFileOut = [](QWidget* source, const std::string& path) {
    TDrop({text::utf8ToUtf16(path)}).doDragDrop(source);
  };
  n.setBrowserUseId = [](const std::string& id) { module::getWebModule()->setBrowserUseId(id); };
  n.openWebUrl = [](const std::string& url) { module::getWebModule()->openUrl(url); };
  n.hasSession = [](const TSessionType& session) {
    if (session.kind == 2 || session.kind == 3) return module::getGroupListModule()->hasGroup(session.toKey());
    return module::getOrgModule()->hasSession(session);
  };
}

void openLoginWindow() {
  LoginModules modules;
  modules.configure = [](const TJson& data) {
    module::getWebModule()->setConfig(data);
    MenuInfo::instance().parse(data);
    module::getOrgModule()->setOrgConfig(data);
    module::getImModule()->init(data);
  };
  modules.load = [] {
    module::getSessionModule()->init();
    module::getGroupListModule()->init();
    module::getOrgModule()->init();
  };
  auto* window = new CLoginWnd(std::move(modules), openMainWindow);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->Create();
  window->show();
}

// The one switch the client reads: the first argument, compared whole.
void applySwitch(int argc, char** argv) {
  if (argc < 2) return;
  const std::string arg = argv[1];
  QLOG_INFO("cmd param %_", arg);
  if (arg == "-cu") {
    module::getSysConfigModule()->disableAutoLogin();
  } else if (arg == "-rc") {
    util::deleteDirectory(UserDataPaths::getCefCacheDir());
  } else if (arg == "-ie") {
    module::getSysConfigModule()->disableAutoLogin();
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("BelmorOA"),
                    QString::fromStdString(LanguageTable::instance().getTextUtf8(
                        "imExitRemind", "您已在其他PC端登录，本机登录账号已强制下线")),
                    QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(
        QString::fromStdString(LanguageTable::instance().getTextUtf8("confirm", "确定")));
    box.exec();
  }
}

// The locale of the settings file, read without building the settings module,
// so that the module's default texts (quick replies, automatic reply) come
// from the language file of that locale.
std::string configuredLocale() {
  OaConfig config;
  config.load();
  return config.getLocale();
}

// The browser process's session: engine, login window, loop. True when the
// session signed in.
bool startLogin() {
  const std::string cache = UserDataPaths::getCefCacheDir();
  browser::startProfile(cache);
  client::MainMessageLoopQt loop;
  if (UiEventManager::instance().start(loop) != UiEventManager::kOk) return false;
  const auto gaps = client::UiGapProbe::fromEnvironment(
      [](int64_t gapMs, int64_t wallMs) { QLOG_INFO("ui thread gap %_ ms at %_", gapMs, wallMs); });
  openLoginWindow();
  loop.Run();
  UiEventManager::instance().stop();
  QLOG_INFO("message loop exit.");
  return module::getMainContext()->isLoggedIn();
}

}  // namespace

int main(int argc, char** argv) {
  // Companions get the environment the client started with, never what it set since.
  platform::captureStartEnvironment();
  util::installCrashDumpWriter();
  qlog::setLevel(qlog::Level::Info);
  (void)qlog::openFileSink(UserDataPaths::getLogDir(), "quorvel");
  QLOG_INFO("quorvl start run,version:%_", util::getBuildDate());

  // Qt WebEngine's switches must be set before the application object exists.
  browser::prepareEngine();
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvel"));
  QGuiApplication::setDesktopFileName(QStringLiteral("quorvel"));
  QApplication::setQuitOnLastWindowClosed(false);

  applySwitch(argc, argv);
  CDuiWnd::setSkinFolder(util::getExeDir() + "skn/");
  const std::string locale = configuredLocale();
  (void)LanguageTable::instance().load(util::getExeDir() + languageFileFor(locale));
  // The page engine's own texts and the languages it asks servers for follow the same locale.
  QLocale::setDefault(QLocale(QString::fromStdString(locale)));
  curl_global_init(CURL_GLOBAL_ALL);

  ClientPageConfig pageConfig;
  ClientLinks links;
  ClientWindows windows;
  ClientSounds sounds;
  ClientSessionDirectory sessionDirectory;
  setSessionDirectory(&sessionDirectory);
  ClientUserDirectory userDirectory;
  core::setUserDirectory(&userDirectory);
  module::getKXRecordModule()->SetErrorCallback(showVoiceError);
  const crypto::DeploymentKeys& keys = crypto::deploymentKeys();
  static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())
      ->setDmpReportServer({keys.dmpReportUrl, keys.dmpReportKey});
  // A download that ends after the main page loaded reaches it; one that ends
  // before is what the page gets when it loads and asks for the users and the
  // tree (the new tree is installed before this runs).
  static_cast<OrgModule_Impl*>(module::getOrgModule())->setOnDownloaded([](bool replaced) {
    if (const JsInvoker page = mainPage().get(); replaced && page) mainwnd::orgDownloaded(page);
  });
  // The IM module and the queue may still call them while the process ends.
  static ClientImServices imServices;
  module::installImServices(imServices);
  static QueueSender queueSender;
  wireMessageRoad(queueSender);
  NoteWindows noteWindows(openNotePage);
  g_noteWindows = &noteWindows;
  module::getNoteModule()->setWindows(&noteWindows);
  wireModules();
  // Reminders: the recent sessions raise them, the tray popup shows them, and
  // the organisation and groups name them.
  AvatarIconCache& avatars = AvatarIconCache::getInstance();
  setAvatarIconCache(&avatars);
  // Avatars fetched while signed in reach their owners and get their icons at once.
  static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())->setAvatarOwners(&mainwnd::avatarOwners());
  // The reminders open through the recent sessions, which clear the unread counts.
  const auto openAll = [](bool open) { module::getSessionModule()->openAllSessions(open); };
  module::getTrayWndModule()->setOpenAllSessions(openAll);
  module::getFloatWndModule()->setOpenAllSessions(openAll);
  module::getFloatWndModule()->setOpenSession(
      [](const std::string& key, bool open) { module::getSessionModule()->openSession(key, open); });
  static_cast<SessionModule_Impl*>(module::getSessionModule())
      ->setReminders(static_cast<RemindModule_Impl*>(module::getRemindModule()));
  browser::setPageConfig(&pageConfig);
  browser::setLinkTargets(&links);
  core::setWindows(&windows);
  core::setSoundPlayer(&sounds);

  // The floating reminders' manager lives from before the login window to after the loop.
  module::setRemindModes(module::getTrayWndModule(), module::getFloatWndModule());
  module::getFloatWndModule()->create();
  const bool loggedIn = startLogin();
  module::getFloatWndModule()->destroy();
  platform::releaseHotKey();
  SubProcessMgr::instance().endAll();
  module::MainContext* ctx = module::getMainContext();
  // The login window's own restarts (a changed language, a changed password)
  // ask for "change user" before any sign-in.
  const bool restart = loggedIn || ctx->getRestartReason() == MainContextImpl::kRestartChangeUser;
  if (restart) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ctx->closeUserSemaphore();
    ctx->restart();
  }
  static_cast<OrgModule_Impl*>(module::getOrgModule())->waitDownload();
  static_cast<OrgModule_Impl*>(module::getOrgModule())->setOnDownloaded(nullptr);
  mainPage().set(nullptr);
  module::getKXRecordModule()->SetErrorCallback(nullptr);
  core::setUserDirectory(nullptr);
  module::getNoteModule()->setWindows(nullptr);
  g_noteWindows = nullptr;
  core::setSoundPlayer(nullptr);
  core::setWindows(nullptr);
  browser::setLinkTargets(nullptr);
  browser::setPageConfig(nullptr);
  pagefunc::neighbours() = {};
  static_cast<SessionModule_Impl*>(module::getSessionModule())->setReminders(nullptr);
  module::setRemindModes(nullptr, nullptr);
  setAvatarIconCache(nullptr);
  setSessionDirectory(nullptr);
  QLOG_INFO("cef shut down.");
  // No thread may be inside libcurl when it is cleaned up: running transfers
  // stop within a second, queued ones are dropped, the workers are joined.
  Http::closeAll();
  static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())->stopWorkers();
  static_cast<OrgModule_Impl*>(module::getOrgModule())->waitDownload();
  curl_global_cleanup();
  QLOG_INFO("quorvel exit.");
  qlog::closeFileSink();
  return 0;
}
