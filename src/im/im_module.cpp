/*
 * Runs the message-server connection: `start` picks the direct or the login-server route, the link
 * clients report connects, failures and logins back to the module, and the module passes them on
 * to its owner. Each send operation fills a request task and starts it; acknowledgements and
 * history answers return through `OnResponse`, which stores the result before it completes a
 * waiting history request. A watchdog thread watches one shared sign-of-life flag and restarts a
 * silent link. `init` must come before `start`, because the route depends on the cluster flag.
 */
#include <algorithm>

#include "crypto/crypto.h"
#include "im/im_module_impl.h"
#include "log/log.h"
#include "platform/netwatch/address_watcher.h"

// ---- PendingSyncMap ----

PendingSyncMap& PendingSyncMap::instance() {
  static PendingSyncMap map;
  return map;
}

void PendingSyncMap::request(const std::string& sessionKey, uint64_t msgId, uint32_t count,
                             std::function<void(uint32_t)> done, module::IImModule* im) {
  // Held across the start, so an answer cannot complete the task before its
  // callable is stored.
  std::lock_guard lock(mutex_);
  // The mutex is not recursive, so `synMsg` must not complete the task on this same thread before
  // it returns.
  const uint32_t id = im->synMsg(sessionKey, msgId, count);
  pending_[id] = std::move(done);
}

// A callable already kept under the same id is replaced without being called.
void PendingSyncMap::add(uint32_t taskId, std::function<void(uint32_t)> done) {
  std::lock_guard lock(mutex_);
  pending_[taskId] = std::move(done);
}

// Taking the entry out under the lock makes completion happen once: a second call for the same id
// finds nothing and returns.
void PendingSyncMap::complete(uint32_t taskId) {
  std::function<void(uint32_t)> done;
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(taskId);
    if (it == pending_.end()) return;
    done = std::move(it->second);
    pending_.erase(it);
  }
  // Called after the lock is released, so the callable may itself make a new request. An empty
  // callable is skipped, since calling it would throw.
  if (done) done(taskId);
}

size_t PendingSyncMap::size() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

// ---- ConnectionWatchdog ----

ConnectionWatchdog::ConnectionWatchdog(std::chrono::milliseconds tick, std::function<void()> check30,
                                       std::function<void()> check10) {
  thread_ = std::thread([this, tick, check30 = std::move(check30), check10 = std::move(check10)] {
    uint64_t ticks = 0;
    // The deadlines are absolute: time spent in the checks does not push later ticks back, and a
    // tick missed meanwhile runs at once.
    auto next = std::chrono::steady_clock::now() + tick;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
      next += tick;
      ++ticks;
      // The checks run unlocked, so the destructor can set the stop flag during a long check; it
      // then waits in `join` until that check returns.
      lock.unlock();
      // On ticks 30, 60 and so on both checks run, this one first, so a reconnect it asks for is
      // carried out on the same tick.
      if (ticks % 30 == 0) check30();
      if (ticks % 10 == 0) check10();
      lock.lock();
    }
  });
}

// Must not run on the watchdog's own thread, because a thread cannot join itself.
ConnectionWatchdog::~ConnectionWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// ---- ImModule_Impl ----

ImModule_Impl::ImModule_Impl(ImServices& services, const ImOptions& options)
    : services_(services),
      options_(options),
      blocking_(std::make_unique<kit::OrderedWorker>()),
      service_(std::make_unique<NetworkService>(options.crypto ? *options.crypto : *module::getCryptMoudle(),
                                                [this] { heartbeatSeen_.store(true); }, options.kitTimings)),
      ctx_{*service_, services_, [this](std::function<void()> job) {
             // The pointer is empty once teardown has taken the worker; a job posted after that is
             // dropped.
             std::lock_guard lock(blockingMutex_);
             if (blocking_) blocking_->post(std::move(job));
           }} {
  msgClient_ = std::make_unique<MsgClient>(ctx_, *this);
  loginClient_ = std::make_unique<LoginClient>(ctx_, *this);
}

ImModule_Impl::~ImModule_Impl() {
  // Teardown order matters: first the sources of calls into the module are cut off, then the
  // queued work runs out, and the service goes last because that work and the watchdog's checks
  // use it.
  service_->setConnectedObserver(nullptr);
  setCallback(nullptr);
  online_.store(false);
  watcher_.reset();
  watchdog_.reset();
  // Blocking work already queued finishes while the kit still runs; later
  // work is dropped.
  std::unique_ptr<kit::OrderedWorker> blocking;
  {
    // The worker is only swapped out under the lock and destroyed after it. A running job that
    // posts another one needs this mutex, so waiting for it with the lock held would deadlock.
    std::lock_guard lock(blockingMutex_);
    blocking.swap(blocking_);
  }
  blocking.reset();
  service_.reset();
}

void ImModule_Impl::init(const TJson& config) { cluster_.store(config.getBool("is_cluster")); }

void ImModule_Impl::start() {
  const std::string host = services_.imHost();
  const uint16_t port = services_.imPort();
  if (cluster_.load()) {
    {
      // Stored before connecting, since the link's callbacks compare against this address or
      // return to it. The lock is released before `connect` because those callbacks take it too.
      std::lock_guard lock(startMutex_);
      loginHost_ = host;
      loginPort_ = port;
    }
    loginClient_->connect(host, port);
  } else {
    msgClient_->connect(host, port);
  }
  // A repeated `start` connects again but keeps the existing watcher and watchdog.
  std::lock_guard lock(startMutex_);
  if (options_.watchAddressChanges && !watcher_)
    watcher_ = std::make_unique<platform::AddressWatcher>([this] { OnAddrChange(); });
  if (!watchdog_)
    watchdog_ = std::make_unique<ConnectionWatchdog>(options_.watchdogTick, [this] { check30(); },
                                                     [this] { check10(); });
}

void ImModule_Impl::setForeground(bool foreground) {
  if (foreground) ctx_.service.clearTasks();
  ctx_.service.kit().onForeground(foreground);
}

void ImModule_Impl::stop() {
  ctx_.service.clearTasks();
  ctx_.service.kit().onDestroy();
}

// Opens no link of its own; it only sends the key exchange request again.
void ImModule_Impl::login() {
  QLOG_INFO(" start login msgServer.");
  msgClient_->sendSecretCGITask();
}

uint32_t ImModule_Impl::sendMsg(uint64_t clientId, const MessageEntity& message) {
  auto task = std::make_unique<MsgCGITask>(this);
  task->request.set_session(message.getSessionKey());
  task->request.set_type(static_cast<MsgType>(message.bodyType()));
  task->request.set_text(message.getUbbText());
  // The acknowledgement carries this id back, and `onAck` uses it to find the waiting message.
  task->request.set_client_id(clientId);
  task->request.set_ref_id(message.refMsgId);
  return start(std::move(task));
}

uint32_t ImModule_Impl::sendAutoReply(const std::string& sessionKey) {
  auto task = std::make_unique<MsgAutoReplyCGITask>();
  task->request.set_session(sessionKey);
  task->request.set_type(MT_TEXT);
  task->request.set_text(services_.autoReplyText());
  return start(std::move(task));
}

uint32_t ImModule_Impl::sendMsgRead(const std::string& sessionKey, uint64_t maxMsgId) {
  auto task = std::make_unique<MsgReadCGITask>();
  task->request.set_session(sessionKey);
  task->request.set_max_msg_id(maxMsgId);
  return start(std::move(task));
}

uint32_t ImModule_Impl::sendShake(uint32_t toId) {
  auto task = std::make_unique<MsgShakeCGITask>();
  task->request.set_from_id(services_.userId());
  task->request.set_to_id(toId);
  return start(std::move(task));
}

uint32_t ImModule_Impl::sendRecall(const std::string& sessionKey, uint64_t msgId, bool isFile) {
  auto task = std::make_unique<MsgRecallCGITask>();
  task->request.set_session(sessionKey);
  task->request.set_talker_id(services_.userId());
  task->request.set_msg_id(msgId);
  task->request.set_is_file(isFile);
  return start(std::move(task));
}

uint32_t ImModule_Impl::sendFileRecv(const MessageEntity& message) {
  auto task = std::make_unique<MsgFileRecvCGITask>();
  task->request.set_session(message.getSessionKey());
  task->request.set_recv_id(services_.userId());
  task->request.set_sender_id(message.talkerId);
  task->request.set_msg_id(message.msgId);
  return start(std::move(task));
}

// One task carries all the sessions, so the caller gets a single task id however many keys it
// passes.
uint32_t ImModule_Impl::sendTransMsg(const std::vector<std::string>& sessionKeys, const std::string& text,
                                     uint8_t type) {
  auto task = std::make_unique<MsgTransSendCGITask>();
  for (const std::string& key : sessionKeys) task->request.add_session(key);
  task->request.set_text(text);
  task->request.set_type(static_cast<MsgType>(type));
  return start(std::move(task));
}

uint32_t ImModule_Impl::synMsg(const std::string& sessionKey, uint64_t msgId, uint32_t count) {
  // The answer handler casts its task back to this type to read the requested message id.
  auto task = std::make_unique<SynCGITask>(this);
  task->request.set_session(sessionKey);
  task->request.set_syn_type(ST_FORWARD);
  task->request.set_user_id(services_.userId());
  task->request.set_msg_id(msgId);
  task->request.set_count(count);
  task->request.set_handle(0);
  return start(std::move(task));
}

void ImModule_Impl::OnResponse(CGITask*, const msg::MsgAck& answer) {
  // An acknowledgement counts as a sign of life just as a heartbeat does.
  heartbeatSeen_.store(true);
  raiseMaxMessageId(answer.msg_id());
  QLOG_INFO("MsgAck(%_,%_,%_)", answer.client_id(), answer.msg_id(), answer.time());
  services_.onAck(answer.client_id(), answer.msg_id(), answer.time());
}

void ImModule_Impl::OnResponse(CGITask* task, const syn::SynRsp& answer) {
  const syn::Session& s = answer.session();
  const TSessionType session(s.session());
  if (!session.isValid()) return;  // completed when the task ends
  std::vector<MessageEntity> messages;
  messages.reserve(static_cast<size_t>(s.msg_list_size()));
  uint64_t lower = 0, upper = 0;
  for (const msg::Msg& m : s.msg_list()) {
    messages.emplace_back(m, session);
    // Zero means no id seen yet. Ids 7, 5, 9 give a lower bound of 7, then 5, and an upper bound
    // of 9.
    lower = lower == 0 ? m.id() : std::min(lower, m.id());
    upper = std::max(upper, m.id());
  }
  const bool stored = services_.storeMessages(messages);
  // A full page (100 or 1000) means more may lie below: only then is its
  // lowest id a bound; otherwise the stretch reaches the session's start.
  // The message the request started below now has its predecessors stored
  // too: left unmarked it would be asked for again by every later gap fill.
  const int n = s.msg_list_size();
  // With request id 201 and 100 messages numbered 101 to 200, the range marked is 101 to 201. With
  // request id 50 and an empty answer it is 0 to 50.
  upper = std::max(upper, static_cast<SynCGITask*>(task)->request.msg_id());
  // Unstored messages stay unmarked, so a later gap fill asks for them again.
  if (stored) services_.markSynced(SyscInfo{session, (n == 100 || n == 1000) ? lower : 0, upper});
  services_.mergeReadMarks(session.toKey(), s.max_read_list());
  // Comes last, so the waiting callback finds the messages already handled; it runs even when
  // storing failed.
  PendingSyncMap::instance().complete(task->taskid);
}

void ImModule_Impl::setCallback(IMarsCallback* callback) { observer_.set(callback); }

void ImModule_Impl::OnLoginSucceed() {
  observer_.call([&](IMarsCallback& o) { o.onImLoginSucceed(); });
}

void ImModule_Impl::OnConnectFail() {
  // The kit reconnects by its own rules. In cluster mode the next link asks
  // the login server again, which may name another message server.
  if (!cluster_.load()) return;
  std::string host;
  uint16_t port = 0;
  {
    std::lock_guard lock(startMutex_);
    // The flag swallows exactly one failure; the next one goes back to the login server.
    if (ignoreNextFail_) {
      ignoreNextFail_ = false;  // the login server's link, closed on purpose
      return;
    }
    host = loginHost_;
    port = loginPort_;
  }
  loginClient_->connect(host, port, /*connectNow=*/false);
}

void ImModule_Impl::OnLoginFail() {
  observer_.call([&](IMarsCallback& o) { o.onReLogin(); });
}

void ImModule_Impl::OnLoginStatus(bool loggedIn) {
  // Set before the owner is told, so the flag already holds the new state during the callback.
  online_.store(loggedIn);
  observer_.call([&](IMarsCallback& o) { o.onNetworkChange(loggedIn); });
}

void ImModule_Impl::OnRecentSessions(const std::string& json) {
  observer_.call([&](IMarsCallback& o) { o.reConUpdRecent(json); });
}

void ImModule_Impl::OnLoginConnectSuccess(const std::string& ip, uint32_t port) {
  QLOG_INFO(" start login msgServer.");
  bool sameLink = false;
  {
    std::lock_guard lock(startMutex_);
    sameLink = ip == loginHost_ && port == loginPort_;
    // Must be set before the link is moved below. Otherwise the failure from dropping the login
    // server's link would make `OnConnectFail` aim at the login server again, away from the server
    // it just named.
    if (!sameLink) ignoreNextFail_ = true;
  }
  msgClient_->connect(ip, static_cast<uint16_t>(port), /*connectNow=*/false);
  if (sameLink) {
    // The login server is the message server: this link carries the session.
    msgClient_->ConnectSucceed();
  } else {
    // A live link to the login server does not move by itself.
    ctx_.service.kit().onNetworkChange();
  }
}

void ImModule_Impl::OnLoginConnectFail() {
  online_.store(false);
  observer_.call([&](IMarsCallback& o) { o.onNetworkChange(false); });
}

// An address change alone does not break a link that has shown life since the last 30-tick check;
// otherwise the reconnect waits for the next 10-tick check.
void ImModule_Impl::OnAddrChange() {
  if (!heartbeatSeen_.load()) reconnectPending_.store(true);
}

// Each check looks at the ticks since the previous one. With one-second ticks, a last sign of life
// at tick 31 still passes at tick 60 and leads to a reconnect at tick 90, after 59 seconds of
// silence.
void ImModule_Impl::check30() {
  if (!heartbeatSeen_.load()) reconnectPending_.store(true);
  heartbeatSeen_.store(false);
}

void ImModule_Impl::check10() {
  // Reading and clearing in one step merges several requests into one reconnect, and a request
  // raised during the reconnect is kept for the next check.
  if (reconnectPending_.exchange(false)) {
    QLOG_INFO("link silent: reconnecting");
    ctx_.service.clearTasks();
    ctx_.service.kit().onNetworkChange();
  }
}

// ---- factories ----

std::unique_ptr<module::IImModule> makeImModule(ImServices& services, const ImOptions& options) {
  return std::make_unique<ImModule_Impl>(services, options);
}

namespace module {

namespace {
std::atomic<ImServices*> installedServices{nullptr};
}

// Keeps only the address, and has no effect on the process-wide module once `getImModule` has
// built it.
void installImServices(ImServices& services) { installedServices.store(&services); }

IImModule* getImModule() {
  // Declared before the module so that it is destroyed after it; the module holds a reference to
  // its services.
  static ImServices defaults;
  static ImModule_Impl im(installedServices.load() ? *installedServices.load() : defaults, ImOptions{});
  return &im;
}

}  // namespace module
