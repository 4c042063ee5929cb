#pragma once
// A kit connected to the simulated message server, with a transport callback
// that records everything the kit reports and lets a test wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/kit/kit.h"
#include "net/longlink_packer.h"
#include "net/sim_server.h"

namespace testsupport {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RecordingTransport : public kit::TransportCallback {
 public:
  struct Push {
    uint32_t cmd;
    uint32_t taskid;
    std::string body;
  };
  struct End {
    uint32_t taskid;
    int errtype;
    size_t pushesBefore;  // the pushes delivered before this end report
  };
  struct Status {
    int status;
    Clock::time_point at;
  };

  std::atomic<bool> authed{false};
  // Called inside decodeResponse, on the kit's I/O thread.
  std::function<void(uint32_t taskid, const std::string& body)> onDecode;
  std::function<bool(uint32_t taskid)> failEncode;
  // The body of a task, in place of "task-<id>"; called under the kit's lock.
  std::function<std::string(uint32_t taskid)> makeBody;
  // The kLinkConnected reports heard so far.
  std::atomic<int> connectedHeard{0};
  // Called first in onPush, on the kit's callback thread.
  std::function<void()> beforePush;
  // Called last in onTaskFinished and reportConnectStatus, on the kit's
  // callback thread, as a client starts its login from there.
  std::function<void(uint32_t taskid)> afterEnd;
  std::function<void(int status)> afterStatus;
  // False: pushes are counted, their bodies not kept (floods).
  bool keepPushes = true;
  std::atomic<size_t> pushCount{0};

  bool isAuthed() override { return authed.load(); }
  void trafficData(int64_t, int64_t) override {}
  std::vector<std::string> resolveHost(const std::string&) override { return {}; }
  void onPush(uint64_t, uint32_t cmdid, uint32_t taskid, const kit::AutoBuffer& body,
              const kit::AutoBuffer&) override {
    if (beforePush) beforePush();
    // Counted under the lock and told like the rest, so a test waiting for the count wakes.
    record([&] {
      ++pushCount;
      if (keepPushes) pushes.push_back({cmdid, taskid, std::string(body.view())});
    });
  }
  bool encodeRequest(uint32_t taskid, void*, kit::AutoBuffer& body, kit::AutoBuffer&, int&, int) override {
    if (failEncode && failEncode(taskid)) return false;
    const std::string text = makeBody ? makeBody(taskid) : "task-" + std::to_string(taskid);
    body.write(text.data(), text.size());
    record([&] { ++encodes; });
    return true;
  }
  int decodeResponse(uint32_t taskid, void*, const kit::AutoBuffer& body, const kit::AutoBuffer&, int&,
                     int) override {
    const std::string text(body.view());
    if (onDecode) onDecode(taskid, text);
    record([&] { answers[taskid] = text; });
    return 0;
  }
  int onTaskFinished(uint32_t taskid, void*, int errtype, int) override {
    record([&] { ends.push_back({taskid, errtype, pushCount.load()}); });
    if (afterEnd) afterEnd(taskid);
    return 0;
  }
  void reportConnectStatus(int status) override {
    if (status == kit::kLinkConnected) ++connectedHeard;
    record([&] { statuses.push_back({status, Clock::now()}); });
    if (afterStatus) afterStatus(status);
  }

  // Waits until `done` holds for what was recorded; false after the time-out.
  template <class Pred>
  bool waitFor(Pred done, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return done(); });
  }
  int countStatus(int status) {
    int n = 0;
    for (const Status& s : statuses) n += s.status == status;
    return n;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Push> pushes;
  std::vector<End> ends;
  std::vector<Status> statuses;
  std::map<uint32_t, std::string> answers;
  int encodes = 0;

 private:
  template <class F>
  void record(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
};

// The real framing with another heartbeat interval, so heartbeat and
// half-open cases take a fraction of a second.
class QuickHeartbeatPacker final : public kit::LongLinkPacker {
 public:
  QuickHeartbeatPacker(kit::LongLinkPacker& real, uint32_t intervalMs) : real_(real), intervalMs_(intervalMs) {}
  void pack(uint32_t cmdid, uint32_t seq, const kit::AutoBuffer& body, const kit::AutoBuffer& extend,
            kit::AutoBuffer& out) override {
    real_.pack(cmdid, seq, body, extend, out);
  }
  int unpack(const uint8_t* data, size_t length, uint32_t& cmdid, uint32_t& seq, size_t& packageLen,
             kit::AutoBuffer& body, kit::AutoBuffer& extend) override {
    return real_.unpack(data, length, cmdid, seq, packageLen, body, extend);
  }
  uint32_t heartbeatCmdId() override { return real_.heartbeatCmdId(); }
  uint32_t heartbeatIntervalMs() override { return intervalMs_; }
  void heartbeatRequestBody(kit::AutoBuffer& body, kit::AutoBuffer& extend) override {
    real_.heartbeatRequestBody(body, extend);
  }
  bool isHeartbeatAnswer(uint32_t taskid, uint32_t cmdid, uint32_t seq, const kit::AutoBuffer& body,
                         const kit::AutoBuffer& extend) override {
    return real_.isHeartbeatAnswer(taskid, cmdid, seq, body, extend);
  }
  void heartbeatAnswer(const kit::AutoBuffer& body, const kit::AutoBuffer& extend) override {
    real_.heartbeatAnswer(body, extend);
  }
  bool isPush(uint32_t cmdid, uint32_t taskid, const kit::AutoBuffer& body, const kit::AutoBuffer& extend) override {
    return real_.isPush(cmdid, taskid, body, extend);
  }

 private:
  kit::LongLinkPacker& real_;
  uint32_t intervalMs_;
};

class KitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    net::setExpectedLongLinkVersion(1);
    sim = std::make_unique<SimServer>();
    remake(timings);
  }
  // A new kit with other timings (and heartbeat interval, when not 0), in
  // place of the one SetUp made.
  void remake(const kit::Timings& t, uint32_t heartbeatIntervalMs = 0) {
    kit.reset();
    quickPacker = std::make_unique<QuickHeartbeatPacker>(packer, heartbeatIntervalMs);
    kit = std::make_unique<kit::NetworkKit>(heartbeatIntervalMs ? static_cast<kit::LongLinkPacker&>(*quickPacker)
                                                                : static_cast<kit::LongLinkPacker&>(packer),
                                            t);
    kit->setCallbacks(callbacks, nullptr);
    kit->onCreate();
    kit->setLongLinkAddress("127.0.0.1", {sim->port()});
  }
  void TearDown() override {
    kit.reset();
    sim.reset();
    net::setExpectedLongLinkVersion(0);
  }

  void connect() {
    kit->makesureLongLinkConnected();
    ASSERT_TRUE(transport.waitFor([&] { return transport.countStatus(kit::kLinkConnected) >= 1; }));
    sim->ok("wait-open 1 5000");  // the server has accepted the link too
  }
  kit::Task task(uint32_t id, uint32_t cmd = 2100, bool needAuth = false) {
    kit::Task t;
    t.taskid = id;
    t.cmdid = cmd;
    t.cgi = "/quorvel/test";
    t.need_authed = needAuth;
    return t;
  }
  bool ended(uint32_t id, int errtype) {
    for (const auto& e : transport.ends)
      if (e.taskid == id) return e.errtype == errtype;
    return false;
  }

  std::atomic<int> heartbeats{0};
  std::atomic<int64_t> lastHeartbeatNs{0};
  net::LongLinkPacker packer{[this] {
    lastHeartbeatNs = Clock::now().time_since_epoch().count();
    ++heartbeats;
  }};
  kit::Timings timings;
  std::unique_ptr<QuickHeartbeatPacker> quickPacker;
  RecordingTransport transport;
  // What the kit reports to; a fixture may put its own in before SetUp.
  kit::TransportCallback* callbacks = &transport;
  std::unique_ptr<SimServer> sim;
  std::unique_ptr<kit::NetworkKit> kit;
};

}  // namespace testsupport
