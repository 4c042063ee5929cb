// The connect sequence end to end: key exchange, login, group list, push
// synchronisation, against the simulated message server.
#include <algorithm>

#include "db/context_table.h"
#include "im/im_fixture.h"
#include "msg/message_table.h"
#include "sessions/session_module.h"

using namespace imtest;

namespace {

size_t indexOf(const std::vector<uint32_t>& cmds, uint32_t cmd) {
  return static_cast<size_t>(std::find(cmds.begin(), cmds.end(), cmd) - cmds.begin());
}

bool needsAuth(uint32_t cmd) { return cmd != 2000 && cmd != 2002 && cmd != 2005; }

}  // namespace

class ConnectTest : public ImFixture {};

TEST_F(ConnectTest, KeyExchangeLoginGroupListPushSyncInOrder) {
  startAndLogin();
  const std::vector<uint32_t> cmds = commandsReceived();
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(cmds.begin(), cmds.begin() + 4), (std::vector<uint32_t>{2000, 2002, 2205, 2108}));
  // Nothing that needs the login went out before the login was answered.
  const auto frames = sim->frames();
  for (const auto& f : frames) EXPECT_FALSE(needsAuth(f.cmd) && f.cmd != 1793 && f.time < frames[1].time) << f.cmd;
  EXPECT_TRUE(services->events.waitCount("groups 1", 1));
  EXPECT_TRUE(services->events.waitCount("sessions full 0", 1));
  EXPECT_TRUE(observer.events.waitCount("online", 1));
  EXPECT_TRUE(im->isOnline());
  // The answer's time is kept for the next synchronisation.
  EXPECT_NE(db::TDbContext().sqlGetContextByName("synpushtime"), "");
}

TEST_F(ConnectTest, OaThirteenLoadsTheGroupListOverHttpThenSyncs) {
  services->oaVersion = 13;
  startAndLogin();
  const std::vector<uint32_t> cmds = commandsReceived();
  EXPECT_EQ(indexOf(cmds, 2205), cmds.size());  // not over the long link
  EXPECT_LT(indexOf(cmds, 2002), indexOf(cmds, 2108));
  EXPECT_EQ(services->events.count("groups over http"), 1u);
}

TEST_F(ConnectTest, ClusterModeAsksTheLoginServerFirst) {
  makeModule();
  TJson config;
  ASSERT_TRUE(config.parse(R"({"is_cluster": 1})"));
  im->init(config);
  im->start();
  ASSERT_TRUE(observer.events.waitCount("login succeed", 1));
  const std::vector<uint32_t> cmds = commandsReceived();
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(cmds.begin(), cmds.begin() + 3), (std::vector<uint32_t>{2005, 2000, 2002}));
}

TEST_F(ConnectTest, ClusterLoginServerWithoutAnAddressIsRetried) {
  // ip "" or port 0 names no message server: a failure, retried on a new link.
  sim->ok("loginaddr 0 - 0");
  makeModule();
  TJson config;
  ASSERT_TRUE(config.parse(R"({"is_cluster": true})"));
  im->init(config);
  im->start();
  ASSERT_TRUE(observer.events.waitCount("offline", 1));
  sim->ok("loginaddr default");
  sim->ok("wait-connections 2 20000");
  ASSERT_TRUE(observer.events.waitCount("login succeed", 1));
  EXPECT_GE(sim->frames(2005).size(), 2u);
}

TEST_F(ConnectTest, RefusedLoginReportsReloginAndOffline) {
  sim->ok("refuse-login on");
  makeModule();
  im->start();
  ASSERT_TRUE(observer.events.waitCount("offline", 1));
  EXPECT_EQ(observer.events.count("relogin"), 1u);
  EXPECT_FALSE(im->isOnline());
  EXPECT_TRUE(sim->frames(2108).empty());
}

TEST_F(ConnectTest, UnreadableLoginAnswerReconnectsInsteadOfRefusing) {
  sim->ok("answer 2002 0badc0ffee cipher=no");
  makeModule();
  im->start();
  sim->ok("wait-connections 2 20000");
  sim->ok("wait-frames 2000 2 20000");
  EXPECT_EQ(observer.events.count("relogin"), 0u);
  EXPECT_EQ(observer.events.count("offline"), 0u);
}

TEST_F(ConnectTest, GroupListAnswers) {
  struct Case {
    const char* answer;
    const char* groupsEvent;  // nullptr: the list is left as it was
  };
  const Case cases[] = {
      {"answer 2205 empty", "groups 0"},             // an empty answer is an empty list
      {"answer 2205 0badc0ffee cipher=no", nullptr},  // undecipherable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TearDown();
    SetUp();
    sim->ok(c.answer);
    startAndLogin();  // the push synchronisation follows either way
    if (c.groupsEvent)
      EXPECT_EQ(services->events.count(c.groupsEvent), 1u);
    else {
      const std::vector<std::string> events = services->events.events();
      EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                               [](const std::string& e) { return e.rfind("groups", 0) == 0; }));
    }
  }
}

TEST_F(ConnectTest, AfterAForcedDropTheNextSyncIsIncremental) {
  startAndLogin();
  sim->ok("send 1002 1001_p2p hello");  // arrives as a push and into the mailbox
  sim->ok("drop");
  ASSERT_TRUE(observer.events.waitCount("login succeed", 2));
  EXPECT_EQ(sim->frames(2108).size(), 1u);
  EXPECT_EQ(sim->frames(2118).size(), 1u);
  // Only the incremental synchronisation reports recent sessions.
  EXPECT_TRUE(observer.events.waitFor([](const std::vector<std::string>& e) {
    return std::any_of(e.begin(), e.end(), [](const std::string& s) { return s.rfind("recent ", 0) == 0; });
  }));
}

TEST_F(ConnectTest, PushSyncStoresMessagesAndMarksTheirRangeInEitherOrder) {
  for (const char* order : {"oldest-first", "newest-first"}) {
    SCOPED_TRACE(order);
    TearDown();
    SetUp();
    sim->ok(std::string("order ") + order);
    sim->ok("mail 1001 1002_p2p 5");
    startAndLogin();
    std::vector<MessageEntity> stored;
    ASSERT_TRUE(TDbMessage().sqlGetMessageBySession(stored, TSessionType(1, kPeer), 0, 0, true));
    ASSERT_EQ(stored.size(), 5u);
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const auto& m : stored) {
      lo = std::min(lo, m.msgId);
      hi = std::max(hi, m.msgId);
    }
    std::lock_guard lock(services->mutex);
    ASSERT_EQ(services->synced.size(), 1u);
    EXPECT_EQ(services->synced[0].lower, lo);
    EXPECT_EQ(services->synced[0].upper, hi);
    EXPECT_GE(maxMessageId().load(), hi);
  }
}

TEST_F(ConnectTest, KnownMessagesStillUpdateSessionsAndPushTime) {
  startAndLogin();
  sim->ok("mail 1001 1002_p2p 3");
  sim->ok("drop");
  ASSERT_TRUE(observer.events.waitCount("login succeed", 2));
  // The same messages again: nothing newer than the highest id seen, yet the
  // answer's sessions, push time and login report still apply.
  db::TDbContext().sqlInsertContext("synpushtime", "0");
  sim->ok("drop");
  ASSERT_TRUE(observer.events.waitCount("login succeed", 3));
  EXPECT_EQ(services->events.count("sessions incremental 1"), 2u);
  EXPECT_NE(db::TDbContext().sqlGetContextByName("synpushtime"), "0");
}

// A batch the database refused is asked for again: its range stays unmarked
// and the push time where it was, while sessions and the sign-in go on.
TEST_F(ConnectTest, AFailedStoreAdvancesNeitherRangeNorPushTime) {
  sim->ok("mail 1001 1002_p2p 3");
  services->storeFails = true;
  db::TDbContext().sqlInsertContext("synpushtime", "0");
  startAndLogin();
  EXPECT_EQ(services->events.count("sessions full 1"), 1u);
  EXPECT_EQ(db::TDbContext().sqlGetContextByName("synpushtime"), "0");
  {
    std::lock_guard lock(services->mutex);
    EXPECT_TRUE(services->synced.empty());
  }
  services->storeFails = false;
  sim->ok("drop");
  ASSERT_TRUE(observer.events.waitCount("login succeed", 2));
  std::vector<MessageEntity> stored;
  ASSERT_TRUE(TDbMessage().sqlGetMessageBySession(stored, TSessionType(1, kPeer), 0, 0, true));
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_NE(db::TDbContext().sqlGetContextByName("synpushtime"), "0");
}

namespace {
// Only who signs in and where: the rest is the default services.
class IdentityOnly : public ImServices {
 public:
  explicit IdentityOnly(uint16_t port) : port_(port) {}
  uint32_t userId() override { return kUser; }
  std::string webSessionId() override { return "sess-8f3a9c1d"; }
  std::string displayName() override { return "tester"; }
  int oaMajorVersion() override { return 12; }
  std::string imHost() override { return "127.0.0.1"; }
  uint16_t imPort() override { return port_; }

 private:
  uint16_t port_;
};
}  // namespace

TEST_F(ConnectTest, DefaultServicesFillTheGroupListAndRecentSessions) {
  sim->ok("mail 1001 1002_p2p 2");
  IdentityOnly identity(sim->port());
  ImOptions options;
  options.crypto = crypto.get();
  options.watchAddressChanges = false;
  options.watchdogTick = std::chrono::hours(1);
  im = makeImModule(identity, options);
  im->setCallback(&observer);
  im->start();
  ASSERT_TRUE(observer.events.waitCount("login succeed", 1));
  GroupRecord group;
  ASSERT_TRUE(module::getGroupListModule()->getGroup("11_imgroup", group));
  EXPECT_EQ(group.members, (std::set<uint32_t>{kUser, kPeer}));
  EXPECT_NE(module::getSessionModule()->toJson().toStyledString().find("1002_p2p"), std::string::npos);
  im.reset();  // before the services it uses
}
