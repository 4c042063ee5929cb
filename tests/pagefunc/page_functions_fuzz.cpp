// The page functions every page window composes, called as the bridge calls
// them: the first byte of an input picks the function from the table below,
// the rest is the argument text the page sends. The handlers are the real ones
// on a real page window that never loads a page (no engine; Qt's offscreen
// platform); what they hand to the desktop or to other windows (file
// dialogs, clipboard, drags out, notes, links, the web module) goes to doubles
// that act on nothing and check that no private file of the client is handed on. The database is real, in a throw-away data root, with
// stored messages, downloads and menu uses, made afresh now and then. The
// data root's path changes from run to run, so "@root/" in an argument stands
// for it: seeds can name the files the client made there, as pages learn
// their paths from the client's replies.
//
// Left out of the table: what would act on the desktop, make a sound or
// reach the network (opening or showing files, window buttons, leaving the
// client, recording and playing voice, downloads, the OA server's requests).
#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/page_window.h"
#include "core/main_context.h"
#include "core/sys_config.h"
#include "db/attach_table.h"
#include "db/database.h"
#include "db/menu_table.h"
#include "fs/paths.h"
#include "msg/message_entity.h"
#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "pagefunc/file_components.h"
#include "pagefunc/general_functions.h"
#include "pagefunc/history_component.h"
#include "pagefunc/neighbours.h"
#include "pagefunc/small_components.h"
#include "support/fuzz_env.h"
#include "text/utf.h"
#include "util/json.h"

namespace {

constexpr uint32_t kMe = 1001;
// Deletions empty the tables and every input may add rows or settings: a
// fresh database now and then keeps the stored state small and varied.
constexpr int kInputsPerDatabase = 500;

// The window's set: the display functions and every component of the
// folder whose handlers the table drives.
class FuzzedFunctions final : public JsFunctionDisplayImpl {
 public:
  explicit FuzzedFunctions(CCefDuiWnd* window) : JsFunctionDisplayImpl(window) {
    addComponent<JsAttachComponent>();
    addComponent<JsMenuComponent>();
    addComponent<JsDeptComponent>();
    addComponent<JsGroupInfoComponent>();
    addComponent<JsNoteComponent>();
    addComponent<JsRecentSessionComponent>();
    addComponent<JsMsgHistoryComponent>();
    addComponent<JsFileUploadComponent>();
    // The search window's and main page's search across chats.
    context().addSync("searchChats", [](const std::string& args) { return searchChatsReply(args); });
  }
};

// The functions a page may call here. A handler whose work is only a desktop
// effect or a network request is not in it (see the note at the top).
const char* const kFunctions[] = {
    "getLoginInfo",   "getUserMap",       "getUserMapByKeys",   "openUrl",          "setConfig",
    "saveAs",         "copyToClipboard",  "dropFileOut",        "cancelSelectFile", "selectFile",
    "selectFolder",   "cancelDownloadFile", "getAttachs",       "searchAttachs",    "deleteAttachById",
    "deleteAllAttach", "getFrequentMenu", "getRecentMenu",      "getDeptTree",      "getImGroups",
    "getLsGroups",    "getGroupInfo",     "getAllNote",         "openNote",         "deleteNote",
    "exportNote",     "getRecentSession", "search",             "getHistory",       "getAroundHistory",
    "searchChats",
};
constexpr size_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);

// Qt's warnings about paths it refuses (a page's path with a NUL in it) would
// fill the run's log; what goes wrong is reported by the checks below instead.
void quietQt(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A private file of the data root (beside the settings and the database)
// whose text tells a copy of it apart.
constexpr std::string_view kSecret = "private text of the client";
std::string secretFile() { return UserDataPaths::getLogDir() + "secret.log"; }

// Whether the system, given this path (it reads a path up to its first NUL),
// opens one of the client's private files, which no page may reach.
bool opensPrivateFile(const std::string& path) {
  const std::filesystem::path opened(path.c_str());
  for (const std::string& secret : {UserDataPaths::getGlobalConfigPath(), UserDataPaths::getDbPath(), secretFile()}) {
    std::error_code error;
    if (std::filesystem::equivalent(opened, secret, error)) return true;
  }
  return false;
}

// Where the user saves in the dialog double.
std::string savedCopy() { return testsupport::useFuzzDataRoot() + "chosen/copy"; }

// The copy the user saved holds nothing private; it goes, so the next save copies again.
void checkAndRemoveSavedCopy() {
  std::error_code error;
  if (std::filesystem::is_regular_file(savedCopy(), error)) {
    const std::string copied = readFile(savedCopy());
    FUZZ_CHECK(copied.find(kSecret) == std::string::npos);
    FUZZ_CHECK(copied != readFile(UserDataPaths::getGlobalConfigPath()));
  }
  std::filesystem::remove_all(savedCopy(), error);
}

// A page window without a page: what it would send to the page is kept.
class FuzzWindow final : public CCefDuiWnd {
 public:
  FuzzWindow() : CCefDuiWnd("FuzzWnd") {
    auto set = std::make_unique<FuzzedFunctions>(this);
    functions_ = set.get();
    setFunctions(std::move(set));
  }
  std::string GetWindowKey() const override { return "fuzz"; }
  void JsInvoke(const std::string& name, const std::string& json) override { sent.emplace_back(name, json); }
  void OnLoadEnd() override {}
  [[nodiscard]] FuzzedFunctions& set() const { return *functions_; }
  std::vector<std::pair<std::string, std::string>> sent;

 private:
  FuzzedFunctions* functions_;
};

// Where the window's own links lead: nowhere; a file link it hands on is checked.
class Links final : public browser::LinkTargets {
 public:
  void openSettings(CCefDuiWnd*) override {}
  void openAbout(CCefDuiWnd*) override {}
  void openChatLog(const std::string&) override {}
  void openSearch(const std::string&, CCefDuiWnd*) override {}
  void openMsgManager(CCefDuiWnd*) override {}
  void openAttach(CCefDuiWnd*) override {}
  void openWebUrl(const std::string&) override {}
  void openFile(const std::string& path) override { FUZZ_CHECK(!opensPrivateFile(path)); }
};

class Config final : public browser::PageConfig {
 public:
  std::string programFolder() const override { return testsupport::useFuzzDataRoot(); }
  std::string sessionId() const override { return "fuzz-session"; }
  std::string oaAddress() const override { return "http://127.0.0.1:9"; }
  std::string locale() const override { return "zh-CN"; }
  std::vector<std::string> openableFolders() const override { return {UserDataPaths::getTempDir()}; }
};

MessageEntity textMessage(uint64_t id, TSessionType session, const std::string& body) {
  MessageEntity m;
  m.msgId = id;
  m.talkerId = id % 2 ? kMe : 1002;
  m.session = session;
  m.time = static_cast<uint32_t>(1700000000 + id);
  m.body = makeTextBody(text::utf8ToUtf16(body));
  return m;
}

// What a signed-in user's store holds: chats of each kind, downloads, menu uses.
void fillStore() {
  TDbMessage messages;
  const TSessionType sessions[] = {TSessionType(1, 1002), TSessionType(2, 77), TSessionType(3, 9)};
  uint64_t id = 1;
  for (const TSessionType& s : sessions)
    for (int i = 0; i < 25; ++i, ++id) (void)messages.sqlInsertMessage(textMessage(id, s, "周报 50% m" + std::to_string(id)));
  db::DbAttach attach;
  for (int i = 0; i < 30; ++i) {
    db::AttachEntity e;
    e.name = "report" + std::to_string(i) + ".pdf";
    e.path = UserDataPaths::getTempDir() + e.name;
    e.url = "/upload/" + e.name;
    e.time = static_cast<uint32_t>(1700000000 + i);
    (void)attach.Insert(e);
  }
  db::TDbMenu menu;
  for (const char* m : {"12", "37", "37", "88"}) (void)menu.sqlIncreaseMenuCount(m, 1700000000);
}

// The neighbours a page window reaches beside the bridge: doubles answering
// as the real modules would, acting on nothing outside the data root.
void installNeighbours() {
  pagefunc::Neighbours& n = pagefunc::neighbours();
  n.fillUserMap = [](std::vector<util::StyledMember>& members, size_t depth) {
    Json::Value map(Json::objectValue);
    for (const char* key : {"1002_p2p", "77_imgroup", "9_lsgroup"}) map[key] = TSessionType(key).toJson();
    util::appendStyledMembers(members, map, depth);
  };
  n.fillUserMapOf = [](const std::vector<TSessionType>& sessions, Json::Value& map) {
    for (const TSessionType& s : sessions) map[s.toKey()] = s.toJson();
  };
  n.groupsJson = [](int kind) {
    Json::Value v(Json::objectValue);
    v["status"] = 1;
    v["data"] = Json::Value(Json::arrayValue);
    v["data"].append(kind);
    return util::jsonToString(v);
  };
  n.groupInfoJson = [](const TSessionType& s) { return s.toJson(); };
  n.hasSession = [](const TSessionType& s) { return s.id != 9; };
  n.orgJson = [] { return std::string(R"({"status":1,"data":[]})"); };
  n.notesJson = [] { return Json::Value(Json::arrayValue); };
  n.openNote = [](uint32_t) {};
  n.deleteNote = [](uint32_t) {};
  n.exportNotes = [](const std::string& path) { return !path.empty(); };
  n.setShowMsg = [](bool) {};
  n.copyToClipboard = [](const std::string& path, bool) { FUZZ_CHECK(!opensPrivateFile(path)); };
  n.dragFileOut = [](QWidget*, const std::string& path) { FUZZ_CHECK(!opensPrivateFile(path)); };
  n.openWebUrl = [](const std::string&) {};
  // The user picks a file of their own and one the client made, and saves
  // into a folder of their own.
  n.fileDialog = [](QWidget*, const pagefunc::FileDialogRequest& request) {
    const std::string chosen = testsupport::useFuzzDataRoot() + "chosen/";
    if (request.kind == pagefunc::FileDialogRequest::Save) return std::vector<std::string>{savedCopy()};
    if (request.kind == pagefunc::FileDialogRequest::OpenFolder) return std::vector<std::string>{chosen};
    return std::vector<std::string>{chosen + "picked.txt", UserDataPaths::getTempDir() + "note.txt"};
  };
}

struct World {
  World() {
    const std::string root = testsupport::useFuzzDataRoot();
    // Nothing the window framework writes reaches the real home.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "xdg").c_str(), 1);
    std::filesystem::create_directories(root + "run");
    std::filesystem::permissions(root + "run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root + "run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_page_functions";
    static char* argv[] = {name, nullptr};
    qInstallMessageHandler(quietQt);
    app = std::make_unique<QApplication>(argc, argv);
    FUZZ_CHECK(UserDataPaths::initUserFolder("fuzz", kMe));
    module::getMainContext()->setUid(kMe);
    // The settings file is there, as it is once the client has run.
    module::getSysConfigModule()->setChatConfigJson(TJson(Json::Value(Json::objectValue)));
    browser::setPageConfig(&config);
    browser::setLinkTargets(&links);
    installNeighbours();
    std::filesystem::create_directories(root + "chosen");
    writeFile(root + "chosen/picked.txt", "picked");
    window = std::make_unique<FuzzWindow>();
    // The user dropped files on the window, the client's settings and a log
    // among them: the page may act on the first, never on the others.
    (void)window->set().filesArrived({root + "chosen/picked.txt", UserDataPaths::getGlobalConfigPath(), secretFile()});
  }
  // The window to call, on a fresh store every kInputsPerDatabase inputs.
  FuzzWindow& next() {
    if (runs++ % kInputsPerDatabase == 0) {
      db::TSqlite::getInstance().close();
      const std::string path = UserDataPaths::getDbPath();
      for (const char* tail : {"", "-wal", "-shm"}) std::remove((path + tail).c_str());
      FUZZ_CHECK(db::openDatabase(path));
      const std::string temp = UserDataPaths::getTempDir();
      std::filesystem::create_directories(temp + "folder");
      writeFile(temp + "note.txt", "note");
      writeFile(temp + "folder/inside.txt", "inside");
      writeFile(temp + "report0.pdf", "%PDF-1.4");
      writeFile(secretFile(), std::string(kSecret));
      fillStore();
    }
    window->sent.clear();
    return *window;
  }
  Config config;
  Links links;
  std::unique_ptr<QApplication> app;
  std::unique_ptr<FuzzWindow> window;
  int runs = 0;
};

std::string withDataRoot(std::string args) {
  constexpr std::string_view kRoot = "@root/";
  const std::string& root = testsupport::useFuzzDataRoot();
  for (size_t at = args.find(kRoot); at != std::string::npos; at = args.find(kRoot, at + root.size()))
    args.replace(at, kRoot.size(), root);
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 1) return 0;
  FuzzWindow& window = world.next();
  const std::string callName = std::string(kFunctions[data[0] % kFunctionCount]) + "000001";
  const std::string args = withDataRoot(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    window.set().exec(callName, args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s threw: %s\n", callName.c_str(), e.what());
    FUZZ_CHECK(!"a page function threw");
  } catch (...) {
    std::fprintf(stderr, "%s threw something that is no std::exception\n", callName.c_str());
    FUZZ_CHECK(!"a page function threw");
  }
  checkAndRemoveSavedCopy();
  // Whatever goes back to the page is JSON it can read.
  for (const auto& [name, json] : window.sent) {
    TJson reply;
    if (!reply.parse(json)) std::fprintf(stderr, "%s sent no JSON: %s\n", name.c_str(), json.substr(0, 200).c_str());
    FUZZ_CHECK(reply.parse(json));
  }
  return 0;
}
