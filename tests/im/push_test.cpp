// The push dispatcher: one row per pushed command id, with a valid, an empty
// and an undecipherable body; and the acknowledgement of one-to-one messages.
#include <set>

#include "im/im_fixture.h"
#include "proto/schemas.h"

using namespace imtest;

namespace {

// Writes each callback down as a line of text, so that a test can compare what the owner heard
// with a list of strings. Message ids and batch sizes have recorders of their own, which keeps the
// "msg" lines independent of both.
class PushOwner : public ImPushCallback {
 public:
  void offlineNotify() override { events.add("offline"); }
  void shakeNotify(uint32_t fromId) override { events.add("shake " + std::to_string(fromId)); }
  // An empty attribute and an empty user key leave "avatar" with two blanks after it, as the row
  // for an empty body expects.
  void avatarNotify(const std::string& attr, const TSessionType& user) override {
    events.add("avatar " + attr + " " + user.toKey());
  }
  void clientNotify(const std::string& attr, const TSessionType& user) override {
    events.add("client " + attr + " " + user.toKey());
  }
  // Each entry is written as user/status/client; an empty list leaves the bare word "status".
  void statusNotify(const std::vector<UserOnlineStatus>& list) override {
    std::string e = "status";
    for (const auto& s : list)
      e += " " + std::to_string(s.userId) + "/" + std::to_string(s.status) + "/" + std::to_string(s.client);
    events.add(e);
  }
  void closeAlertNotify(uint32_t smsId, uint32_t userId) override {
    events.add("closealert " + std::to_string(smsId) + " " + std::to_string(userId));
  }
  void smsNotify() override { events.add("sms"); }
  void msgNotify(std::vector<MessageEntity>& messages, const StoredReport& stored) override {
    // One flag for each message, in the order of the batch: ids 77 and 78 with notStored = {78}
    // give {true, false}. The report is made before anything is recorded, so a test that sees a
    // "msg" line knows that it was made.
    std::vector<bool> inDatabase;
    for (const MessageEntity& m : messages) inDatabase.push_back(!notStored.contains(m.msgId));
    stored(inDatabase);
    batches.add(std::to_string(messages.size()));
    for (const MessageEntity& m : messages) {
      events.add("msg " + m.getSessionKey() + " " + std::to_string(m.talkerId));
      ids.add(std::to_string(m.msgId));
    }
  }
  void autoReplyNotify(MessageEntity& m) override { events.add("autoreply " + m.getSessionKey()); }
  void fileRecvNotify(const TSessionType& s, uint32_t recvId, uint64_t msgId) override {
    events.add("filerecv " + s.toKey() + " " + std::to_string(recvId) + " " + std::to_string(msgId));
  }
  void msgDelNotify(const TSessionType& s, const std::vector<uint64_t>& ids) override {
    // Only the number of deleted ids is recorded, not the ids.
    events.add("del " + s.toKey() + " " + std::to_string(ids.size()));
  }
  void recallNotify(const TSessionType& s, uint32_t talkerId, uint64_t msgId) override {
    events.add("recall " + s.toKey() + " " + std::to_string(talkerId) + " " + std::to_string(msgId));
  }
  void msgReadNotify(const TSessionType& s, uint32_t readerId, uint64_t maxId) override {
    events.add("read " + s.toKey() + " " + std::to_string(readerId) + " " + std::to_string(maxId));
  }
  void groupDelNotify(const TSessionType& s) override { events.add("groupdel " + s.toKey()); }
  void groupInfoNotify(GroupRecord& g) override { events.add("groupinfo " + g.key()); }
  void forbidNotify(const TSessionType& s, uint32_t userId, uint32_t endTime) override {
    events.add("forbid " + s.toKey() + " " + std::to_string(userId) + " " + std::to_string(endTime));
  }
  void liftBanNotify(const TSessionType& s, uint32_t userId) override {
    events.add("liftban " + s.toKey() + " " + std::to_string(userId));
  }
  Recorder events;
  Recorder batches;  // the size of each batch handed on
  Recorder ids;      // every message id handed on, in order
  std::set<uint64_t> notStored;  // messages the owner could not store
};

// The simulator's commands take a body as hex text; push-to enciphers it before sending.
std::string hex(const google::protobuf::Message& m) { return testsupport::hexArg(m.SerializeAsString()); }

// Session and talker are set separately, so that a group message can come from a single user, as
// with "11_imgroup" and 1002.
msg::MsgRecv recv(const std::string& session, uint32_t talker, uint64_t id = 77) {
  msg::MsgRecv r;
  r.set_session(session);
  r.mutable_msg()->set_talker_id(talker);
  r.mutable_msg()->set_id(id);
  r.mutable_msg()->set_type(MT_TEXT);
  r.mutable_msg()->set_text("hi");
  return r;
}

}  // namespace

class PushTest : public ImFixture {
 protected:
  // Pushes one frame, then a barrier shake; the kit hands pushes on in order.
  std::vector<std::string> deliver(const std::string& command) {
    // Without this the barrier of an earlier delivery would satisfy the wait below at once.
    owner.events.clear();
    sim->ok(command);
    sim->ok("push-to 1001 2115 " + barrier);
    // Since pushes arrive in order, whatever the command caused has been recorded by now. A
    // dropped push therefore shows as an empty list, with no need to wait for a timeout.
    EXPECT_TRUE(owner.events.waitCount("shake 4242", 1));
    std::vector<std::string> e = owner.events.events();
    // The last event is the barrier's own shake, which is no part of the result.
    e.pop_back();
    return e;
  }

  // Belongs to the fixture so that it outlives the ImPush, which is a local of the test and keeps
  // a pointer to it.
  PushOwner owner;
  // Sender 4242 appears in no row of the tests, so the barrier cannot be taken for a shake under
  // test, which comes from 1002 or 0.
  std::string barrier = [] {
    msg::MsgShake s;
    s.set_from_id(4242);
    return hex(s);
  }();
};

TEST_F(PushTest, EveryCommandIdWithValidEmptyAndUndecipherableBodies) {
  startAndLogin();
  ImPush push(&owner, im.get());
  ASSERT_EQ(ImPush::commandIds().size(), 16u);

  msg::MsgRead read;
  read.set_session("11_imgroup");
  read.set_reader_id(1002);
  read.set_max_msg_id(90);
  msg::MsgRecall recall;
  recall.set_session("1002_p2p");
  recall.set_talker_id(1002);
  recall.set_msg_id(80);
  msg::MsgDel del;
  // This body names its session by type and number; the owner is expected to get the key
  // 11_imgroup built from them.
  del.set_session_type(ST_GROUP);
  del.set_session_id(11);
  del.add_msg_id(1);
  del.add_msg_id(2);
  msg::MsgShake shake;
  shake.set_from_id(1002);
  msg::MsgFileRecv fileRecv;
  fileRecv.set_session("1002_p2p");
  fileRecv.set_recv_id(1002);
  fileRecv.set_msg_id(70);
  group::OptionRsp optDel;
  optDel.set_session("11_imgroup");
  optDel.set_option(OPTION_DEL);
  // Serves both 2211 and 2212: the command id alone decides between "forbid" and "liftban", and
  // only the first reports the time.
  group::Forbid forbid;
  forbid.set_session("11_imgroup");
  forbid.set_user_id(1002);
  forbid.set_time(600);
  sms::CloseAlert close;
  close.set_sms_id(5);
  close.set_user_id(1001);
  sms::UpdateAttr attr;
  attr.set_user_id(1002);
  attr.set_attr("a.png");
  sms::OnlineStatusList status;
  // Status 7 and client 12 are expected to reach the owner as 1 and -1, while the second entry's 2
  // and 8 arrive unchanged.
  auto* s1 = status.add_status_list();
  s1->set_uid(1002);
  s1->set_status(7);
  s1->set_client(12);
  auto* s2 = status.add_status_list();
  s2->set_uid(1003);
  s2->set_status(2);
  s2->set_client(8);

  struct Row {
    uint32_t cmd;
    std::string body;                 // valid body, enciphered by the simulator
    std::vector<std::string> valid;   // what the owner hears for it
    std::vector<std::string> empty;   // ... for an empty body
  };
  // An empty body is not treated like an undecipherable one. Seven of the commands still reach the
  // owner with it, carrying zeros or empty text where they have fields; the nine with {} in the
  // last column are dropped.
  const std::vector<Row> rows = {
      {2100, hex(recv("1002_p2p", 1002)), {"msg 1002_p2p 1002"}, {}},
      {2117, hex(recv("1002_p2p", 1002)), {"autoreply 1002_p2p"}, {}},
      {2104, hex(read), {"read 11_imgroup 1002 90"}, {}},
      {2120, hex(fileRecv), {"filerecv 1002_p2p 1002 70"}, {}},
      {2107, hex(recall), {"recall 1002_p2p 1002 80"}, {}},
      {2115, hex(shake), {"shake 1002"}, {"shake 0"}},  // reported as it came; the main window drops user 0
      {2112, hex(del), {"del 11_imgroup 2"}, {}},
      {2210, hex(optDel), {"groupdel 11_imgroup"}, {}},
      {2211, hex(forbid), {"forbid 11_imgroup 1002 600"}, {}},
      {2212, hex(forbid), {"liftban 11_imgroup 1002"}, {}},
      {797, "-", {"sms"}, {"sms"}},
      {800, "-", {"offline"}, {"offline"}},
      {2300, hex(close), {"closealert 5 1001"}, {"closealert 0 0"}},
      {2305, hex(attr), {"client a.png 1002_p2p"}, {"client  "}},
      {2303, hex(attr), {"avatar a.png 1002_p2p"}, {"avatar  "}},
      {2308, hex(status), {"status 1002/1/-1 1003/2/8"}, {"status"}},
  };
  // A command id added to the dispatcher without a row here makes this fail.
  ASSERT_EQ(rows.size(), ImPush::commandIds().size());
  // Three deliveries for each command. In the last one the barrier must still arrive, which shows
  // that an unreadable push does not hold up those behind it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cmd);
    const std::string cmd = std::to_string(row.cmd);
    EXPECT_EQ(deliver("push-to 1001 " + cmd + " " + row.body), row.valid);
    EXPECT_EQ(deliver("push-to 1001 " + cmd + " -"), row.empty);
    // A present body that is not enciphered with the session key: dropped.
    EXPECT_EQ(deliver("frame " + cmd + " 0 0badc0ffee0badc0ffee0badc0ffee0badc0ffee"), std::vector<std::string>{});
  }
}

TEST_F(PushTest, OneToOneMessagesAreAcknowledgedOnceGroupMessagesNot) {
  startAndLogin();
  // Message 78 could not be stored: the server keeps it unacknowledged and sends it again.
  // Set before the receiving thread starts, which reads it.
  owner.notStored = {78};
  ImPush push(&owner, im.get());
  struct Case {
    std::string session;
    uint64_t id;
    size_t acks;
  };
  // The same id 77 is used with four sessions, so that only the session can make the difference: a
  // one-to-one session with a real user is acknowledged, while a group, user 0 and an unknown
  // suffix are not. The last case changes only the id, to one the owner reports as not stored.
  const Case cases[] = {
      {"1002_p2p", 77, 1}, {"11_imgroup", 77, 0}, {"0_p2p", 77, 0}, {"1002_nothing", 77, 0}, {"1002_p2p", 78, 0}};
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session + " " + std::to_string(c.id));
    deliver("push-to 1001 2100 " + hex(recv(c.session, 1002, c.id)));
    expected += c.acks;
    // The acknowledgement goes once the owner reported the message stored.
    sim->ok("push-to 1001 2115 " + barrier);
    // The simulator's frames add up over the whole test, so expected is a running total: 1 after
    // the first case and still 1 after the last. The wait covers the delay of an acknowledgement,
    // and the exact comparison then rejects an extra one.
    if (expected) sim->ok("wait-frames 2103 " + std::to_string(expected) + " 10000");
    EXPECT_EQ(sim->frames(2103).size(), expected);
  }
  // The same message as in the first case, which was acknowledged when it came as 2100.
  deliver("push-to 1001 2117 " + hex(recv("1002_p2p", 1002)));
  EXPECT_EQ(sim->frames(2103).size(), expected);  // automatic replies are never acknowledged
}

// A burst reaches the owner in order, in batches no larger than the bound,
// before any push the server sent after it; each one-to-one message of it is
// acknowledged once.
TEST_F(PushTest, ABurstReachesTheOwnerInOrderInBatchesBeforeWhatCameAfterIt) {
  startAndLogin();
  ImPush push(&owner, im.get());
  constexpr size_t kCount = 1200;
  const std::string answer = sim->ok("burst 1002 1001_p2p " + std::to_string(kCount));
  // The first message id follows a prefix of three characters. The others count up from it, so a
  // first id of 500 would mean 500 to 1699.
  const uint64_t first = std::stoull(answer.substr(3));
  sim->ok("wait-burst 60000");
  // Sent only after the whole burst, so it has to be the last event the owner records.
  sim->ok("push-to 1001 2115 " + barrier);
  ASSERT_TRUE(owner.events.waitCount("shake 4242", 1, 120));

  const std::vector<std::string> events = owner.events.events();
  // One line for each message and one for the barrier: 1201.
  ASSERT_EQ(events.size(), kCount + 1);
  EXPECT_EQ(events.back(), "shake 4242");
  const std::vector<std::string> ids = owner.ids.events();
  ASSERT_EQ(ids.size(), kCount);
  for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(ids[i], std::to_string(first + i)) << i;
  // The batch sizes were recorded as text. The bound alone would also hold if each message came by
  // itself, hence the second check that some batch held more than one.
  size_t largest = 0;
  for (const std::string& n : owner.batches.events()) largest = std::max<size_t>(largest, std::stoul(n));
  EXPECT_LE(largest, ImPush::kBatchMessages);
  EXPECT_GT(largest, 1u) << "messages that came together were handed on together";

  sim->ok("wait-frames 2103 " + std::to_string(kCount) + " 60000");
  // The number of frames alone would not reveal one message acknowledged twice and another left
  // out, so the bodies must differ as well.
  std::set<std::string> acked;
  for (const auto& f : sim->frames(2103)) acked.insert(f.bodyHex);
  EXPECT_EQ(sim->frames(2103).size(), kCount);
  EXPECT_EQ(acked.size(), kCount) << "each message acknowledged once";
}

TEST_F(PushTest, GroupAddedOrChangedAsksForTheGroup) {
  for (int version : {12, 13}) {
    SCOPED_TRACE(version);
    // Each version gets a new simulator, so that the count of 2207 frames starts at zero, and new
    // services, whose version is set before the module starts.
    TearDown();
    SetUp();
    services->oaVersion = version;
    startAndLogin();
    // Ends with each round, before the next TearDown destroys the module it points to.
    ImPush push(&owner, im.get());
    group::OptionRsp upd;
    upd.set_session("11_imgroup");
    upd.set_option(OPTION_UPD);
    // The owner is shared by both rounds; without this the event of version 12 would satisfy the
    // wait for version 13.
    owner.events.clear();
    sim->ok("push-to 1001 2210 " + hex(upd));
    EXPECT_TRUE(owner.events.waitCount("groupinfo 11_imgroup", 1));
    // Version 12 asks for the group over the link with one 2207 frame. Version 13 must report the
    // group without sending that frame.
    EXPECT_EQ(sim->frames(2207).size(), version < 13 ? 1u : 0u);
  }
}
