/*
 * Starts companion processes and follows them on watcher threads until they end. showIEWebWnd
 * plans and launches one, stores it in children_ and starts watchProcess, which waits, marks the
 * entry ended and then tells the callback. endAll, also run by the destructor, stops what is still
 * marked as running and joins the watchers. lock_ guards callback_, the list and the ended flags.
 */
#include "webmod/companion_mgr.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "log/log.h"
#include "platform/process/companion.h"
#include "settings/url.h"
#include "webmod/web_rules.h"

SubProcessMgr& SubProcessMgr::instance() {
  static SubProcessMgr mgr;
  return mgr;
}

SubProcessMgr::~SubProcessMgr() { endAll(); }

int SubProcessMgr::Init(ISubWebCallback* callback) {
  std::lock_guard guard(lock_);
  callback_ = callback;
  return 0;
}

bool SubProcessMgr::showIEWebWnd(const std::string& url, const CompanionSession& session) {
  if (url.empty()) return false;
  std::map<std::string, std::string> cookies;
  const std::string origin = webmod::getUrlOrigin(url);
  if (!webmod::isOaOrigin(origin, session.serverAddress) && session.cookiesOfHost)
    cookies = session.cookiesOfHost(util::getUrlHost(origin));
  const webmod::CompanionPlan plan = webmod::planCompanion(url, session.serverAddress, session.sessionId, cookies);
  const platform::StartedChild started = platform::startCompanion(
      session.programFolder + plan.program, {plan.url}, platform::companionEnvironment(plan.env));
  if (started.pid < 0) {
    QLOG_ERROR("CreateProcessA fail:%_", errno);
    return false;
  }
  std::lock_guard guard(lock_);
  // std::list keeps its elements in place, so the pointer given to the watcher stays valid as more
  // companions are added.
  Child& child = children_.emplace_back(Child{started.pid, {}});
  try {
    child.watcher = std::thread(&SubProcessMgr::watchProcess, this, &child, started.pidfd);
  } catch (const std::system_error&) {
    // No watcher: the companion still runs and still ends with the client.
    child.ended = true;
  }
  return true;
}

void SubProcessMgr::watchProcess(Child* child, int pidfd) {
  (void)platform::waitCompanion({child->pid, pidfd});
  ISubWebCallback* callback;
  {
    std::lock_guard guard(lock_);
    child->ended = true;
    callback = callback_;
  }
  // Called with the lock released, so the callback may itself call running() or showIEWebWnd,
  // which take the same non-recursive mutex.
  if (callback) callback->onSubWebExit();
}

std::list<pid_t> SubProcessMgr::running() {
  std::lock_guard guard(lock_);
  std::list<pid_t> pids;
  for (const Child& c : children_)
    if (!c.ended) pids.push_back(c.pid);
  return pids;
}

void SubProcessMgr::endAll() {
  std::list<Child> children;
  {
    std::lock_guard guard(lock_);
    callback_ = nullptr;  // the owner is going away
    for (Child& c : children_)
      if (!c.ended) platform::endCompanionGroup(c.pid, 2000);
  }
  // Watchers take the lock when their child ends, so they are joined outside it.
  for (Child& c : children_)
    if (c.watcher.joinable()) c.watcher.join();
  std::lock_guard guard(lock_);
  // The entries go only after the joins, since the watchers write through pointers into them.
  children_.clear();
}
