/*
 * Follows one message record through its forms: built from a wire message, from server JSON or by
 * hand, then saved, read back and written as page JSON. The same expected JSON is compared before
 * and after the database, so a field lost in a column shows as a difference. Further tests cover
 * quotes, visibility and flash messages. The second group of tests signs in as user 100 first,
 * because read state, file receipts and mentions depend on who is looking.
 */
#include <gtest/gtest.h>

#include "msg/message_entity.h"
#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg_fixture.h"
#include "util/charset.h"

namespace {

class MessageRecord : public msgtest::MessageModelTest {};

// A file sent by user 7, with its name and size packed in the tag text. The list of waiting users
// mixes a member of the group, 8, with two strangers.
msg::Msg wireFile() {
  msg::Msg wire;
  wire.set_talker_id(7);
  wire.set_id(900001);
  wire.set_time(1700000000);
  wire.set_text("[fm]123|报告.pdf|2048[/fm]");
  wire.set_type(MT_FILE);
  wire.add_file_unrecv_list(3);
  wire.add_file_unrecv_list(300);
  wire.add_file_unrecv_list(8);
  return wire;
}

TEST_F(MessageRecord, WireMessageGivesGoldenPageJsonAndSurvivesTheDatabase) {
  const MessageEntity m(wireFile(), TSessionType(2, 5));
  // Only members of the group can be waiting for the file: 3 and 300 are not.
  EXPECT_EQ(m.fileUnrecvList, (util::IdSet{8}));
  // The message id is written as a string while from and to are numbers. The body's fields sit
  // under "content", where ext and showName have been worked out from the name in the tag.
  const std::string golden =
      R"({"content":{"aid":"123","downloadFail":false,"ext":"pdf","isDownload":false,"name":"报告.pdf",)"
      R"("showName":"报告.pdf","size":2048,"ubbText":"[fm]123|报告.pdf|2048[/fm]","url":""},)"
      R"("fileUnrecvList":[8],"flow":"in","from":7,"id":"900001","playMark":false,"scene":"imgroup",)"
      R"("status":"success","time":1700000000,"to":5,"type":"file"})";
  EXPECT_EQ(util::jsonToString(m.toJson().value), golden);

  // A copy is saved because m is const and save can change the record: it fills the list of
  // waiting users for the user's own files.
  MessageEntity saved = m;
  ASSERT_TRUE(saved.save());
  MessageEntity back;
  ASSERT_TRUE(TDbMessage().sqlGetMessageById(back, 900001));
  EXPECT_EQ(util::jsonToString(back.toJson().value), golden);
}

TEST_F(MessageRecord, ServerJsonForm) {
  // Numbers come both as strings and as plain numbers. "8_p2p" holds the session's id first and
  // its kind second, and the list "5,,0,9" loses its empty entry and its zero.
  TJson json;
  ASSERT_TRUE(json.parse(R"({"session":"8_p2p","talker_id":"7","id":"12345678901","time":5,)"
                         R"("text":"hello","type":257,"file_unrecv_list":"5,,0,9","ref_id":"77"})"));
  const MessageEntity m(json);
  EXPECT_EQ(m.session, TSessionType(1, 8));
  // This id doesn't fit in 32 bits, so a narrower step anywhere in the conversion would change it.
  EXPECT_EQ(m.msgId, 12345678901u);
  EXPECT_EQ(m.bodyType(), MT_TEXT);  // 257 keeps its low 8 bits
  EXPECT_EQ(m.fileUnrecvList, (util::IdSet{5, 9}));
  EXPECT_EQ(m.refMsgId, 77u);
  // The quoted message is not stored: the quote still shows, with id "0".
  EXPECT_EQ(util::jsonToString(m.refMsgJson().value), R"({"id":"0"})");
  EXPECT_EQ(util::jsonToString(m.toJson().value["refMsg"]), R"({"id":"0"})");
}

TEST_F(MessageRecord, EmptyRecordAndResults) {
  // Without a body the JSON forms are null, not empty objects, and the type falls back to text.
  const MessageEntity empty;
  EXPECT_TRUE(empty.toJson().value.isNull());
  EXPECT_TRUE(empty.contentJson().value.isNull());
  EXPECT_EQ(empty.getSummary(), u"");
  EXPECT_EQ(empty.getDbContent(), "");
  EXPECT_EQ(empty.bodyType(), MT_TEXT);

  MessageEntity pending;
  pending.body = makeTextBody(u"x");
  EXPECT_EQ(pending.toSendResultJson(55).value["status"].asString(), "fail");
  // A record that quotes nothing has no "refMsg" key at all, unlike one whose quoted message can't
  // be found, which still carries {"id":"0"}.
  EXPECT_FALSE(pending.toJson().value.isMember("refMsg"));
}

TEST_F(MessageRecord, QuotesAndVisibility) {
  MessageEntity quoted;
  quoted.msgId = 500;
  quoted.talkerId = 8;
  quoted.session = TSessionType(1, 8);
  quoted.body = makeTextBody(u"原文");
  // The quoted message must be in the database before the reply is asked for its quote, since the
  // reply holds just the id 500 and looks the rest up.
  ASSERT_TRUE(quoted.save());

  MessageEntity reply;
  reply.msgId = 501;
  reply.talkerId = 7;
  reply.session = TSessionType(1, 8);
  reply.body = makeTextBody(u"reply");
  reply.refMsgId = 500;
  EXPECT_EQ(util::jsonToString(reply.refMsgJson().value),
            R"({"content":{"text":"原文"},"id":"500","talkerId":8,"type":"text"})");

  EXPECT_FALSE(reply.isInvisible());
  // In a one-to-one chat an unknown sender hides the message. In a group it is the group that must
  // be known: the same message from user 8 is hidden in group 6 and shown in group 5.
  reply.talkerId = 4242;  // unknown to the organisation
  EXPECT_TRUE(reply.isInvisible());
  MessageEntity inGroup = quoted;
  inGroup.session = TSessionType(2, 6);  // a group nobody knows
  EXPECT_TRUE(inGroup.isInvisible());
  inGroup.session = TSessionType(2, 5);
  EXPECT_FALSE(inGroup.isInvisible());
}

TEST_F(MessageRecord, FlashMessagesInOneSecondGetTwoIds) {
  // The two calls follow each other directly, so the time alone can't be relied on to tell the ids
  // apart.
  const MessageEntity a = MessageEntity::createFlashMessage(TSessionType(1, 8), 8);
  const MessageEntity b = MessageEntity::createFlashMessage(TSessionType(1, 8), 8);
  EXPECT_NE(a.msgId, b.msgId);
  EXPECT_EQ(a.bodyType(), MT_SYSTEM);
  EXPECT_EQ(a.getSummary(), u"对方给你发了一个闪屏!");
}

}  // namespace

namespace {

// Fixture for a signed-in user 100. Messages from own() have that user as sender and so count as
// sent, not received.
class OwnMessages : public msgtest::MessageModelTest {
 protected:
  void SetUp() override {
    MessageModelTest::SetUp();
    signIn(100);
  }
  // The id is the same for every message, so a test that saves two of them uses sessions of
  // different kinds.
  MessageEntity own(TSessionType session, MessageBodyPtr body) {
    MessageEntity m;
    m.msgId = 321;
    m.talkerId = 100;
    m.session = session;
    m.body = std::move(body);
    return m;
  }
};

TEST_F(OwnMessages, ReadStateKeysByKind) {
  // A sent message carries "isRead" in a one-to-one chat and "unreadUsers" in a group, and not
  // both. Once user 8 is the sender the message is a received one, and neither key appears.
  const Json::Value p2p = own(TSessionType(1, 8), makeTextBody(u"x")).toJson().value;
  EXPECT_TRUE(p2p["isRead"].isBool());
  EXPECT_FALSE(p2p.isMember("unreadUsers"));
  const Json::Value group = own(TSessionType(2, 5), makeTextBody(u"x")).toJson().value;
  EXPECT_EQ(util::jsonToString(group["unreadUsers"]), "[7,8,100]");
  EXPECT_EQ(group["flow"].asString(), "out");
  MessageEntity received = own(TSessionType(1, 8), makeTextBody(u"x"));
  received.talkerId = 8;
  const Json::Value in = received.toJson().value;
  EXPECT_FALSE(in.isMember("isRead") || in.isMember("unreadUsers"));
}

TEST_F(OwnMessages, SavingAFileNamesWhoHasNotReceivedIt) {
  auto file = std::make_shared<CMessageBodyFile>();
  MessageEntity toPeer = own(TSessionType(1, 8), file);
  ASSERT_TRUE(toPeer.save());
  // Saving works out who still has to receive the file: the peer in a one-to-one chat, and in
  // group 5 its members 7, 8 and 100 without the sender.
  EXPECT_EQ(toPeer.fileUnrecvList, (util::IdSet{8}));
  // The lookup takes the kind of chat beside the id, and the column holds the list as text with a
  // comma after each id.
  EXPECT_EQ(TDbMessage().sqlGetMessageFileUnrecv(321, 1), "8,");

  MessageEntity toGroup = own(TSessionType(2, 5), file);
  ASSERT_TRUE(toGroup.save());
  EXPECT_EQ(toGroup.fileUnrecvList, (util::IdSet{7, 8}));
}

TEST_F(OwnMessages, MentionsResolveAndSayWhoIsMeant) {
  auto at = std::make_shared<CMessageBodyAT>();
  // Three sorts of mention: everyone, a word that is no user id, and user 7. The word stays as
  // typed in the summary, while 7 becomes that user's name.
  at->parts = {makeTextBody(u"[@all]hello[@abc][@7]")};
  EXPECT_EQ(at->summary(), u"@全体成员hello[@abc]@Desk7");
  EXPECT_EQ(at->atMeType(), 1);  // signed in as 100: a mention of all
  signIn(7);
  // User 7 is meant both by name and by the mention of all, and being named takes precedence: 2,
  // not 1.
  EXPECT_EQ(at->atMeType(), 2);
}

}  // namespace
