#pragma once
// What the browser tests share: the loopback page server, a page window whose
// page reports through its title, test doubles of the client's settings and
// link targets, and a wait on the UI thread's loop with a time-out.
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "browser/page_window.h"
#include "browser/page_windows.h"

namespace browsertest {

// Runs the UI loop until `done` holds (looked at whenever poke() is called,
// at the start and every 20 ms) or the time-out passes; answers `done`.
class Waiter {
 public:
  bool until(const std::function<bool()>& done, int timeoutMs = 60000);
  // Called by the test doubles whenever something they record changes.
  static void poke();
};

// The loopback page server of the test process. There is one per process,
// started on first use and ended with the process, as there is one engine
// whose page base (the server's first origin) is read once: a server of each
// test would leave a later test's pages pointing at a port nobody listens on.
class PageServer {
 public:
  static PageServer& shared();
  [[nodiscard]] int port(int which) const { return ports_[which]; }
  [[nodiscard]] std::string base(int which = 0) const;
  // "REQUEST <port> <path> COOKIE <header>" lines seen since the last forgetRequests().
  [[nodiscard]] std::vector<std::string> requests();
  void forgetRequests() { lines_.clear(); }

 private:
  PageServer();
  void readLines();
  QProcess process_;
  int ports_[2] = {0, 0};
  std::vector<std::string> lines_;
};

struct TestConfig : browser::PageConfig {
  std::string program, session, oa, loc = "zh-CN";
  std::vector<std::string> folders;
  std::string programFolder() const override { return program; }
  std::string sessionId() const override { return session; }
  std::string oaAddress() const override { return oa; }
  std::string locale() const override { return loc; }
  std::vector<std::string> openableFolders() const override { return folders; }
};

struct TestLinks : browser::LinkTargets {
  std::vector<std::string> opened;  // "what:argument"
  void openSettings(CCefDuiWnd*) override { note("settings:"); }
  void openAbout(CCefDuiWnd*) override { note("about:"); }
  void openChatLog(const std::string& key) override { note("chatLog:" + key); }
  void openSearch(const std::string& text, CCefDuiWnd*) override { note("search:" + text); }
  void openMsgManager(CCefDuiWnd*) override { note("msgManager:"); }
  void openAttach(CCefDuiWnd*) override { note("attach:"); }
  void openWebUrl(const std::string& url) override { note("web:" + url); }
  void openFile(const std::string& path) override { note("file:" + path); }
  void note(const std::string& s) {
    opened.push_back(s);
    Waiter::poke();
  }
};

// Installs the doubles and the engine once per test process.
void startEngine(TestConfig& config, TestLinks& links);
// The same with a fresh program folder whose setting.ini makes the server's
// first origin the page base.
// The test's request log starts empty.
void startEngineWithPages(PageServer& server, TestConfig& config, TestLinks& links);

struct Message {
  std::string name;
  std::vector<std::string> args;
  bool operator==(const Message&) const = default;
};

// Counts the engine's load ends of the window's page in `loads` (the page-ready
// hook is another thing: it runs when the page asks for its login information).
void countLoads(CCefDuiWnd& window, int& loads);

// A captioned page window (skin "ChatWnd") showing the bridge test page.
class CaptionWnd : public CCefCaptionWnd {
 public:
  CaptionWnd() : CCefCaptionWnd("ChatWnd") { setWindowKey("7_imgroup"); }
  std::string GetPagePath() const override { return "bridge.html"; }
  void OnBrowserCreated() override { countLoads(*this, loads); }
  void OnSetTitle(const std::string& title) override {
    CCefCaptionWnd::OnSetTitle(title);
    Waiter::poke();
  }
  int loads = 0;
};

// A page window (skin "LoginWnd") whose page reports through its title.
class TestPageWnd : public CCefDuiWnd {
 public:
  TestPageWnd(std::string key, std::string pagePath);
  std::string GetWindowKey() const override { return key_; }
  std::string GetPagePath() const override { return path_; }

  void OnSetTitle(const std::string& title) override;
  void OnBrowserCreated() override { countLoads(*this, loads); }
  void OnLoadEnd() override;
  void OnMessageReceived(const std::string& name, const std::vector<std::string>& args) override;
  void JsInvoke(const std::string& name, const std::string& json) override;

  void OnClosed() override;

  // Runs script in the page (no result awaited).
  void run(const std::string& script);

  std::vector<std::string> reports;  // report objects, in order
  std::vector<Message> messages;     // page calls as they arrived
  std::vector<std::pair<std::string, std::string>> invoked;
  std::vector<std::string> held;  // call names of "holdAsync" calls awaiting a reply
  int loads = 0;       // the engine's load ends
  int readyHooks = 0;  // page-ready hooks

 private:
  std::string key_, path_;
};

}  // namespace browsertest
