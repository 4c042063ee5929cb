// Sending and acknowledgements, history requests for pages, send-only
// requests, and the connection watchdog.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "im/im_fixture.h"
#include "im/im_module_impl.h"
#include "im/network_service.h"
#include "im/quiet_push_owner.h"
#include "im/tasks.h"
#include "msg/message_parser.h"

using namespace imtest;

namespace {

MessageEntity textMessage(const TSessionType& session, const std::string& text) {
  MessageEntity m;
  m.session = session;
  m.setBody(makeTextBody(std::u16string(text.begin(), text.end())));
  return m;
}

// The peer's side: counts the messages that reach it.
class CountingOwner : public QuietPushOwner {
 public:
  void msgNotify(std::vector<MessageEntity>& messages, const StoredReport& stored) override {
    stored(std::vector<bool>(messages.size(), true));
    for (size_t i = 0; i < messages.size(); ++i) events.add("msg");
  }
  void msgReadNotify(const TSessionType&, uint32_t, uint64_t) override { events.add("read"); }
  Recorder events;
};

}  // namespace

class SendTest : public ImFixture {};

TEST_F(SendTest, ThousandMessagesAcknowledgedAndDeliveredOnceEach) {
  startAndLogin();
  // The peer signs in with its own session and keys.
  TestServices peerServices(kPeer, kPeerSession, sim->port(), /*store=*/false);
  std::unique_ptr<module::CryptMoudle_Impl> peerCrypto(newCrypto());
  ImOptions options;
  options.crypto = peerCrypto.get();
  options.watchAddressChanges = false;
  options.watchdogTick = std::chrono::hours(1);
  auto peer = makeImModule(peerServices, options);
  Observer peerObserver;
  peer->setCallback(&peerObserver);
  CountingOwner peerOwner;
  ImPush peerPush(&peerOwner, peer.get());
  peer->start();
  ASSERT_TRUE(peerObserver.events.waitCount("login succeed", 1));

  constexpr uint64_t kCount = 1000;
  const TSessionType toPeer(kSessionP2p, kPeer);
  for (uint64_t i = 1; i <= kCount; ++i) im->sendMsg(9000000 + i, textMessage(toPeer, "m" + std::to_string(i)));
  ASSERT_TRUE(services->events.waitCount("ack", kCount, 60));
  {
    std::lock_guard lock(services->mutex);
    ASSERT_EQ(services->acks.size(), kCount);
    std::set<uint64_t> ids;
    for (const auto& [clientId, msgId] : services->acks) {
      EXPECT_GT(clientId, 9000000u);
      EXPECT_LE(clientId, 9000000u + kCount);
      ids.insert(msgId);
    }
    EXPECT_EQ(ids.size(), kCount);  // every message got an id of its own
  }
  ASSERT_TRUE(peerOwner.events.waitCount("msg", kCount, 60));
  sim->ok("wait-frames 2103 " + std::to_string(kCount) + " 30000");
  // One acknowledgement per message, and the sends carried the peer's session.
  EXPECT_EQ(sim->frames(2103).size(), kCount);
  EXPECT_EQ(sim->frames(2100).size(), kCount);

  // A send-only request reaches the peer as its push.
  im->sendMsgRead(toPeer.toKey(), 1);
  EXPECT_TRUE(peerOwner.events.waitCount("read", 1));
}

TEST_F(SendTest, SameClientIdIsOneMessage) {
  startAndLogin();
  const TSessionType toPeer(kSessionP2p, kPeer);
  im->sendMsg(42, textMessage(toPeer, "once"));
  im->sendMsg(42, textMessage(toPeer, "once"));
  ASSERT_TRUE(services->events.waitCount("ack", 2));
  sim->ok("wait-frames 2100 2 10000");
  std::string status;
  sim->command("history-size 1002 1001_p2p", &status);
  EXPECT_EQ(status, "ok 1");
}

TEST_F(SendTest, EveryHistoryRequestCompletesExactlyOnce) {
  struct Case {
    const char* name;
    const char* answer;  // how the simulator answers 2109 ("" = the protocol)
    bool clear;          // the tasks are cleared before any answer
  };
  const Case cases[] = {
      {"answered", "", false},
      {"undecipherable", "answer 2109 0badc0ffee cipher=no", false},
      {"invalid session", "answer 2109 empty", false},
      {"timed out", "answer 2109 none", false},
      {"cleared", "answer 2109 none", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ImOptions options;
    options.kitTimings.taskAnswerTimeout = std::chrono::milliseconds(300);
    options.kitTimings.taskRetries = 0;
    makeModule(options);
    im->start();
    ASSERT_TRUE(observer.events.waitCount("login succeed", 1));
    sim->ok("mail 1001 1002_p2p 150");
    if (*c.answer) sim->ok(c.answer);
    Recorder done;
    const size_t before = PendingSyncMap::instance().size();
    PendingSyncMap::instance().request("1002_p2p", 0, 100, [&](uint32_t) { done.add("done"); }, im.get());
    if (c.clear) {
      sim->ok("wait-frames 2109 1 10000");
      im->setForeground(true);
    }
    ASSERT_TRUE(done.waitCount("done", 1));
    sim->ok("push-to 1001 2115 -");  // let anything late arrive
    EXPECT_EQ(done.count("done"), 1u);
    EXPECT_EQ(PendingSyncMap::instance().size(), before);
    if (std::string(c.name) == "answered") {
      std::lock_guard lock(services->mutex);
      ASSERT_FALSE(services->synced.empty());
      // A full page of 100 bounds the stretch below; the session's first
      // push synchronisation marked its own range before.
      EXPECT_NE(services->synced.back().lower, 0u);
    }
  }
}

TEST_F(SendTest, AHistoryPageMarksTheMessageItStartedBelow) {
  // A gap fill asks for what lies below the newest unsynchronised message;
  // once answered, that message counts as synchronised too, else every later
  // fill would start from it again.
  sim->ok("mail 1001 1002_p2p 150");
  startAndLogin();
  std::vector<MessageEntity> stored;
  ASSERT_TRUE(TDbMessage().sqlGetMessageBySession(stored, TSessionType(1, kPeer), 0, 0, true));
  ASSERT_EQ(stored.size(), 150u);
  std::vector<uint64_t> ids;
  for (const auto& m : stored) ids.push_back(m.msgId);
  std::sort(ids.begin(), ids.end());
  struct Case {
    const char* name;
    size_t below;    // index of the message the request starts below
    uint64_t lower;  // expected: the page's lowest id when the page is full, else 0
  };
  const Case cases[] = {{"a full page", 120, ids[20]}, {"the session's start", 50, 0}, {"nothing below", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder done;
    PendingSyncMap::instance().request("1002_p2p", ids[c.below], 100, [&](uint32_t) { done.add("done"); }, im.get());
    ASSERT_TRUE(done.waitCount("done", 1));
    std::lock_guard lock(services->mutex);
    ASSERT_FALSE(services->synced.empty());
    EXPECT_EQ(services->synced.back().lower, c.lower);
    EXPECT_EQ(services->synced.back().upper, ids[c.below]);
  }
}

TEST_F(SendTest, EncodingFailureSendsNothing) {
  // A module whose link never got a session key: needs-auth work is held and
  // plain work goes; a task that cannot be enciphered fails without a body.
  sim->ok("answer 2000 none");  // no key exchange answer: no session key
  makeModule();
  im->start();
  sim->ok("wait-frames 2000 1 10000");
  auto& impl = dynamic_cast<ImModule_Impl&>(*im);
  impl.service().setAuthed(true);
  const uint32_t id = im->sendShake(kPeer);
  EXPECT_GT(id, 0u);
  // The task ends (encode failed) and leaves the map; nothing reached the wire.
  for (int i = 0; i < 200 && impl.service().taskCount() > 1; ++i) sim->ok("connections");
  sim->ok("push-to 1001 2115 -");
  EXPECT_TRUE(sim->frames(2115).empty());
}

TEST_F(SendTest, WatchdogReconnectsASilentLinkOnly) {
  startAndLogin();
  auto& impl = dynamic_cast<ImModule_Impl&>(*im);
  // A heartbeat in the window: nothing happens.
  impl.onHeartbeat();
  impl.check30();
  impl.check10();
  impl.onHeartbeat();   // the next window has had its heartbeat too,
  impl.OnAddrChange();  // so an address change in it does nothing
  impl.check10();
  std::string status;
  sim->command("connections", &status);
  EXPECT_EQ(status, "ok 1 1");
  // A window without a heartbeat: reconnected at the next 10-tick check.
  impl.check30();  // ends the window that had its heartbeat
  impl.check30();  // ends a silent one
  impl.check10();
  sim->ok("wait-connections 2 10000");
  ASSERT_TRUE(observer.events.waitCount("login succeed", 2));
  // An address change in a silent window schedules the reconnect too.
  impl.check30();  // clears the flag the new login's traffic may have set
  impl.OnAddrChange();
  impl.check10();
  sim->ok("wait-connections 3 10000");
}

TEST_F(SendTest, SilentLinkIsReconnectedWithShortTicks) {
  ImOptions options;
  options.watchdogTick = std::chrono::milliseconds(50);
  makeModule(options);
  im->start();
  ASSERT_TRUE(observer.events.waitCount("login succeed", 1));
  sim->ok("blackhole on");
  sim->ok("wait-connections 2 20000");
  ASSERT_TRUE(observer.events.waitCount("login succeed", 2));
}

// A body is enciphered when it is about to go out, with the key of that link:
// work held for the sign-in takes the key agreed after a reconnect, and a
// sign-in made for an earlier link is not sent under an old key.
TEST(NetworkServiceLinks, BodiesTakeTheKeyOfTheLinkTheyGoOutOn) {
  const auto& keys = crypto::deploymentKeys();
  module::CryptMoudle_Impl client(keys.gcmIv, keys.gcmAad);
  auto agree = [&](module::CryptMoudle_Impl& server) {
    std::string clientPub, serverPub;
    ASSERT_TRUE(client.GetPubkey(clientPub));
    ASSERT_TRUE(server.GetPubkey(serverPub));
    ASSERT_TRUE(client.ComputeKey(serverPub));
    ASSERT_TRUE(server.ComputeKey(clientPub));
  };
  module::CryptMoudle_Impl firstServer(keys.gcmIv, keys.gcmAad), secondServer(keys.gcmIv, keys.gcmAad);
  NetworkService service(client, {}, kit::Timings{});  // no address: the kit sends nothing itself
  service.reportConnectStatus(kit::kLinkConnected);
  agree(firstServer);

  auto login = std::make_unique<LoginCGITask>(nullptr);
  login->request.set_uid(kUser);
  const uint32_t oldLogin = service.StartTask(std::move(login));
  auto shake = std::make_unique<MsgShakeCGITask>();
  shake->request.set_from_id(kUser);
  const uint32_t heldShake = service.StartTask(std::move(shake));
  const uint32_t oldSecret = service.StartTask(std::make_unique<SecretCGITask>(nullptr));

  service.reportConnectStatus(kit::kLinkConnected);  // the link dropped and came back
  agree(secondServer);
  auto newLogin = std::make_unique<LoginCGITask>(nullptr);
  newLogin->request.set_uid(kUser);
  const uint32_t freshLogin = service.StartTask(std::move(newLogin));

  struct Case {
    const char* name;
    uint32_t id;
    bool sent;
    bool underNewKey;
  } cases[] = {
      {"sign-in made for the earlier link", oldLogin, false, false},
      {"work held for the sign-in", heldShake, true, true},
      {"plain key exchange", oldSecret, true, false},
      {"sign-in of this link", freshLogin, true, true},
  };
  for (const Case& c : cases) {
    kit::AutoBuffer body, extend;
    int err = 0;
    EXPECT_EQ(service.encodeRequest(c.id, nullptr, body, extend, err, 2), c.sent) << c.name;
    if (!c.underNewKey) continue;
    std::string plain, stale;
    EXPECT_TRUE(secondServer.Decrypt(std::string(body.view()), plain)) << c.name;
    EXPECT_FALSE(firstServer.Decrypt(std::string(body.view()), stale)) << c.name;
    EXPECT_FALSE(plain.empty()) << c.name;
  }
}

// A closing window clears the observer and frees itself at once: a network
// thread still inside one of its calls must have left it by then.
TEST_F(SendTest, ClearingTheObserverWaitsForACallInProgress) {
  struct ClosingWindow : IMarsCallback {
    std::atomic<bool> entered{false}, cleared{false}, clearedDuringCall{false};
    void onNetworkChange(bool) override {
      entered.store(true);
      entered.notify_all();
      // Long enough for a clear that does not wait to get through.
      for (int i = 0; i < 200000 && !cleared.load(); ++i) std::this_thread::yield();
      clearedDuringCall.store(cleared.load());
    }
    void onReLogin() override {}
    void reConUpdRecent(const std::string&) override {}
    void onImLoginSucceed() override {}
  };
  makeModule();
  auto& impl = dynamic_cast<ImModule_Impl&>(*im);
  ClosingWindow window;
  impl.setCallback(&window);
  std::thread network([&] { impl.OnLoginStatus(true); });
  window.entered.wait(false);
  impl.setCallback(nullptr);
  window.cleared.store(true);
  network.join();
  EXPECT_FALSE(window.clearedDuringCall.load());

  // An observer may clear itself from inside its own call without waiting for itself.
  struct SelfClearing : IMarsCallback {
    ImModule_Impl* im = nullptr;
    bool called = false;
    void onNetworkChange(bool) override {
      im->setCallback(nullptr);
      called = true;
    }
    void onReLogin() override {}
    void reConUpdRecent(const std::string&) override {}
    void onImLoginSucceed() override {}
  } self;
  self.im = &impl;
  impl.setCallback(&self);
  impl.OnLoginStatus(false);
  EXPECT_TRUE(self.called);
  impl.OnLoginStatus(true);  // goes nowhere now
}
