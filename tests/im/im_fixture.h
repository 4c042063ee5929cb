/*
 * Sets up a signed-in user with a running IM module and lets tests wait for what its threads
 * report. SetUp prepares the OA sessions, the message server, a database and the services; a test
 * then calls startAndLogin, or makeModule and start by itself. Callbacks of the module end up as
 * text in the recorders of Observer and TestServices, where the test waits for them or counts
 * them. The module uses the services, the crypto object and the observer by reference, so it has
 * to be destroyed before them.
 */
#pragma once
// The IM module against the simulated message server (protocol mode), whose
// logins are checked against the simulated OA server's sessions. The signed-in
// user's database is a real SQLite file under the test's data root.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/keys.h"
#include "db/database.h"
#include "fs/paths.h"
#include "im/im.h"
#include "net/sim_server.h"
#include "support/oa_sim.h"

namespace imtest {

inline constexpr uint32_t kUser = 1001;
inline constexpr uint32_t kPeer = 1002;
// SetUp registers this session with the OA simulator as belonging to kPeer.
inline const std::string kPeerSession = "sess-peer-1002";

// Waits on what other threads record.
class Recorder {
 public:
  // Notifies under the lock: a waiter that is satisfied may destroy the recorder.
  void add(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  // Events recorded before the call count too, since the condition is tested before waiting. It
  // runs with the mutex held, so it must look only at the vector it is given: calling count(event)
  // or events() from it would lock the same mutex twice. The result is false if the condition
  // still fails at the timeout.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done, int seconds = 20) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return done(events_); });
  }
  // Counts from the last clear(), so waiting for a second login means n = 2, not 1. The
  // two-argument count takes no lock, which is why it can be used here.
  bool waitCount(const std::string& event, size_t n, int seconds = 20) {
    return waitFor([&](const std::vector<std::string>& e) { return count(e, event) >= n; }, seconds);
  }
  size_t count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return count(events_, event);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  static size_t count(const std::vector<std::string>& events, const std::string& event) {
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The signed-in user as the tests set it; storage in the real database, the
// neighbouring modules recorded.
class TestServices : public ImServices {
 public:
  TestServices(uint32_t uid, std::string session, uint16_t port, bool store = true)
      : uid_(uid), session_(std::move(session)), port_(port), store_(store) {}

  uint32_t userId() override { return uid_; }
  std::string webSessionId() override { return session_; }
  std::string displayName() override { return "tester"; }
  int oaMajorVersion() override { return oaVersion; }
  std::string autoReplyText() override { return "away"; }
  std::string imHost() override { return "127.0.0.1"; }
  uint16_t imPort() override { return port_; }
  bool storeMessages(const std::vector<MessageEntity>& messages) override {
    // Takes precedence over store_: with store_ false and no failure set, the messages are
    // reported as stored without being written.
    if (storeFails) return false;
    return !store_ || ImServices::storeMessages(messages);
  }
  uint64_t newestStoredMessageId() override { return store_ ? ImServices::newestStoredMessageId() : 0; }
  // Only recorded, not passed on to the default services, so tests can compare the exact ranges.
  void markSynced(const SyscInfo& range) override {
    std::lock_guard lock(mutex);
    synced.push_back(range);
  }
  uint32_t storedPushTime() override { return store_ ? ImServices::storedPushTime() : 0; }
  void storePushTime(uint32_t time) override {
    if (store_) ImServices::storePushTime(time);
  }
  void setRecentLoadBound(uint32_t) override {}
  std::string mergeSessions(const syn::PushRsp& answer, bool full) override {
    events.add(std::string("sessions ") + (full ? "full " : "incremental ") + std::to_string(answer.session_list_size()));
    return "{\"sessions\":" + std::to_string(answer.session_list_size()) + "}";
  }
  void setGroupList(const GroupRecordMap& groups) override {
    events.add("groups " + std::to_string(groups.size()));
  }
  bool loadGroupList() override {
    events.add("groups over http");
    return true;
  }
  bool loadGroupInfo(const std::string& key, GroupRecord& out) override {
    out.session = TSessionType(key);
    return true;
  }
  bool onAck(uint64_t clientId, uint64_t msgId, uint32_t) override {
    std::lock_guard lock(mutex);
    acks[clientId] = msgId;
    // Added after the map entry, so a test that has seen "ack" finds the entry in acks.
    events.add("ack");
    return true;
  }

  int oaVersion = 12;
  // Atomic because a test switches it while the module is running; oaVersion is plain and is set
  // before the module starts.
  std::atomic<bool> storeFails{false};  // the database refuses every message
  Recorder events;
  // Guards synced and acks. Tests take it too when they read them; the recorder has its own lock.
  std::mutex mutex;
  std::vector<SyscInfo> synced;
  std::map<uint64_t, uint64_t> acks;

 private:
  uint32_t uid_;
  std::string session_;
  uint16_t port_;
  bool store_;
};

class Observer : public IMarsCallback {
 public:
  void onReLogin() override { events.add("relogin"); }
  void reConUpdRecent(const std::string& json) override { events.add("recent " + json); }
  void onImLoginSucceed() override { events.add("login succeed"); }
  void onNetworkChange(bool online) override { events.add(online ? "online" : "offline"); }
  Recorder events;
};

// The caller owns the result; SetUp puts it straight into a unique_ptr.
inline module::CryptMoudle_Impl* newCrypto() {
  const crypto::DeploymentKeys& keys = crypto::deploymentKeys();
  return new module::CryptMoudle_Impl(keys.gcmIv, keys.gcmAad);
}

// One message server for the test, one signed-in user (kUser) and its module.
class ImFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::OaSim& oa = testsupport::OaSim::get();
    oa.reset();
    Json::Value extra;
    extra["extra_sessions"][kPeerSession] = kPeer;
    oa.configure(extra);
    // The OA sessions are configured first because this server checks logins against them. The
    // group argument becomes "11:project:1001,1002", the group that the tests address as
    // 11_imgroup.
    sim = std::make_unique<testsupport::SimServer>(
        0, std::vector<std::string>{"--protocol", "--oa", oa.url(""), "--group",
                                    "11:project:" + std::to_string(kUser) + "," + std::to_string(kPeer)});
    // A database of its own for every set-up, also within one test.
    static int setUps = 0;
    ASSERT_TRUE(db::openDatabase(UserDataPaths::getRootDir() + "im-test-" + std::to_string(++setUps) + "/data.db"));
    sessionId = "sess-8f3a9c1d";  // the session the OA simulator issues
    services = std::make_unique<TestServices>(kUser, sessionId, sim->port());
    crypto.reset(newCrypto());
    // The observer outlives a second SetUp within one test, so logins of the earlier round must
    // not count for the new one.
    observer.events.clear();
  }

  void TearDown() override {
    // The module goes first, while the server and all it refers to still exist. Tests that call
    // TearDown themselves run it twice, which is harmless as the pointers are then empty or newly
    // filled.
    im.reset();
    sim.reset();
  }

  void makeModule(ImOptions options = {}) {
    options.crypto = crypto.get();
    options.watchAddressChanges = false;
    // A tick of exactly 1000 ms counts as not chosen and becomes an hour, which keeps the watchdog
    // out of the test; other values are kept.
    if (options.watchdogTick == std::chrono::milliseconds(1000)) options.watchdogTick = std::chrono::hours(1);
    im = makeImModule(*services, options);
    // Set before the module is started, so that no early event is missed.
    im->setCallback(&observer);
  }

  void startAndLogin() {
    makeModule();
    im->start();
    // A failure here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(observer.events.waitCount("login succeed", 1));
  }

  // Frames the simulator received, by command, in order.
  std::vector<uint32_t> commandsReceived() {
    // Command 1793 is left out so that a test can compare the start of the list exactly, such as
    // 2000, 2002, 2205, 2108.
    std::vector<uint32_t> out;
    for (const auto& f : sim->frames())
      if (f.cmd != 1793) out.push_back(f.cmd);
    return out;
  }

  std::unique_ptr<testsupport::SimServer> sim;
  std::unique_ptr<TestServices> services;
  std::unique_ptr<module::CryptMoudle_Impl> crypto;
  Observer observer;
  // Declared after the server, services, crypto and observer, and therefore destroyed before them
  // even without TearDown.
  std::unique_ptr<module::IImModule> im;
  std::string sessionId;
};

}  // namespace imtest
