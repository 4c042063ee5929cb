#include "net/kit/kit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <utility>  // Boost 1.74's Asio uses std::exchange without it

#include <boost/asio.hpp>

#include "log/log.h"
#include "net/kit/ordered_worker.h"
#include "net/kit/policy.h"

namespace kit {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// The least room offered to one read from the socket.
constexpr size_t kReadChunk = 64 * 1024;
// What a queued callback costs beside the bytes it carries.
constexpr size_t kCallbackOverhead = 256;
// A packet as it goes on the wire; shared by the task (for a resend) and the write queue.
using Packet = std::shared_ptr<const std::vector<uint8_t>>;

// The kit whose lock this thread holds, if any: a client hook that starts a
// task from under the lock must not take the lock again.
thread_local const void* kitLockHeldBy = nullptr;

// Bytes read and not yet cut into packets. Reads go straight into its spare
// room, which is never cleared first; taken bytes leave by moving a start
// offset, and the rest moves to the front only when room runs short.
class ReadBuffer {
 public:
  [[nodiscard]] const uint8_t* data() const { return bytes_.get() + begin_; }
  [[nodiscard]] size_t size() const { return end_ - begin_; }
  // Room for at least `n` more bytes.
  std::pair<uint8_t*, size_t> space(size_t n) {
    if (capacity_ - end_ < n) {
      const size_t used = size();
      if (capacity_ - used >= n) {
        std::memmove(bytes_.get(), data(), used);
      } else {
        const size_t capacity = std::max(capacity_ * 2, used + n);
        std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
        if (used) std::memcpy(grown.get(), data(), used);
        bytes_ = std::move(grown);
        capacity_ = capacity;
      }
      begin_ = 0;
      end_ = used;
    }
    return {bytes_.get() + end_, capacity_ - end_};
  }
  void commit(size_t n) { end_ += n; }
  void consume(size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  void clear() { begin_ = end_ = 0; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

class NetworkKit::Impl {
  // A handler that holds the kit's lock while it runs: every handler of the
  // I/O thread runs under it, and so does a task sent at once from the
  // starting thread. Callable with what `f` takes, so Asio can tell overloads apart.
  template <class F>
  struct Locked {
    Impl* kit;
    F f;
    template <class... Args>
    auto operator()(Args&&... args) -> decltype(f(std::forward<Args>(args)...)) {
      std::lock_guard lock(kit->mutex_);
      const void* const outer = std::exchange(kitLockHeldBy, kit);
      f(std::forward<Args>(args)...);
      kitLockHeldBy = outer;
    }
  };
  template <class F>
  Locked<F> locked(F f) {
    return Locked<F>{this, std::move(f)};
  }

 public:
  Impl(LongLinkPacker& packer, Timings timings)
      : packer_(packer),
        timings_(timings),
        backoff_(timings),
        taskPolicy_(timings),
        heartbeat_(Millis(packer.heartbeatIntervalMs()), timings.heartbeatAnswerTimeout) {}

  ~Impl() {
    dropPushes();
    if (ioThread_.joinable()) {
      // shutDownOnIo releases the work guard on the I/O thread, which owns it.
      asio::post(io_, locked([this] { shutDownOnIo(); }));
      ioThread_.join();
    }
    if (callbacks_) callbacks_->dropDroppable();  // pushes read while the I/O thread wound down
    callbacks_.reset();  // runs the reports already posted
  }

  // ---- any thread ----

  void setCallbacks(TransportCallback* transport, AppCallback* app) {
    transport_ = transport;
    app_ = app;
  }

  void create() {
    if (ioThread_.joinable()) return;
    callbacks_.emplace();
    work_.emplace(asio::make_work_guard(io_));
    ioThread_ = std::thread([this] { io_.run(); });
    asio::post(io_, locked([this] { logCreated(); }));
  }

  void destroy() {
    epoch_.fetch_add(1);
    dropPushes();
    asio::post(io_, locked([this] {
      wantLink_ = false;
      dropTasks();
      closeLink("destroyed", /*report=*/false);
      reconnectTimer_.cancel();
    }));
  }

  void foreground(bool fg) {
    asio::post(io_, locked([this, fg] {
      if (fg && state_ == State::Down && wantLink_) {
        reconnectTimer_.cancel();
        backoff_.reset();
        connect();
      }
    }));
  }

  void networkChange() {
    asio::post(io_, locked([this] {
      backoff_.reset();
      if (state_ != State::Down) closeLink("network changed", /*report=*/true);
      reconnectTimer_.cancel();
      if (wantLink_) connect();
    }));
  }

  void dropByClient() {
    asio::post(io_, locked([this] {
      if (state_ != State::Down) dropLink("dropped by the client");
    }));
  }

  void setAddress(std::string host, std::vector<uint16_t> ports, std::string debugIp) {
    asio::post(io_, locked([this, host = std::move(host), ports = std::move(ports), debugIp = std::move(debugIp)] {
      host_ = debugIp.empty() ? host : debugIp;
      ports_ = ports;
      portIndex_ = 0;
    }));
  }

  void makesureConnected() {
    asio::post(io_, locked([this] {
      wantLink_ = true;
      if (state_ == State::Down) {
        reconnectTimer_.cancel();
        connect();
      }
    }));
  }

  void startTask(const Task& task) {
    const uint64_t epoch = epoch_.load();
    if (kitLockHeldBy != this && sendAtOnce(task, epoch)) return;
    startsOnTheWay_.fetch_add(1);
    asio::post(io_, locked([this, task, epoch] {
      startsOnTheWay_.fetch_sub(1);
      if (epoch != epoch_.load()) return;  // cleared before it arrived
      TaskRec& rec = tasks_[task.taskid];
      rec.task = task;
      rec.epoch = epoch;
      queue_.push_back(task.taskid);
      pump();
    }));
  }

  void clearTasks() {
    epoch_.fetch_add(1);
    asio::post(io_, locked([this] { dropTasks(); }));
  }

  // Pushes still waiting for the callback thread are not delivered: the
  // client that destroys the kit wants none, however many a server sent.
  void dropPushes() {
    pushGen_.fetch_add(1);
    if (callbacks_) callbacks_->dropDroppable();
  }

 private:
  enum class State { Down, Connecting, Up };
  enum class Phase { Queued, Sent };

  struct TaskRec {
    Task task;
    uint64_t epoch = 0;
    Phase phase = Phase::Queued;
    int tries = 0;
    std::optional<uint16_t> seq;
    Packet packet;  // kept for a resend on the same link
    std::unique_ptr<asio::steady_timer> answerTimer;
  };

  struct Outgoing {
    Packet bytes;
    uint32_t sendOnlyTask = 0;  // ended when these bytes are written
    size_t written = 0;
  };

  // The starting thread sends a task itself when the link is up and idle
  // (nothing queued, on its way to the queue or being written): handing it to
  // the I/O thread would cost a thread wake-up, the largest part of a round
  // trip. Under the lock the link cannot change, so the body is still made
  // just before its frame goes out, with the key of the link it goes out on.
  // False: the I/O thread must take the task.
  bool sendAtOnce(const Task& task, uint64_t epoch) {
    bool sent = false;
    locked([&] {
      if (state_ != State::Up || !clientKnowsLink_ || writing_ || !queue_.empty() || startsOnTheWay_.load() != 0)
        return;
      if (epoch != epoch_.load()) {  // cleared since: dropped, as the I/O thread would
        sent = true;
        return;
      }
      if (task.need_authed && !transport_->isAuthed()) return;
      const auto seq = seqs_.acquire(task.taskid);
      if (!seq) return;
      TaskRec& rec = tasks_[task.taskid];
      rec.task = task;
      rec.epoch = epoch;
      rec.seq = seq;
      encodeAndSend(rec);
      sent = true;
    })();
    return sent;
  }

  // ---- I/O thread, or a starting thread under the lock ----

  void logCreated() {
    if (!app_) return;
    const DeviceInfo device = app_->getDeviceDescription();
    QLOG_INFO("kit created: client version %_, folder %_, device type %_, logged on %_", app_->getClientVersion(),
              app_->getAppFilePath(), device.devicetype.size(), app_->getAccountInfo().isLogoned);
  }

  void report(int status) {
    if (!transport_) return;
    const uint64_t gen = linkGen_;
    callbacks_->post([this, status, gen] {
      transport_->reportConnectStatus(status);
      if (status == kLinkConnected) asio::post(io_, locked([this, gen] { clientHeardConnected(gen); }));
    });
  }

  void clientHeardConnected(uint64_t gen) {
    if (gen != linkGen_ || state_ != State::Up) return;
    clientKnowsLink_ = true;
    pump();
  }

  void connect() {
    if (state_ != State::Down || host_.empty() || ports_.empty() || !transport_) return;
    state_ = State::Connecting;
    const uint64_t gen = ++linkGen_;
    const std::string host = host_;
    const uint16_t port = ports_[portIndex_ % ports_.size()];
    if (app_) {
      ProxyInfo proxy;
      if (app_->getProxyInfo(host, proxy))
        QLOG_INFO("long link: a proxy was offered for %_; the long link connects directly", host);
    }
    QLOG_INFO("long link connecting to %_:%_", host, port);
    report(kLinkConnecting);
    // The client may name the addresses itself. It is asked here, not on the
    // callback thread: a reconnect must not wait behind a backlog of pushes.
    const std::vector<std::string> addresses = transport_->resolveHost(host);
    connectTimer_.expires_after(timings_.connectTimeout);
    connectTimer_.async_wait(locked([this, gen](error_code ec) {
      if (!ec && gen == linkGen_ && state_ == State::Connecting) {
        QLOG_INFO("long link: connection attempt timed out");
        resolver_.cancel();
        socket_.close(ec);
      }
    }));
    if (addresses.empty()) {
      resolver_.async_resolve(host, std::to_string(port),
                              locked([this, gen](error_code ec, const tcp::resolver::results_type& results) {
                                if (gen != linkGen_) return;
                                if (ec) return connectFailed(kLinkNetworkFailed, ec);
                                std::vector<tcp::endpoint> endpoints(results.begin(), results.end());
                                connectTo(gen, std::move(endpoints));
                              }));
      return;
    }
    std::vector<tcp::endpoint> endpoints;
    for (const std::string& a : addresses) {
      error_code ec;
      const auto ip = asio::ip::make_address(a, ec);
      if (!ec) endpoints.emplace_back(ip, port);
    }
    connectTo(gen, std::move(endpoints));
  }

  void connectTo(uint64_t gen, std::vector<tcp::endpoint> endpoints) {
    if (endpoints.empty()) return connectFailed(kLinkNetworkFailed, asio::error::host_not_found);
    asio::async_connect(socket_, endpoints, locked([this, gen](error_code ec, const tcp::endpoint&) {
      if (gen != linkGen_) return;
      connectTimer_.cancel();
      if (ec) return connectFailed(kLinkConnectFailed, ec);
      linkUp();
    }));
  }

  void connectFailed(int status, error_code ec) {
    QLOG_INFO("long link: connection failed: %_", ec.message());
    connectTimer_.cancel();
    error_code ignored;
    socket_.close(ignored);
    state_ = State::Down;
    ++linkGen_;
    ++portIndex_;
    report(status);
    scheduleReconnect();
  }

  void scheduleReconnect() {
    if (!wantLink_) return;
    const Millis delay = backoff_.nextDelay();
    QLOG_INFO("long link: next attempt in %_ ms", delay.count());
    reconnectTimer_.expires_after(delay);
    reconnectTimer_.async_wait(locked([this](error_code ec) {
      if (!ec && wantLink_) connect();
    }));
  }

  void linkUp() {
    state_ = State::Up;
    clientKnowsLink_ = false;
    readingPaused_ = false;
    linkPushGen_ = pushGen_.load();
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // A write that would wait answers at once; the rest goes asynchronously.
    socket_.non_blocking(true, ignored);
    QLOG_INFO("long link connected");
    report(kLinkConnected);
    heartbeat_.linkUp(std::chrono::steady_clock::now());
    armHeartbeat();
    readMore(linkGen_);
  }

  // Closes the socket and hands the tasks on it back to the queue (or ends
  // them when they have had their tries). Reconnects when the client wants a link.
  void closeLink(const char* why, bool report) {
    if (state_ == State::Down) return;
    const bool wasUp = state_ == State::Up;
    QLOG_INFO("long link closed: %_", why);
    // Pushes of this link still waiting must not hold up the reports, answers
    // and login of the next one; they still run before its pushes.
    if (wasUp) callbacks_->closeEra();
    ++linkGen_;
    state_ = State::Down;
    error_code ignored;
    resolver_.cancel();
    socket_.close(ignored);
    connectTimer_.cancel();
    heartbeatTimer_.cancel();
    writing_ = false;
    readingPaused_ = false;
    outgoing_.clear();
    received_.clear();
    requeueTasksInFlight();
    if (report) this->report(wasUp ? kLinkLost : kLinkConnectFailed);
  }

  void dropLink(const char* why) {
    closeLink(why, /*report=*/true);
    scheduleReconnect();
  }

  void requeueTasksInFlight() {
    std::vector<uint32_t> back, spent;
    for (auto& [id, rec] : tasks_) {
      if (rec.phase == Phase::Queued) continue;
      releaseSeq(rec);
      if (rec.answerTimer) rec.answerTimer->cancel();
      rec.packet.reset();
      if (taskPolicy_.mayRetry(rec.tries, rec.task.retry_count)) {
        rec.phase = Phase::Queued;
        back.push_back(id);
      } else {
        spent.push_back(id);
      }
    }
    for (uint32_t id : spent) endTask(id, kTaskLinkLost);
    // Task ids grow with their start, so this keeps them in start order ahead of the newer ones.
    queue_.insert(queue_.begin(), back.begin(), back.end());
  }

  void dropTasks() {
    const uint64_t epoch = epoch_.load();
    droppedAt_ = epoch;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->second.epoch == epoch) {
        ++it;
        continue;
      }
      releaseSeq(it->second);
      if (it->second.answerTimer) it->second.answerTimer->cancel();
      it = tasks_.erase(it);
    }
    std::erase_if(queue_, [this](uint32_t id) { return !tasks_.count(id); });
  }

  void releaseSeq(TaskRec& rec) {
    if (rec.seq) seqs_.release(*rec.seq);
    rec.seq.reset();
  }

  // Sends every queued task that may go now. Bodies are made here, on the
  // I/O thread, just before their frame goes out: a body is enciphered with
  // the key of the link it travels on, never one from before a reconnect.
  void pump() {
    // A clear's own drop may still be on its way here, behind a timer or a
    // write that ran first: what it clears must not go out meanwhile.
    if (droppedAt_ != epoch_.load()) dropTasks();
    heldForAuth_ = false;
    if (state_ != State::Up || !clientKnowsLink_ || queue_.empty()) return;
    std::optional<bool> authed;
    for (auto it = queue_.begin(); it != queue_.end();) {
      TaskRec& rec = tasks_.at(*it);
      if (rec.task.need_authed) {
        if (!authed) authed = transport_->isAuthed();
        if (!*authed) {
          heldForAuth_ = true;
          ++it;
          continue;
        }
      }
      const auto seq = seqs_.acquire(rec.task.taskid);
      if (!seq) return;  // every sequence is in flight; answers free them
      rec.seq = seq;
      it = queue_.erase(it);
      encodeAndSend(rec);
    }
  }

  void encodeAndSend(TaskRec& rec) {
    const uint32_t id = rec.task.taskid;
    AutoBuffer body, extend;
    int errcode = 0;
    if (!transport_->encodeRequest(id, rec.task.user_context, body, extend, errcode, rec.task.channel_select)) {
      QLOG_ERROR("task %_ (%_) could not be encoded", id, rec.task.cgi);
      releaseSeq(rec);
      endTask(id, kTaskEncodeFailed);
      return;
    }
    AutoBuffer out;
    packer_.pack(rec.task.cmdid, *rec.seq, body, extend, out);
    rec.packet = std::make_shared<const std::vector<uint8_t>>(out.take());
    rec.phase = Phase::Sent;
    sendTask(rec);
  }

  void sendTask(TaskRec& rec) {
    ++rec.tries;
    const uint32_t id = rec.task.taskid;
    if (!rec.task.send_only) {
      if (!rec.answerTimer) rec.answerTimer = std::make_unique<asio::steady_timer>(io_);
      rec.answerTimer->expires_after(taskPolicy_.answerTimeout(rec.task.total_timeout));
      rec.answerTimer->async_wait(locked([this, id](error_code ec) {
        if (!ec) noAnswer(id);
      }));
    }
    // Last: a send-only task written at once has ended, and `rec` is gone.
    enqueueWrite(Outgoing{rec.packet, rec.task.send_only ? id : 0});
  }

  void noAnswer(uint32_t id) {
    const auto it = tasks_.find(id);
    if (it == tasks_.end() || it->second.phase != Phase::Sent) return;
    if (it->second.epoch != epoch_.load()) return;  // cleared: its drop is on the way
    TaskRec& rec = it->second;
    if (taskPolicy_.mayRetry(rec.tries, rec.task.retry_count)) {
      QLOG_INFO("task %_ (%_) got no answer; sending it again", id, rec.task.cgi);
      sendTask(rec);
      return;
    }
    QLOG_ERROR("task %_ (%_) timed out", id, rec.task.cgi);
    releaseSeq(rec);
    endTask(id, kTaskTimeout);
    pump();
  }

  // Reports the end of a task on the callback thread and forgets it.
  void endTask(uint32_t id, int errtype) {
    const auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    const uint64_t epoch = it->second.epoch;
    void* context = it->second.task.user_context;
    tasks_.erase(it);
    callbacks_->post([this, id, epoch, context, errtype] {
      if (epoch != epoch_.load()) return;
      transport_->onTaskFinished(id, context, errtype, 0);
      afterCallback();
    });
  }

  // Frames go out whole and in order: one is written straight away only when
  // nothing is queued before it; otherwise, or when the socket takes part of
  // it, the rest waits for the asynchronous writes, which take the queue in
  // order. A write error is left to them, so the link drops on the I/O thread.
  void enqueueWrite(Outgoing out) {
    sent_ += static_cast<int64_t>(out.bytes->size());
    if (!writing_) {
      error_code ec;
      out.written = socket_.write_some(asio::buffer(*out.bytes), ec);
      if (!ec && out.written == out.bytes->size()) return written(out);
    }
    outgoing_.push_back(std::move(out));
    if (!writing_) {
      writing_ = true;
      writeNext(linkGen_);
    }
  }

  void writeNext(uint64_t gen) {
    if (outgoing_.empty()) {
      writing_ = false;
      return;
    }
    const Outgoing& front = outgoing_.front();
    socket_.async_write_some(asio::buffer(*front.bytes) + front.written, locked([this, gen](error_code ec, size_t n) {
      if (gen != linkGen_) return;
      if (ec) return dropLink("write failed");
      Outgoing& out = outgoing_.front();
      out.written += n;
      if (out.written == out.bytes->size()) {
        const Outgoing done = std::move(out);
        outgoing_.pop_front();
        written(done);
      }
      writeNext(gen);
    }));
  }

  void written(const Outgoing& out) {
    if (!out.sendOnlyTask) return;
    const auto it = tasks_.find(out.sendOnlyTask);
    if (it == tasks_.end()) return;
    releaseSeq(it->second);
    endTask(out.sendOnlyTask, kTaskOk);
  }

  void readMore(uint64_t gen) {
    const auto [space, room] = received_.space(kReadChunk);
    socket_.async_read_some(asio::buffer(space, room), locked([this, gen](error_code ec, size_t n) {
      if (gen != linkGen_) return;
      received_.commit(n);
      if (ec) return dropLink(ec == asio::error::eof ? "closed by the server" : "read failed");
      recv_ += static_cast<int64_t>(n);
      heartbeat_.received(std::chrono::steady_clock::now());
      if (!cutPackets()) return dropLink("bad stream");
      if (backlogFull()) return pauseReading(gen);
      readMore(gen);
    }));
  }

  // What this link brought may take up the whole bound; what earlier links
  // left counts only past twice the bound, so a link made during a backlog
  // still reads its answers while the bulk of a dropped one waits.
  [[nodiscard]] bool backlogFull() const {
    const size_t bound = timings_.callbackBacklogBytes;
    return callbacks_->eraBacklog() > bound || callbacks_->backlog() > 2 * bound;
  }

  // The client's callbacks lag behind what arrives: the link is read again
  // once half of what made it stop is handled.
  void pauseReading(uint64_t gen) {
    readingPaused_ = true;
    heartbeat_.readingPaused(true, std::chrono::steady_clock::now());
    QLOG_INFO("long link: reading paused, %_ bytes wait for the client", callbacks_->backlog());
    const size_t bound = timings_.callbackBacklogBytes;
    callbacks_->whenBacklogAtMost(bound, bound / 2,
                                  [this, gen] { asio::post(io_, locked([this, gen] { resumeReading(gen); })); });
  }

  void resumeReading(uint64_t gen) {
    if (gen != linkGen_ || state_ != State::Up || !readingPaused_) return;
    readingPaused_ = false;
    heartbeat_.readingPaused(false, std::chrono::steady_clock::now());
    QLOG_INFO("long link: reading resumed");
    readMore(gen);
  }

  // Takes every whole packet off the front of the received bytes; false on a bad stream.
  bool cutPackets() {
    size_t offset = 0;
    bool ok = true;
    while (offset < received_.size()) {
      uint32_t cmdid = 0, seq = 0;
      size_t packageLen = 0;
      AutoBuffer body, extend;
      const int rc =
          packer_.unpack(received_.data() + offset, received_.size() - offset, cmdid, seq, packageLen, body, extend);
      if (rc == LongLinkPacker::kIncomplete) break;
      if (rc != LongLinkPacker::kOk || packageLen == 0) {
        ok = false;
        break;
      }
      offset += packageLen;
      onPacket(cmdid, static_cast<uint16_t>(seq), std::move(body), std::move(extend));
    }
    received_.consume(offset);
    return ok;
  }

  void onPacket(uint32_t cmdid, uint16_t seq, AutoBuffer body, AutoBuffer extend) {
    uint32_t taskid = seq;
    std::optional<uint32_t> owner;
    if (seq == SequenceTable::kHeartbeat) {
      taskid = kHeartbeatTaskId;
    } else if (seq != SequenceTable::kPush) {
      owner = seqs_.taskOf(seq);
      if (owner) taskid = *owner;
    }
    if (packer_.isHeartbeatAnswer(taskid, cmdid, seq, body, extend)) {
      backoff_.reset();  // the link answers: it is healthy
      packer_.heartbeatAnswer(body, extend);
      return;
    }
    if (packer_.isPush(cmdid, taskid, body, extend)) {
      const size_t weight = body.length() + extend.length() + kCallbackOverhead;
      auto b = std::make_shared<AutoBuffer>(std::move(body));
      auto e = std::make_shared<AutoBuffer>(std::move(extend));
      const uint64_t gen = linkPushGen_;
      callbacks_->post(
          [this, cmdid, taskid, b, e, gen] {
            if (gen != pushGen_.load()) return;  // the kit was destroyed since
            transport_->onPush(0, cmdid, taskid, *b, *e);
            afterCallback();
          },
          weight, /*droppable=*/true);
      return;
    }
    const auto it = owner ? tasks_.find(*owner) : tasks_.end();
    if (it == tasks_.end() || it->second.phase != Phase::Sent || it->second.task.send_only) {
      QLOG_DEBUG("long link: packet %_ with sequence %_ matches no task", cmdid, seq);
      return;
    }
    backoff_.reset();  // one of our tasks was answered: the link is healthy
    TaskRec& rec = it->second;
    releaseSeq(rec);
    rec.answerTimer.reset();
    const uint64_t epoch = rec.epoch;
    void* context = rec.task.user_context;
    const int channel = rec.task.channel_select;
    tasks_.erase(it);
    // Deciphered and read here; only the client's handling of the answer
    // crosses to the callback thread.
    int errcode = 0;
    if (epoch == epoch_.load()) transport_->decodeResponse(taskid, context, body, extend, errcode, channel);
    callbacks_->post([this, taskid, epoch, context, errcode] {
      if (epoch != epoch_.load()) return;
      transport_->onTaskFinished(taskid, context, kTaskOk, errcode);
      afterCallback();
    });
    // A freed sequence may let a waiting task go.
    if (!queue_.empty()) pump();
  }

  // Callback thread: client work may have changed what the queue waits for
  // (the login that makes needs-auth tasks sendable).
  void afterCallback() {
    if (heldForAuth_.load()) asio::post(io_, locked([this] { pump(); }));
  }

  void armHeartbeat() {
    const uint64_t gen = linkGen_;
    heartbeatTimer_.expires_at(heartbeat_.nextCheck());
    heartbeatTimer_.async_wait(locked([this, gen](error_code ec) {
      if (ec || gen != linkGen_) return;
      onHeartbeatTimer();
    }));
  }

  void onHeartbeatTimer() {
    const auto now = std::chrono::steady_clock::now();
    switch (heartbeat_.due(now)) {
      case HeartbeatPolicy::Action::DropLink:
        return dropLink("no answer to the heartbeat");
      case HeartbeatPolicy::Action::SendHeartbeat: {
        AutoBuffer body, extend, out;
        packer_.heartbeatRequestBody(body, extend);
        packer_.pack(packer_.heartbeatCmdId(), kHeartbeatTaskId, body, extend, out);
        enqueueWrite(Outgoing{std::make_shared<const std::vector<uint8_t>>(out.take()), 0});
        heartbeat_.heartbeatSent(now);
        reportTraffic();
        pump();  // a login may have completed without any other event
        break;
      }
      case HeartbeatPolicy::Action::Wait:
        break;
    }
    armHeartbeat();
  }

  void reportTraffic() {
    const int64_t sent = std::exchange(sent_, 0), recv = std::exchange(recv_, 0);
    callbacks_->post([this, sent, recv] { transport_->trafficData(sent, recv); });
  }

  void shutDownOnIo() {
    epoch_.fetch_add(1);
    wantLink_ = false;
    closeLink("kit destroyed", /*report=*/false);
    reconnectTimer_.cancel();
    tasks_.clear();
    queue_.clear();
    work_.reset();
    io_.stop();
  }

  LongLinkPacker& packer_;
  const Timings timings_;
  TransportCallback* transport_ = nullptr;
  AppCallback* app_ = nullptr;

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread ioThread_;
  std::optional<OrderedWorker> callbacks_;

  // Held by every handler of the I/O thread and by a starting thread that
  // sends its task itself; guards everything below that is not atomic.
  std::mutex mutex_;
  // Tasks started before the last clear carry an older epoch and are dropped.
  std::atomic<uint64_t> epoch_{1};
  uint64_t droppedAt_ = 1;  // the epoch the I/O thread last dropped tasks for
  // Tasks posted to the I/O thread and not yet queued there: a task started
  // after them must not overtake them.
  std::atomic<size_t> startsOnTheWay_{0};
  // Set by the I/O thread when a needs-auth task waits for the login.
  std::atomic<bool> heldForAuth_{false};
  // Pushes read before the last onDestroy carry an older one and are not delivered.
  std::atomic<uint64_t> pushGen_{1};

  // Everything below belongs to whoever holds the lock.
  tcp::socket socket_{io_};
  tcp::resolver resolver_{io_};
  asio::steady_timer connectTimer_{io_};
  asio::steady_timer reconnectTimer_{io_};
  asio::steady_timer heartbeatTimer_{io_};
  State state_ = State::Down;
  uint64_t linkGen_ = 0;  // handlers of an older link ignore their results
  bool wantLink_ = false;
  bool clientKnowsLink_ = false;
  std::string host_;
  std::vector<uint16_t> ports_;
  size_t portIndex_ = 0;
  Backoff backoff_;
  TaskPolicy taskPolicy_;
  HeartbeatPolicy heartbeat_;
  SequenceTable seqs_;
  std::map<uint32_t, TaskRec> tasks_;
  std::deque<uint32_t> queue_;
  std::deque<Outgoing> outgoing_;
  bool writing_ = false;
  bool readingPaused_ = false;  // by the kit itself, while the callbacks lag behind
  uint64_t linkPushGen_ = 0;    // pushGen_ when this link came up
  ReadBuffer received_;
  int64_t sent_ = 0;
  int64_t recv_ = 0;
};

NetworkKit::NetworkKit(LongLinkPacker& packer, Timings timings) : impl_(std::make_unique<Impl>(packer, timings)) {}
NetworkKit::~NetworkKit() = default;

void NetworkKit::setCallbacks(TransportCallback* transport, AppCallback* app) { impl_->setCallbacks(transport, app); }
void NetworkKit::onCreate() { impl_->create(); }
void NetworkKit::onDestroy() { impl_->destroy(); }
void NetworkKit::onForeground(bool foreground) { impl_->foreground(foreground); }
void NetworkKit::onNetworkChange() { impl_->networkChange(); }
void NetworkKit::dropLongLink() { impl_->dropByClient(); }
void NetworkKit::setLongLinkAddress(const std::string& host, const std::vector<uint16_t>& ports,
                                    const std::string& debugIp) {
  impl_->setAddress(host, ports, debugIp);
}
void NetworkKit::makesureLongLinkConnected() { impl_->makesureConnected(); }
void NetworkKit::startTask(const Task& task) { impl_->startTask(task); }
void NetworkKit::clearTasks() { impl_->clearTasks(); }

}  // namespace kit
