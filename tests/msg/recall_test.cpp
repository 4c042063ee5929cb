/*
 * Runs quoted-message downloads and recalls against a simulated server, checking both the requests
 * sent and what ends up in the database. MessageVector collects the quotes that are missing and
 * fetches them, while RecallMessageMgr fetches recalls, deletes the messages they name and
 * remembers their ids. The server's replies must be configured before the call that triggers a
 * request.
 */
#include <gtest/gtest.h>

#include "db/recall_table.h"
#include "db/syspara_table.h"
#include "http/http_client.h"
#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "msg/recall.h"
#include "msg_fixture.h"
#include "support/oa_session.h"

namespace {

using testsupport::OaSim;

// A quoted id of 0 means the message quotes nothing.
MessageEntity quoting(std::uint64_t id, TSessionType session, std::uint64_t quoted) {
  MessageEntity m;
  m.msgId = id;
  m.talkerId = 7;
  m.session = session;
  m.time = 1700000000;
  m.refMsgId = quoted;
  m.body = makeTextBody(u"re");
  return m;
}

Json::Value serverMessage(std::uint64_t id, const std::string& session) {
  Json::Value m;
  m["id"] = std::to_string(id);
  m["talker_id"] = 8;
  m["time"] = 1700000001;
  m["session"] = session;
  m["type"] = 1;
  m["text"] = "quoted";
  return m;
}

// The requests the simulator saw on one path.
class References : public testsupport::OaSimFixture<msgtest::MessageModelTest> {
 protected:
  void SetUp() override {
    // Opens the database before the session and sign-in; user 100 is the uid expected in the
    // recall requests.
    MessageModelTest::SetUp();
    session.use("S");
    signIn(100);
  }
  static bool stored(std::uint64_t id) {
    MessageEntity m;
    return TDbMessage().sqlGetMessageById(m, id);
  }
};

TEST_F(References, MissingQuotesAreFetchedAndWhatDidNotComeBackIsNoRecall) {
  Json::Value config;
  config["messages"].append(serverMessage(3, "8_p2p"));
  config["messages"].append(serverMessage(9, "5_imgroup"));
  OaSim::get().configure(config);

  MessageVector synced;
  synced.addMessage(quoting(50, {1, 8}, 5));
  synced.addMessage(quoting(51, {1, 8}, 3));
  synced.addMessage(quoting(52, {2, 5}, 9));
  synced.addMessage(quoting(53, {1, 8}, 0));
  synced.downReferences();

  const auto sent = OaSim::get().requestsTo("/quorvel/interface/interface.php?ACTION=get_msg_by_id");
  ASSERT_EQ(sent.size(), 1u);
  // One request carries all kinds, each in its own field. Ids are sorted, so 3 precedes 5 although
  // 5 was added first, and a kind without quotes sends an empty field.
  EXPECT_EQ(sent[0]["fields"]["p2p"].asString(), "3,5");
  EXPECT_EQ(sent[0]["fields"]["imgroup"].asString(), "9");
  EXPECT_EQ(sent[0]["fields"]["lsgroup"].asString(), "");
  EXPECT_EQ(sent[0]["fields"]["dpgroup"].asString(), "");
  EXPECT_TRUE(stored(3));
  EXPECT_TRUE(stored(9));
  // The server returned 3 and 9 but not 5. A missing reply only makes the quote unavailable; it
  // must not be recorded as a recall.
  EXPECT_FALSE(RecallMessageMgr::getInstance().isRecalled(5));
  std::set<std::uint64_t> recalls;
  db::TDbRecall().sqlGetAllRecall(recalls);
  EXPECT_EQ(recalls.count(5), 0u);

  // 5 is not asked for again this run; nothing quoted, nothing sent.
  OaSim::get().reset();
  synced.downReferences();
  MessageVector plain;
  plain.addMessage(quoting(60, {1, 8}, 0));
  plain.downReferences();
  EXPECT_EQ(OaSim::get().requestsTo("/quorvel/interface/interface.php").size(), 0u);
}

TEST_F(References, RefusedReplyChangesNothing) {
  Json::Value config;
  config["msg_by_id_reply"]["status"] = 0;
  config["msg_by_id_reply"]["msg"] = "no";
  OaSim::get().configure(config);
  DownReferenceMessage refs;
  refs.addReference(77, {1, 8});
  MessageVector out;
  // One message is already in the list, so a size of 1 afterwards means the refused reply added
  // nothing.
  out.addMessage(quoting(1, {1, 8}, 0));
  refs.downFromWeb(out);
  EXPECT_EQ(out.size(), 1u);
  // A refusal says nothing about the message itself, so 77 must not be written off as the
  // unreturned 5 was.
  EXPECT_FALSE(isReferenceUnavailable(77));
}

TEST_F(References, RecallFetchAppliesThenStoresTheTimestamp) {
  ASSERT_TRUE(TDbMessage().sqlBatchInsertMessage({quoting(40, {1, 8}, 0), quoting(41, {2, 5}, 0), quoting(42, {1, 8}, 0)},
                                                 nullptr));
  Json::Value config;
  Json::Value r1, r2;
  r1["msgId"] = 40, r1["time"] = 1000;
  r2["msgId"] = 41, r2["time"] = 1500;
  config["recalls"].append(r1);
  config["recalls"].append(r2);
  OaSim::get().configure(config);

  RecallMessageMgr::getInstance().downFromWeb();
  // The second fetch starts from the newest time of the first: 1500, out of 1000 and 1500. The
  // first had nothing stored and asked from 0.
  RecallMessageMgr::getInstance().downFromWeb();
  const auto sent = OaSim::get().requestsTo("/quorvel/im/message.php");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"].asString(), "/quorvel/im/message.php?action=get_recall_message&uid=100&timestamp=0");
  EXPECT_EQ(sent[1]["path"].asString(), "/quorvel/im/message.php?action=get_recall_message&uid=100&timestamp=1500");
  EXPECT_EQ(db::TDbSysPara().sqlGetSysStringValue("last_recall_sysc_time"), "1500");
  EXPECT_FALSE(stored(40));
  EXPECT_FALSE(stored(41));
  // 42 was not named by the server, so it stays, though it shares a session with the recalled 40.
  EXPECT_TRUE(stored(42));
  EXPECT_TRUE(RecallMessageMgr::getInstance().isRecalled(41));
  std::set<std::uint64_t> recalls;
  db::TDbRecall().sqlGetAllRecall(recalls);
  EXPECT_EQ(recalls, (std::set<std::uint64_t>{40, 41}));

  // A recalled message never enters a list again.
  MessageVector later;
  later.addMessage(quoting(41, {2, 5}, 0));
  EXPECT_TRUE(later.empty());
}

}  // namespace
