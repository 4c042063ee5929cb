#pragma once
// Starts the web-page companion program for an OA page that must run outside
// the client's own windows, hands it the OA session in its environment and
// the address as its one argument, ties its life to the client's, and tells
// the owner when it has ended. Nothing else comes back from a companion.
//
// Thread: showIEWebWnd on the UI thread; onSubWebExit arrives on the
// companion's watcher thread.
#include <sys/types.h>

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// A companion program, an in-process IE window or a client page window has ended.
class ISubWebCallback {
 public:
  virtual void onSubWebExit() = 0;

 protected:
  ~ISubWebCallback() = default;
};

// What a start needs of the client: its folder, its OA session and the
// browser's stored cookies of a host.
struct CompanionSession {
  std::string programFolder;  // ending with "/"
  std::string serverAddress;
  std::string sessionId;
  std::function<std::map<std::string, std::string>(const std::string& host)> cookiesOfHost;
};

class SubProcessMgr {
 public:
  static SubProcessMgr& instance();
  ~SubProcessMgr();

  // 0: the manager is ready (there is nothing to fail on Linux).
  int Init(ISubWebCallback* callback);
  // True when the companion runs.
  bool showIEWebWnd(const std::string& url, const CompanionSession& session);
  // Ends every companion still running (its whole process group) and waits
  // for the watchers; the client calls it on its way out.
  void endAll();
  // The process ids of the companions still running.
  [[nodiscard]] std::list<pid_t> running();

 private:
  struct Child {
    pid_t pid;
    std::thread watcher;
    bool ended = false;
  };
  void watchProcess(Child* child, int pidfd);

  std::mutex lock_;
  ISubWebCallback* callback_ = nullptr;
  std::list<Child> children_;
};
