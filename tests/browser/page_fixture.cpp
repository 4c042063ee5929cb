#include "page_fixture.h"

#include <QWebEnginePage>
#include <stdexcept>
#include <thread>

#include "browser/engine.h"
#include "support/test_env.h"

namespace browsertest {

namespace {
QEventLoop* g_waiting = nullptr;
std::function<bool()> g_done;

class TestFunctions : public bridge::JsFunction {
 public:
  explicit TestFunctions(TestPageWnd* w) : JsFunction(w) {
    auto& c = context();
    c.addSync("getMenu", [](std::string) { return std::string(R"({"status":1,"data":"menu"})"); });
    c.addSync("echo", [](std::string args) { return args; });
    c.addSync("boom", [](std::string) -> std::string { throw std::runtime_error("broken"); });
    c.addSync("empty", [](std::string) { return std::string(); });
    c.addSync("fireEvent", [w](std::string args) {
      w->JsInvoke("evt", args);
      return std::string();
    });
    // An event sent while the call runs, then the reply.
    c.addSync("eventThenReply", [w](std::string args) {
      w->JsInvoke("before", args);
      return std::string(R"({"status":1})");
    });
    // Answers twice from a worker thread; the page must see the first answer only.
    c.addAsync("workerEcho", [send = w->invoker()](std::string callName, std::string) {
      std::thread([&] {
        send(callName, R"({"status":1,"data":")" + callName + "\"}");
        send(callName, R"({"status":1,"data":"again"})");
      }).join();
    });
    c.addAsync("holdAsync", [w](std::string callName, std::string) {
      w->held.push_back(callName);
      Waiter::poke();
    });
  }
};
}  // namespace

bool Waiter::until(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  // Not every change pokes (a window leaving the registry, a property of the
  // engine's): those are seen at the next look instead of at the time-out.
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [] { poke(); });
  look.start(20);
  g_waiting = &loop;
  g_done = done;
  loop.exec();
  g_waiting = nullptr;
  g_done = nullptr;
  return done();
}

void Waiter::poke() {
  if (g_waiting && g_done && g_done()) g_waiting->quit();
}

PageServer::PageServer() {
  process_.setProgram("python3");
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.setArguments({QString::fromStdString(testsupport::sourceDir() + "tests/browser/page_server.py"),
                         QString::fromStdString(testsupport::sourceDir() + "tests/browser/pages")});
  QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
  process_.start();
  if (!Waiter().until([this] { return ports_[1] != 0; }, 60000)) throw std::runtime_error("page server did not start");
}

PageServer& PageServer::shared() {
  // Never destroyed: the server ends when the process ends and its input closes.
  static PageServer* server = new PageServer();
  return *server;
}

void PageServer::readLines() {
  while (process_.canReadLine()) {
    std::string line = process_.readLine().trimmed().toStdString();
    if (line.rfind("PORTS ", 0) == 0) {
      sscanf(line.c_str(), "PORTS %d %d", &ports_[0], &ports_[1]);
    } else {
      lines_.push_back(line);
    }
  }
  Waiter::poke();
}

std::string PageServer::base(int which) const { return "http://127.0.0.1:" + std::to_string(ports_[which]) + "/"; }

std::vector<std::string> PageServer::requests() { return lines_; }

void startEngine(TestConfig& config, TestLinks& links) {
  browser::setPageConfig(&config);
  browser::setLinkTargets(&links);
  CDuiWnd::setSkinFolder(testsupport::programDir() + "skn/");
  browser::prepareEngine();
  browser::startProfile(testsupport::dataRoot() + "browser/");
}

void startEngineWithPages(PageServer& server, TestConfig& config, TestLinks& links) {
  server.forgetRequests();
  config.program = testsupport::makeTempDir("program");
  testsupport::writeFile(config.program + "setting.ini", "[Setting]\r\nPage=" + server.base(0) + "\r\n");
  startEngine(config, links);
}

TestPageWnd::TestPageWnd(std::string key, std::string pagePath)
    : CCefDuiWnd("LoginWnd"), key_(std::move(key)), path_(std::move(pagePath)) {
  setFunctions(std::make_unique<TestFunctions>(this));
}

void TestPageWnd::OnSetTitle(const std::string& title) {
  CCefDuiWnd::OnSetTitle(title);
  if (!title.empty() && title.front() == '{') {
    reports.push_back(title.substr(0, title.rfind(" #")));
    Waiter::poke();
  }
}

void TestPageWnd::OnLoadEnd() {
  ++readyHooks;
  Waiter::poke();
}

void countLoads(CCefDuiWnd& window, int& loads) {
  QObject::connect(window.browserControl()->page(), &QWebEnginePage::loadFinished, &window, [&loads](bool) {
    ++loads;
    Waiter::poke();
  });
}

void TestPageWnd::OnMessageReceived(const std::string& name, const std::vector<std::string>& args) {
  messages.push_back({name, args});
  CCefDuiWnd::OnMessageReceived(name, args);
  Waiter::poke();
}

void TestPageWnd::JsInvoke(const std::string& name, const std::string& json) {
  invoked.emplace_back(name, json);
  CCefDuiWnd::JsInvoke(name, json);
}

void TestPageWnd::OnClosed() {
  CCefDuiWnd::OnClosed();
  Waiter::poke();
}

void TestPageWnd::run(const std::string& script) {
  if (browserControl() && browserControl()->page())
    browserControl()->page()->runJavaScript(QString::fromStdString(script));
}

}  // namespace browsertest

#if defined(__SANITIZE_ADDRESS__)
// Chromium inside the page engine deletes some of its own objects through a
// base of another size; AddressSanitizer reports that as a sized-delete
// mismatch in code that is not ours. Everything else stays checked.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// The page engine, the font library and the session bus library keep some of
// their own allocations to the end of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif
