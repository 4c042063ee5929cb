/*
 * Checks the lists a page is fed from: filling them from a sync, the database or single messages,
 * keeping them sorted and short, and writing them as JSON. The first group of tests looks at
 * contents and order, using ids to name messages, and at when a history page must come from the
 * server. The second group compares two writers of the same data, one that appends text directly
 * and one that builds JSON values, and asks for equal bytes. History-sync and recall state live in
 * singletons, so steps that rely on them must keep their order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/main_context.h"
#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "msg/notice_table.h"
#include "msg/recall.h"
#include "msg_fixture.h"
#include "util/charset.h"
#include "util/message_id.h"
#include "util/page_reply.h"

namespace {

// Builds a message whose body is "m" and its id, so that "m2" can be searched for. A time of 0
// means 1700000000 plus the id, which makes higher ids newer; a test that needs another order
// passes its own time.
MessageEntity text(std::uint64_t id, TSessionType session, std::uint32_t time = 0, bool synced = true) {
  MessageEntity m;
  m.msgId = id;
  m.talkerId = 7;
  m.session = session;
  m.time = time ? time : static_cast<std::uint32_t>(1700000000 + id);
  m.forwardSysc = synced;
  m.body = makeTextBody(u"m" + util::utf8ToWide(std::to_string(id)));
  return m;
}

// Keeps the order of the list, so comparing the result checks sorting as well as membership. Tests
// that don't care about order sort it first.
std::vector<std::uint64_t> idsOf(const std::vector<MessageEntity>& v) {
  std::vector<std::uint64_t> out;
  for (const auto& m : v) out.push_back(m.msgId);
  return out;
}

class MessageLists : public msgtest::MessageModelTest {};

TEST_F(MessageLists, SyncSessionsGiveTheSameListWhateverTheWireOrder) {
  // The recall is noted before either list is built, and id 1000003 must then be missing from both
  // even though the sync delivers it.
  RecallMessageMgr::getInstance().addRecalled(1'000'003);
  auto build = [](bool ascending) {
    google::protobuf::RepeatedPtrField<syn::Session> sessions;
    syn::Session* good = sessions.Add();
    good->set_session("8_p2p");
    std::vector<std::uint64_t> ids = {1'000'001, 1'000'002, 1'000'003, 1'000'004};
    // The same four messages are offered in both directions, so a list that merely kept the order
    // of arrival would fail one of the two comparisons.
    if (!ascending) std::reverse(ids.begin(), ids.end());
    for (std::uint64_t id : ids) {
      msg::Msg* m = good->add_msg_list();
      m->set_id(id);
      m->set_talker_id(8);
      m->set_type(MT_TEXT);
      m->set_text("hi");
    }
    // A zero id, an unknown kind and an empty name. Each of these sessions carries message
    // 1000009, which would turn up in the result if its session were accepted.
    for (const char* bad : {"0_p2p", "8_nothing", ""}) {
      syn::Session* s = sessions.Add();
      s->set_session(bad);
      s->add_msg_list()->set_id(1'000'009);
    }
    return MessageVector(sessions);
  };
  // Newest first, without the recalled message and without anything from the bad sessions.
  const std::vector<std::uint64_t> expected = {1'000'004, 1'000'002, 1'000'001};
  EXPECT_EQ(idsOf(build(true)), expected);
  EXPECT_EQ(idsOf(build(false)), expected);
}


TEST_F(MessageLists, LoadMessagesThroughEveryHistorySyncState) {
  // Three chats that start differently: nothing stored, two rows in sync, and two rows where the
  // older one, 30, isn't forward-synced and so leaves a gap.
  const TSessionType fresh{1, 7001}, stored{1, 7002}, gap{1, 7003};
  std::vector<MessageEntity> rows = {text(20, stored), text(21, stored), text(30, gap, 0, false), text(31, gap)};
  ASSERT_TRUE(TDbMessage().sqlBatchInsertMessage(rows, nullptr));
  // The state is shared by all the steps below, and each step starts from what the one before it
  // left behind.
  auto& state = HistorySyncState::getInstance();

  struct Step {
    const char* label;
    TSessionType session;
    bool fromServer;
    bool serverSyncedRows;  // the IM module marked the stored rows synchronised first
    bool answer;
    bool needsSyncAfter;
    size_t rows;
  };
  // The order of the rows is part of the test. The new chat asks the server twice, since being
  // marked is not being answered; the server's answer then lets the empty chat be served locally.
  // The gap chat stays open after a server answer until its rows themselves are marked as synced.
  const std::vector<Step> steps = {
      {"unknown session, nothing stored: ask the server", fresh, false, false, false, true, 0},
      {"marked: answered without the database", fresh, false, false, false, true, 0},
      {"server answered: synced", fresh, true, false, true, false, 0},
      {"synced and empty: no second server trip", fresh, false, false, true, false, 0},
      {"stored and forward-synced", stored, false, false, true, false, 2},
      {"a gap in the stored page: ask the server", gap, false, false, false, true, 2},
      {"the server answered but the gap stays", gap, true, false, true, true, 2},
      {"the server filled it", gap, true, true, true, false, 2},
      {"and the local store answers again", gap, false, false, true, false, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    // This comes before the load because the load judges the gap by the stored rows. The bounds 0
    // and 100 lie around the ids 30 and 31.
    if (s.serverSyncedRows) TDbMessage().sqlUpdateMessageSyscInfo({s.session, 0, 100});
    // A new list for each step, so the size below counts what this load alone brought in.
    MessageVector page;
    // False means that the server has to be asked, not that the page is empty: in the first gap
    // step the answer is false and both stored rows are there.
    EXPECT_EQ(page.loadMessages(s.session, 0, 10, true, s.fromServer), s.answer);
    EXPECT_EQ(state.needsSync(s.session.toKey()), s.needsSyncAfter);
    EXPECT_EQ(page.size(), s.rows);
  }
}

TEST_F(MessageLists, ChatMapKeepsTheTenNewestPerChatSinceTheLastSync) {
  const TSessionType a{1, 7101}, b{2, 5};
  std::vector<MessageEntity> rows;
  // Twelve messages for chat a, with times 2100 to 2111, two more than a bucket keeps.
  for (std::uint64_t id = 100; id < 112; ++id) rows.push_back(text(id, a, 2000 + static_cast<std::uint32_t>(id)));
  rows.push_back(text(200, b, 5000));
  rows.push_back(text(201, b, 10));  // before the last sync
  ASSERT_TRUE(TDbMessage().sqlBatchInsertMessage(rows, nullptr));
  // Messages older than this time stay out. Message 201 has the higher id in chat b but the time
  // 10, so 200 alone is left there.
  module::getMainContext()->setLastSyncMinTime(1000);

  MessageChatMap map;
  EXPECT_TRUE(map.loadRecent());
  // Asserted because at() throws for a chat that isn't in the map.
  ASSERT_EQ(map.buckets().size(), 2u);
  EXPECT_EQ(idsOf(map.buckets().at(a.toKey())),
            (std::vector<std::uint64_t>{111, 110, 109, 108, 107, 106, 105, 104, 103, 102}));
  EXPECT_EQ(idsOf(map.buckets().at(b.toKey())), std::vector<std::uint64_t>{200});

  TJson json;
  ASSERT_TRUE(json.parse(map.toJson()));
  // The JSON has two levels: the chat's key, then the message id as a string.
  EXPECT_EQ(json.value[a.toKey()].size(), 10u);
  EXPECT_TRUE(json.value[a.toKey()].isMember("111"));
}

TEST_F(MessageLists, IdMapCutsTheListToItsTenNewest) {
  MessageVector list;
  // Twelve ids in no order. The list has to sort them before cutting, or the ten that stay would
  // depend on the order of arrival.
  for (std::uint64_t id : {5, 12, 1, 7, 3, 9, 11, 2, 8, 4, 10, 6}) list.addMessage(text(id, {1, 8}));
  // This call changes the list as well as returning a map: ids 2 and 1 are gone from both
  // afterwards, which is why the list is read again below.
  const Json::Value map = list.toIdMapJson();
  EXPECT_EQ(map.size(), 10u);
  EXPECT_EQ(idsOf(list), (std::vector<std::uint64_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
  EXPECT_FALSE(map.isMember("2"));
  // An empty list is written as an empty array, not as null.
  EXPECT_TRUE(MessageVector().toJson().isArray());
  EXPECT_EQ(MessageVector().toJson().size(), 0u);
}

TEST_F(MessageLists, NewerMessagesBringTheSendersNoticesOnlyInOneToOneChats) {
  // User 7 and group 7 share a number and differ only in kind, so a lookup by number alone would
  // bring the user's notices into the group.
  const TSessionType peer{1, 7}, group{2, 7};
  ASSERT_TRUE(TDbMessage().sqlBatchInsertMessage(
      {text(99, peer), text(100, peer), text(102, peer), text(150, group), text(151, group)}, nullptr));
  const SmsEntity notice{9, 7, R"({"text":"请审批","url":""})", 1700000500};
  ASSERT_TRUE(TDbSms().sqlBatchInsertSms({notice}));
  // A notice shown among messages gets an id made from its own number and its time, and the test
  // computes it the same way to recognise it.
  const std::uint64_t noticeId = util::makeMessageId(9, 1700000500);

  MessageVector p2p;
  // The starting id is included: 100 comes back along with 102, while 99 is left out.
  EXPECT_TRUE(p2p.loadNewer(peer, 100));
  std::vector<std::uint64_t> ids = idsOf(p2p);
  // Sorted because this test asks which messages are there, not where the notice is placed.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{100, 102, noticeId}));

  // A group that shares the sender's number shows none of that user's notices.
  MessageVector inGroup;
  EXPECT_TRUE(inGroup.loadNewer(group, 150));
  ids = idsOf(inGroup);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{150, 151}));
}

TEST_F(MessageLists, FileAndImageListsHoldOnlyWhatIsHere) {
  const TSessionType peer{1, 8};
  // The flag becomes isDownload, which decides whether a body counts as present on this machine.
  auto file = [](bool here) {
    auto body = std::make_shared<CMessageBodyFile>();
    body->name = u"a.txt";
    body->url = u"/r/a.txt";
    body->isDownload = here;
    return body;
  };
  auto image = [](bool here, const char16_t* url) {
    auto body = std::make_shared<CMessageBodyImage>();
    body->name = u"p.png";
    body->url = url;
    body->isDownload = here;
    return body;
  };
  auto mixed = std::make_shared<CMessageBodyImageText>();
  // One picture of the mixed message is present and the other isn't, so the image list has to
  // judge each part by itself.
  mixed->parts = {makeTextBody(u"看"), image(true, u"file:///r/in.png"), image(false, u"file:///r/out.png")};
  // The times 10 to 15 serve as labels: the results are matched by time, so each entry can be
  // traced to its body.
  const std::vector<std::pair<MessageBodyPtr, std::uint32_t>> bodies = {
      {file(true), 10}, {file(false), 11}, {image(true, u"file:///r/p.png"), 12}, {image(false, u"x"), 13},
      {mixed, 14}, {makeTextBody(u"t"), 15}};
  MessageVector list;
  std::uint64_t id = 1;
  for (const auto& [body, time] : bodies) {
    MessageEntity m = text(id++, peer, time);
    m.body = body;
    list.addMessage(m);
  }
  // The mixed message is not in this list, although one of its pictures is present; its time, 14,
  // appears in the image list alone.
  const Json::Value files = list.toFileListJson();
  ASSERT_EQ(files.size(), 2u);  // every body present here: the file and the picture
  EXPECT_EQ(files[0]["time"].asUInt(), 10u);
  EXPECT_EQ(files[0]["talkerId"].asUInt(), 7u);
  EXPECT_EQ(files[0]["content"]["name"].asString(), "a.txt");
  EXPECT_EQ(files[1]["time"].asUInt(), 12u);

  // A picture inside a mixed message becomes an entry of its own and takes its time from the
  // message around it.
  const Json::Value images = list.toImageListJson();
  ASSERT_EQ(images.size(), 2u);  // the picture and the mixed message's present part
  EXPECT_EQ(images[0]["time"].asUInt(), 12u);
  EXPECT_EQ(images[1]["time"].asUInt(), 14u);
  EXPECT_FALSE(images[1]["url"].asString().empty());

  EXPECT_TRUE(MessageVector().toFileListJson().isArray());
  EXPECT_EQ(MessageVector().toImageListJson().size(), 0u);
}

TEST_F(MessageLists, UpdatedSearchTextsAreFoundAgain) {
  const TSessionType peer{1, 8};
  MessageVector list;
  for (std::uint64_t id : {1, 2, 3}) list.addMessage(text(id, peer));
  TDbMessage table;
  ASSERT_TRUE(table.sqlBatchInsertMessage(list, nullptr));
  // The search texts are blanked first, and the search that finds nothing proves it. Without this
  // the last search could succeed on the text written at insertion.
  for (const MessageEntity& m : list) ASSERT_TRUE(table.sqlUpdateMessageSearchText(m.msgId, peer.kind, ""));
  std::vector<MessageEntity> found;
  ASSERT_TRUE(table.sqlSearchSessionMessage(found, peer, "m2"));
  EXPECT_TRUE(found.empty());
  // Rewrites the search text of every message in the list from its body, which makes "m2" lead to
  // message 2 again and to no other.
  ASSERT_TRUE(list.updateSearchText());
  ASSERT_TRUE(table.sqlSearchSessionMessage(found, peer, "m2"));
  EXPECT_EQ(idsOf(found), std::vector<std::uint64_t>{2});
}

}  // namespace

namespace {

// The page texts of the lists are written straight from the records; they
// must say exactly what the value form of each message says.
class PageText : public msgtest::MessageModelTest {
 protected:
  // Signs in as user 100, so that everyKind can contain sent messages, and stores message 500 for
  // one of them to quote. If that save fails, the assertion keeps the test body from running.
  void SetUp() override {
    MessageModelTest::SetUp();
    signIn(100);
    MessageEntity quoted;
    quoted.msgId = 500;
    quoted.talkerId = 8;
    quoted.session = TSessionType(1, 8);
    quoted.body = makeTextBody(u"原文 \"q\"");
    ASSERT_TRUE(quoted.save());
  }

  // One message of every kind, with the texts an escape can get wrong.
  static std::vector<MessageEntity> everyKind() {
    struct Kind {
      std::int32_t type;
      std::u16string ubb;
    };
    // Quotes, backslashes and control characters need escapes in JSON. The others test the
    // opposite or the encoding: a closing script tag, the character 0x7f, an accented letter, and
    // an emoji that takes two UTF-16 units.
    const std::u16string awkward = u"他说 \"引号\" \\ 反斜杠\t制表\n换行\r\x01\x1f\x7f </script> 😀 é";
    const std::vector<Kind> kinds = {
        {MT_TEXT, awkward},
        {MT_TEXT, u""},
        {MT_FILE, u"[fm]123|报告 \"终\"\\a.pdf|2048[/fm]"},
        {MT_FILE, u"[fm]124|资料.KXFolderzip|4096[/fm]"},
        {MT_IMAGE, u"[im]55|图\"片.png|0[/im]"},
        {MT_VOICE, u"[vm]v1|语音.amr|7[/vm]"},
        {MT_LOCATION, u"[lm]116.3|39.9|北京 \"东\"\\门[/lm]"},
        {MT_IMAGE_TEXT, u"前\"[im]1|x.png|0[/im]\n后"},
        {MT_SYSTEM, u"系统 " + awkward},
        {MT_TEMPORARY, u"临时"},
        {MT_AT, u"[@8] 你好 [@all] \"x\""},
        {MT_DIFFERENT, u"新版本的消息"},
        {MT_HISTORY, u"[hm]p2p|a&#124;b \"c\"|第二行||17[/hm]"},
    };
    std::vector<MessageEntity> out;
    std::uint64_t id = 1000;
    for (const Kind& k : kinds) {
      MessageEntity m;
      m.msgId = id++;
      m.talkerId = 8;
      m.session = TSessionType(1, 8);
      m.time = 1700000000 + static_cast<std::uint32_t>(id);
      // The UBB parser chooses the class from the type, so the table can list tag texts instead of
      // building each body by hand.
      m.body = CUbbMessageParser(k.ubb, k.type, false).parse();
      out.push_back(std::move(m));
    }
    // The notice stands apart from the table because its content is stored JSON, read by another
    // parser, and not a tag text.
    MessageEntity notice;
    notice.msgId = id++;
    notice.session = TSessionType(1, 9);
    notice.talkerId = 9;
    notice.body = CDbMessageParser(u"{\"text\":\"请审批 \\\"急\\\"\",\"url\":\"http://oa/?a=1&b=2\"}", MT_NOTICE).parse();
    out.push_back(notice);
    // Own messages carry their read state, under a name that depends on the kind of chat.
    for (TSessionType session : {TSessionType(1, 8), TSessionType(2, 5)}) {
      // Copies of the first message, the one with the awkward text, sent by the signed-in user:
      // once in a one-to-one chat and once in a group. The list of waiting users and the play mark
      // are filled so that those fields get written too.
      MessageEntity own = out.front();
      own.msgId = id++;
      own.talkerId = 100;
      own.session = session;
      own.fileUnrecvList = {3, 12};
      own.playMark = true;
      out.push_back(own);
    }
    // One copy quotes the stored message 500 and the next the absent 999, so both forms of a quote
    // are written.
    MessageEntity quoting = out.front();
    quoting.msgId = id++;
    quoting.refMsgId = 500;
    out.push_back(quoting);
    quoting.msgId = id++;
    quoting.refMsgId = 999;  // quotes a message that is not stored
    out.push_back(quoting);
    // A record with an id but no body; both writers must treat it alike.
    MessageEntity bodiless;
    bodiless.msgId = id++;
    out.push_back(bodiless);
    return out;
  }
};

TEST_F(PageText, EveryKindOfMessageWritesItsValueFormByteForByte) {
  for (const MessageEntity& m : everyKind()) {
    SCOPED_TRACE(m.msgId);
    // Starts empty for each message because appendPageJson adds to the string it is given.
    std::string direct;
    m.appendPageJson(direct);
    EXPECT_EQ(direct, util::jsonToString(m.toJson().value));
  }
}

TEST_F(PageText, HistoryReplySaysWhatTheValueReplySays) {
  // The empty list goes through the same checks, so the reply's outer frame is compared even when
  // there are no messages in it.
  for (const std::vector<MessageEntity>& messages : {std::vector<MessageEntity>{}, everyKind()}) {
    MessageVector list;
    for (const MessageEntity& m : messages) list.addMessage(m);
    Json::Value reply(Json::objectValue);
    reply["status"] = 1;
    reply["data"]["data"] = list.toJson();
    // Equal bytes, not just equal values: key order, spacing and escapes of the direct writer must
    // match those of the value writer.
    EXPECT_EQ(list.toReplyJson(), util::jsonToString(reply));
    // Pages used to get the styled text: they read the same value from the compact one.
    TJson compact, styled;
    ASSERT_TRUE(compact.parse(list.toReplyJson()));
    ASSERT_TRUE(styled.parse(util::jsonStatusData(Json::Value(reply["data"]))));
    EXPECT_EQ(compact.value, styled.value);
  }
}

TEST_F(PageText, ChatMapWritesEachBucketsIdMapByteForByte) {
  // Ids whose texts sort apart from their numbers, more than a bucket holds,
  // and one id twice in a bucket.
  MessageChatMap map;
  std::vector<MessageEntity> messages = everyKind();
  // The count goes into the text, so the two messages with id 10 differ: one says 2 and the other
  // 4. If the two writers kept different ones, the bytes would differ.
  int offered = 0;
  // As text "10" and "100" come before "9", so writing the ids in number order would give another
  // key order than the value form. These twelve join a message already in group 5, which is more
  // than a bucket holds.
  for (std::uint64_t id : {9, 10, 100, 10, 11, 99, 8, 1000, 7, 12, 13, 101}) {
    MessageEntity m = messages.front();
    m.msgId = id;
    m.session = TSessionType(2, 5);
    m.body = makeTextBody(u"第" + util::utf8ToWide(std::to_string(++offered)) + u"条");
    messages.push_back(std::move(m));
  }
  for (const MessageEntity& m : messages) map.addMessage(m);
  // At least three chats are needed for the order of the outer keys to be tested: those with users
  // 8 and 9, and group 5.
  ASSERT_GE(map.buckets().size(), 3u);

  Json::Value expected(Json::objectValue);
  // Key and bucket are taken by value on purpose. toIdMapJson can cut the list it is called on,
  // and working on the map's own buckets would change what toJson writes next.
  for (auto [key, bucket] : map.buckets()) expected[key] = bucket.toIdMapJson();
  const std::string direct = map.toJson();
  EXPECT_EQ(direct, util::jsonToString(expected));
  for (const auto& [key, bucket] : map.buckets()) EXPECT_LE(bucket.size(), MessageChatMap::kBucketSize) << key;
  EXPECT_EQ(MessageChatMap().toJson(), "{}");

  // A list longer than a bucket is cut to its ten newest, as the value form cuts it.
  MessageVector longList;
  for (const MessageEntity& m : messages) longList.addMessage(m);
  // The copy is made before either form runs, since both cut their list. Each writer therefore
  // starts from the full list.
  MessageVector copy = longList;
  const Json::Value idMap = copy.toIdMapJson();
  std::string idMapText;
  longList.appendIdMapJson(idMapText);
  EXPECT_EQ(idMapText, util::jsonToString(idMap));
  // Besides writing the same text, both calls must leave the same messages behind in the same
  // order.
  EXPECT_EQ(idsOf(longList), idsOf(copy));
}

}  // namespace
