// The signed-in session's reactions without a window: every server push and
// link event against a real database file, with the page events and window
// actions it causes recorded; and the main menu's items.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/main_context.h"
#include "db/database.h"
#include "fs/paths.h"
#include "groups/group_list.h"
#include "lang/language_table.h"
#include "mainwnd/avatar_owners.h"
#include "mainwnd/main_menu.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/push_handlers.h"
#include "mainwnd/server_calls.h"
#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg/notice_table.h"
#include "org/org_module.h"
#include "sessions/recent_session_table.h"
#include "sessions/session_module.h"
#include "support/oa_session.h"
#include "support/test_env.h"
#include "tasks/file_transfer_module.h"
#include "util/charset.h"
#include "util/json.h"

namespace {

constexpr uint32_t kSelf = 1001;
constexpr uint32_t kPeer = 1002;

struct Event {
  std::string where;  // a session key (main page and chat), "main", "all" (every chat), "window" or "server"
  std::string name;
  std::string json;
};

class RecordingTarget final : public MainPushTarget {
 public:
  void notifyChat(const std::string& key, const std::string& name, const std::string& json) override {
    add({key, name, json});
  }
  void notifyChats(ChatEvents events) override {
    events.forEach([&](std::string_view key, std::string_view json) {
      add({std::string(key), events.name(), std::string(json)});
    });
  }
  void notifyMain(const std::string& name, const std::string& json) override { add({"main", name, json}); }
  void notifyAllChats(const std::string& name, const std::string& json) override { add({"all", name, json}); }
  int shownStatus() const override { return 1; }
  void forcedOffline() override { add({"window", "forcedOffline", ""}); }
  void shakeChat(const std::string& key) override { add({"window", "shakeChat", key}); }
  void closeChat(const std::string& key) override { add({"window", "closeChat", key}); }
  void networkChanged(bool online) override { add({"window", "networkChanged", online ? "1" : "0"}); }
  void fetchUnremindedNotices() override { add({"server", "getUnRemindSms", ""}); }
  void reLogin() override { add({"server", "ReLogin", ""}); }
  // The server's answer is there at once.
  void syncHistory(const std::string& key, uint32_t count, std::function<void()> done) override {
    add({"server", "syncHistory", key + " " + std::to_string(count)});
    done();
  }
  // What a handler's pause on its thread would be.
  void pause(std::chrono::milliseconds ms) { add({"thread", "pause", std::to_string(ms.count())}); }

  std::vector<Event> take() {
    std::lock_guard hold(lock_);
    return std::exchange(events_, {});
  }
  // For events raised on a pool worker: true once `count` of that name are there.
  bool waitFor(const std::string& name, long count) {
    std::unique_lock hold(lock_);
    return added_.wait_for(hold, std::chrono::seconds(60), [&] {
      return std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.name == name; }) >= count;
    });
  }

 private:
  void add(Event e) {
    std::lock_guard hold(lock_);
    events_.push_back(std::move(e));
    added_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable added_;
  std::vector<Event> events_;
};

// What the recent sessions asked of the reminders.
class RecordingReminders final : public ISessionReminders {
 public:
  void pushMsgs(const std::vector<RemindUnit>&) override { calls.push_back("pushMsgs"); }
  void pushSmss(const std::vector<RemindUnit>&) override { calls.push_back("pushSmss"); }
  void push(const RemindUnit& u) override { calls.push_back("push " + u.key()); }
  void update(const RemindUnit& u) override { calls.push_back("update " + u.key()); }
  void remove(const std::string& key, uint32_t smsid) override {
    calls.push_back("remove " + key + " " + std::to_string(smsid));
  }
  bool removeSmsUnread(const TSessionType& s, uint32_t smsid) override {
    calls.push_back("removeSmsUnread " + s.toKey() + " " + std::to_string(smsid));
    return true;
  }
  void openRemind(const std::string&, bool) override {}
  void openAllRemind(bool) override {}
  std::string getFirstRemindKey() override { return {}; }
  std::vector<std::string> calls;
};

// Installs the recording reminders in the process-wide recent sessions and
// takes them out again, whatever the test's assertions did.
class RemindersInstalled {
 public:
  explicit RemindersInstalled(ISessionReminders* r) { module().setReminders(r); }
  ~RemindersInstalled() { module().setReminders(nullptr); }

 private:
  static SessionModule_Impl& module() { return *static_cast<SessionModule_Impl*>(module::getSessionModule()); }
};

MessageEntity textFrom(uint32_t talker, TSessionType session, uint64_t id, const std::string& body) {
  MessageEntity m;
  m.msgId = id;
  m.talkerId = talker;
  m.session = session;
  m.time = static_cast<uint32_t>(1700000000 + id);
  m.body = makeTextBody(util::utf8ToWide(body));
  return m;
}

// Messages received together; what the handlers reported in the database.
std::vector<bool> receive(MainPushHandlers& handlers, std::vector<MessageEntity> messages) {
  std::vector<bool> reported;
  handlers.msgNotify(messages, [&](const std::vector<bool>& inDatabase) { reported = inDatabase; });
  return reported;
}

bool stored(uint64_t id) {
  MessageEntity m;
  return TDbMessage().sqlGetMessageById(m, id);
}

int noticeReadFlag(uint32_t uid, uint32_t smsid) {
  int flag = -1;
  db::Connection c = db::TSqlite::getInstance().connect();
  db::Statement st = c.db().prepare("select readflag from sms where sessionid=? and smsid=?");
  st.bindAll(uid, smsid);
  db::Query rows = st.query();
  if (rows.next()) flag = rows.int32(0);
  return flag;
}

TJson parsed(const std::string& json) {
  TJson j;
  EXPECT_TRUE(j.parse(json)) << json;
  return j;
}

GroupRecord group(uint32_t id, const std::string& name, uint32_t creator = kPeer,
                  const std::string& members = std::to_string(kSelf) + "," + std::to_string(kPeer)) {
  Json::Value item(Json::objectValue);
  item["type"] = "im";
  item["group_id"] = std::to_string(id);
  item["group_name"] = name;
  item["group_creator"] = std::to_string(creator);
  item["group_uid"] = members;
  return GroupRecord(TJson(item));
}

class PushTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UserDataPaths::initUserFolder("pushtable", kSelf));
    ASSERT_TRUE(db::openDatabase(UserDataPaths::getDbPath()));
    module::getMainContext()->setUid(kSelf);
  }
};

TEST_F(PushTable, EveryPushRaisesItsPageEventsAndStoresItsEffect) {
  RecordingTarget target;
  MainPushHandlers handlers(target, {}, [&](std::chrono::milliseconds ms) { target.pause(ms); });
  RecordingReminders reminders;
  // 1002 is a woman (her default picture is "1"), 1003 a man.
  ASSERT_TRUE(static_cast<OrgModule_Impl&>(*module::getOrgModule())
                  .ParseOrgXml(R"(<?xml version="1.0" encoding="utf-8"?><o a="1" c="总部">)"
                               R"(<u a="1002" b="乙" i="0" d="1"/><u a="1003" b="丙" i="0" d="0"/></o>)"));
  RemindersInstalled installed(&reminders);

  const TSessionType peer(kSessionP2p, kPeer);
  const TSessionType room(kSessionGroup, 77);
  const std::string peerKey = peer.toKey(), roomKey = room.toKey();
  GroupListModule_Impl& groups = *static_cast<GroupListModule_Impl*>(module::getGroupListModule());
  const auto now = static_cast<uint32_t>(std::time(nullptr));

  struct Row {
    const char* what;
    std::function<void()> push;
    std::vector<std::pair<std::string, std::string>> events;  // where, name
    std::function<void(const std::vector<Event>&)> check;
    std::vector<std::string> reminders;
  };
  const std::vector<Row> rows = {
      {"forced offline", [&] { handlers.offlineNotify(); }, {{"window", "forcedOffline"}}, nullptr, {}},
      {"shake", [&] { handlers.shakeNotify(kPeer); }, {{peerKey, "onShakeWnd"}, {"window", "shakeChat"}},
       [&](const std::vector<Event>& e) {
         EXPECT_EQ(e[1].json, peerKey);
         EXPECT_TRUE(module::getSessionModule()->toJson()["listMap"].isMember(peerKey));
       },
       {"push " + peerKey}},
      {"a shake from no one (an empty body)", [&] { handlers.shakeNotify(0); }, {},
       [&](const std::vector<Event>&) { EXPECT_FALSE(module::getSessionModule()->toJson()["listMap"].isMember("0_p2p")); },
       {}},
      {"no picture: her default one", [&] { handlers.avatarNotify("", peer); }, {{"main", "updateUserMap"}},
       [&](const std::vector<Event>& e) { EXPECT_EQ(parsed(e[0].json).value[peerKey]["avatar"], "1"); }, {}},
      {"a one-character picture: his default one", [&] { handlers.avatarNotify("1", TSessionType(kSessionP2p, 1003)); },
       {{"main", "updateUserMap"}},
       [&](const std::vector<Event>& e) { EXPECT_EQ(parsed(e[0].json).value["1003_p2p"]["avatar"], "0"); }, {}},
      {"no picture of someone the organisation does not know",
       [&] { handlers.avatarNotify("", TSessionType(kSessionP2p, 4242)); }, {}, nullptr, {}},
      {"a picture of someone the organisation does not know", [&] { handlers.avatarNotify("12", peer); }, {}, nullptr, {}},
      {"client", [&] { handlers.clientNotify("2", peer); }, {{"main", "updateUserClient"}},
       [&](const std::vector<Event>& e) { EXPECT_EQ(parsed(e[0].json).value[peerKey]["client"], "2"); }, {}},
      {"status", [&] { handlers.statusNotify({UserOnlineStatus{kPeer, 2, 1}}); }, {{"main", "updateUserClient"}},
       [&](const std::vector<Event>& e) {
         const Json::Value v = parsed(e[0].json).value[peerKey];
         EXPECT_EQ(v["onStatus"], "2");
         EXPECT_EQ(v["client"], "1");
       },
       {}},
      {"notice closed elsewhere",
       [&] {
         ASSERT_TRUE(TDbSms().sqlBatchInsertSms({SmsEntity{9, kPeer, R"({"content":"会议","url":"http://x/"})", now}}));
         ASSERT_EQ(noticeReadFlag(kPeer, 9), 0);
         handlers.closeAlertNotify(9, kPeer);
       },
       {{"main", "onUpdateNoticeStatus"}},
       [&](const std::vector<Event>& e) {
         EXPECT_EQ(noticeReadFlag(kPeer, 9), 1);
         EXPECT_EQ(parsed(e[0].json).value["key"], peerKey);
       },
       {"removeSmsUnread " + peerKey + " 9"}},
      {"new notices", [&] { handlers.smsNotify(); }, {{"server", "getUnRemindSms"}}, nullptr, {}},
      {"message",
       [&] { EXPECT_EQ(receive(handlers, {textFrom(kPeer, peer, 500, "你好 <b>x</b>")}), std::vector<bool>{true}); },
       {{peerKey, "onReceiveMsg"}},
       [&](const std::vector<Event>& e) {
         EXPECT_TRUE(stored(500));
         EXPECT_EQ(parsed(e[0].json).value["id"], "500");
       },
       {"push " + peerKey}},
      {"auto reply is shown, not stored",
       [&] {
         MessageEntity m = textFrom(kPeer, peer, 0, "忙");
         handlers.autoReplyNotify(m);
       },
       {{peerKey, "onReceiveMsg"}},
       [&](const std::vector<Event>& e) {
         const std::string id = parsed(e[0].json).value["id"].asString();
         EXPECT_NE(id, "0");
         EXPECT_FALSE(stored(std::stoull(id)));
       },
       {"update " + peerKey}},
      {"file received by one of two",
       [&] {
         ASSERT_TRUE(TDbMessage().sqlInsertMessage(textFrom(kSelf, peer, 501, "file")));
         ASSERT_TRUE(TDbMessage().sqlUpdateMessageFileUnrecv(501, kSessionP2p, "1003,1004"));
         handlers.fileRecvNotify(peer, 1003, 501);
       },
       {{peerKey, "onFileRecved"}},
       [&](const std::vector<Event>& e) {
         EXPECT_EQ(TDbMessage().sqlGetMessageFileUnrecv(501, kSessionP2p), "1004");
         EXPECT_EQ(parsed(e[0].json).value["recvId"], 1003);
       },
       {}},
      {"messages deleted",
       [&] {
         for (uint64_t id : {502, 503}) ASSERT_TRUE(TDbMessage().sqlInsertMessage(textFrom(kPeer, peer, id, "x")));
         handlers.msgDelNotify(peer, {502, 503});
       },
       {{peerKey, "onDeleteMsg"}},
       [&](const std::vector<Event>& e) {
         EXPECT_FALSE(stored(502));
         EXPECT_FALSE(stored(503));
         const Json::Value ids = parsed(e[0].json).value["msgId"];
         ASSERT_EQ(ids.size(), 2u);
         EXPECT_EQ(ids[0], "502");
         EXPECT_EQ(ids[1], "503");
       },
       {}},
      {"recall",
       [&] {
         ASSERT_TRUE(TDbMessage().sqlInsertMessage(textFrom(kPeer, peer, 504, "oops")));
         handlers.recallNotify(peer, kPeer, 504);
       },
       {{peerKey, "onRecallMsg"}},
       [&](const std::vector<Event>& e) {
         EXPECT_FALSE(stored(504));
         EXPECT_EQ(parsed(e[0].json).value["msgId"], "504");
       },
       {"update " + peerKey}},
      {"read by the peer", [&] { handlers.msgReadNotify(peer, kPeer, 500); },
       {{"thread", "pause"}, {peerKey, "onRecMsgRead"}},
       [&](const std::vector<Event>& e) {
         EXPECT_EQ(e[0].json, "50");
         EXPECT_EQ(parsed(e[1].json).value["readId"], std::to_string(kPeer));
       },
       {}},
      {"read on another device of the user", [&] { handlers.msgReadNotify(peer, kSelf, 500); },
       {{"thread", "pause"}, {peerKey, "onClearUnReadCount"}}, nullptr, {"remove " + peerKey + " 0"}},
      {"a group someone else made",
       [&] {
         // Newest first in the table, as the server's answer would store them.
         for (uint64_t id : {611, 610}) ASSERT_TRUE(TDbMessage().sqlInsertMessage(textFrom(kPeer, room, id, "x")));
         GroupRecord g = group(77, "项目组");
         handlers.groupInfoNotify(g);
       },
       {{roomKey, "updateUserMap"}, {roomKey, "reloadChat"}, {"server", "syncHistory"}, {roomKey, "syscUpdateMsg"}},
       [&](const std::vector<Event>& e) {
         EXPECT_TRUE(groups.hasGroup(roomKey));
         const Json::Value names = parsed(e[0].json).value;
         EXPECT_EQ(names.getMemberNames(), std::vector<std::string>{roomKey});
         EXPECT_EQ(names[roomKey]["userName"], "项目组");
         EXPECT_EQ(parsed(e[1].json).value["sessionId"], "77");
         EXPECT_EQ(e[2].json, roomKey + " 100");
         const Json::Value synced = parsed(e[3].json).value;
         EXPECT_EQ(synced["session"], roomKey);
         ASSERT_EQ(synced["data"].size(), 2u);
         EXPECT_EQ(synced["data"][0]["id"], "610");
         EXPECT_EQ(synced["data"][1]["id"], "611");
       },
       {}},
      {"the user's own new group opens", [&] {
         GroupRecord g = group(78, "我的组", kSelf);
         handlers.groupInfoNotify(g);
       },
       {{"78_imgroup", "updateUserMap"}, {"78_imgroup", "reloadChat"}, {"main", "showChat"},
        {"server", "syncHistory"}, {"78_imgroup", "syscUpdateMsg"}},
       [&](const std::vector<Event>& e) {
         EXPECT_EQ(parsed(e[2].json).value["key"], "78_imgroup");
         EXPECT_EQ(parsed(e[4].json).value["data"].size(), 0u);
       },
       {}},
      {"the user's own group changed: nothing opens", [&] {
         GroupRecord g = group(78, "新名字", kSelf);
         handlers.groupInfoNotify(g);
       },
       {{"78_imgroup", "updateUserMap"}, {"78_imgroup", "reloadChat"}, {"server", "syncHistory"},
        {"78_imgroup", "syscUpdateMsg"}},
       [&](const std::vector<Event>& e) { EXPECT_EQ(parsed(e[0].json).value["78_imgroup"]["userName"], "新名字"); },
       {}},
      {"ban", [&] { handlers.forbidNotify(room, kSelf, now + 3600); }, {{roomKey, "updateForbidStatus"}},
       [&](const std::vector<Event>&) { EXPECT_TRUE(groups.isForbidden(roomKey)); }, {}},
      {"ban of another lifted: nothing for the page", [&] { handlers.liftBanNotify(room, 1005); }, {}, nullptr, {}},
      {"ban lifted", [&] { handlers.liftBanNotify(room, kSelf); }, {{roomKey, "updateForbidStatus"}},
       [&](const std::vector<Event>& e) {
         EXPECT_FALSE(groups.isForbidden(roomKey));
         EXPECT_EQ(parsed(e[0].json).value["type"], "no");
       },
       {}},
      {"group dissolved", [&] { handlers.groupDelNotify(room); }, {{"window", "closeChat"}, {"main", "onKickedOut"}},
       [&](const std::vector<Event>& e) {
         EXPECT_EQ(e[0].json, roomKey);
         EXPECT_FALSE(groups.hasGroup(roomKey));
         EXPECT_EQ(parsed(e[1].json).value["groupId"], "77");
       },
       {"remove " + roomKey + " 0"}},
      {"an update that leaves the user out",
       [&] {
         // The creator left: the group is gone for the user and does not open.
         GroupRecord g = group(78, "我的组", kSelf, std::to_string(kPeer));
         handlers.groupInfoNotify(g);
       },
       {{"window", "closeChat"}, {"main", "onKickedOut"}, {"78_imgroup", "updateUserMap"},
        {"78_imgroup", "reloadChat"}, {"server", "syncHistory"}, {"78_imgroup", "syscUpdateMsg"}},
       [&](const std::vector<Event>& e) {
         EXPECT_EQ(e[0].json, "78_imgroup");
         EXPECT_EQ(parsed(e[1].json).value["groupId"], "78");
         EXPECT_FALSE(module::getSessionModule()->toJson()["listMap"].isMember("78_imgroup"));
         // The record stays, so the stored history keeps the group's name.
         EXPECT_EQ(groups.getGroupName("78_imgroup"), "我的组");
       },
       {"remove 78_imgroup 0"}},
      {"online", [&] { handlers.onNetworkChange(true); }, {{"main", "network_change"}, {"window", "networkChanged"}},
       [&](const std::vector<Event>& e) { EXPECT_EQ(parsed(e[0].json).value["is_online"], "1"); }, {}},
      {"online again: nothing changed", [&] { handlers.onNetworkChange(true); }, {}, nullptr, {}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    (void)target.take();
    reminders.calls.clear();
    row.push();
    const std::vector<Event> events = target.take();
    std::vector<std::pair<std::string, std::string>> got;
    for (const Event& e : events) got.emplace_back(e.where, e.name);
    EXPECT_EQ(got, row.events);
    EXPECT_EQ(reminders.calls, row.reminders);
    if (row.check && got == row.events) row.check(events);
  }
}

// The user's own message, once the server took it, heads the recent list in
// every kind of chat, also one that had no entry yet; unread counts and
// reminders stay as they were.
TEST_F(PushTable, AnOwnSendHeadsTheRecentList) {
  RecordingTarget target;
  MainPushHandlers handlers(target);
  RecordingReminders reminders;
  RemindersInstalled installed(&reminders);
  const auto now = static_cast<uint32_t>(std::time(nullptr)) + 1000;

  struct Case {
    const char* what;
    TSessionType session;
    uint32_t unreadBefore;  // messages of others waiting in the chat before the send
  };
  const Case cases[] = {
      {"group without an entry", TSessionType(kSessionGroup, 901), 0},
      {"discussion group without an entry", TSessionType(kSessionDiscuss, 902), 0},
      {"group with unread messages", TSessionType(kSessionGroup, 903), 2},
      {"one-to-one chat without an entry", TSessionType(kSessionP2p, 1904), 0},
  };
  uint64_t id = 90000;
  uint32_t time = now;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = c.session.toKey();
    for (uint32_t i = 0; i < c.unreadBefore; ++i) {
      MessageEntity in = textFrom(kPeer, c.session, ++id, "他们的消息");
      in.time = ++time;
      receive(handlers, {in});
    }
    // Someone else wrote more recently elsewhere.
    MessageEntity other = textFrom(kPeer, TSessionType(kSessionP2p, kPeer), ++id, "别处的消息");
    other.time = ++time;
    receive(handlers, {other});
    (void)target.take();
    reminders.calls.clear();

    MessageEntity sent = textFrom(kSelf, c.session, ++id, "我发的消息");
    sent.time = ++time;
    handlers.onSendResult(77, sent);

    const std::vector<Event> events = target.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].where, key);
    EXPECT_EQ(events[0].name, "onHandling");
    EXPECT_TRUE(reminders.calls.empty());
    const Json::Value list = module::getSessionModule()->toJson();
    const Json::Value& normal = list["normalList"];
    ASSERT_GT(normal.size(), 0u);
    EXPECT_EQ(normal[normal.size() - 1].asString(), key) << "the newest comes last";
    const Json::Value& item = list["listMap"][key];
    EXPECT_EQ(item["lastMsg"]["content"].asString(), "我发的消息");
    EXPECT_EQ(item["lastMsg"]["id"].asString(), std::to_string(id));
    EXPECT_EQ(item["unread"].asUInt(), c.unreadBefore);
  }
}

// Messages that arrive together are stored together: each is in the database
// once, every new one is its own page event in the order they came, and each
// chat's entry and reminder change once with the count of the others' messages.
// One stored before (a server sending again what it saw no acknowledgement
// of) is reported stored but neither shown nor counted again.
TEST_F(PushTable, MessagesReceivedTogetherAreStoredOnceAndCountedOncePerChat) {
  RecordingTarget target;
  MainPushHandlers handlers(target);
  RecordingReminders reminders;
  RemindersInstalled installed(&reminders);
  const TSessionType peer(kSessionP2p, kPeer);
  const TSessionType room(kSessionGroup, 77);
  ASSERT_TRUE(TDbMessage().sqlInsertMessage(textFrom(kPeer, peer, 700, "早就收到")));

  const std::vector<bool> reported = receive(handlers, {
      textFrom(kPeer, peer, 701, "一"),
      textFrom(kPeer, room, 702, "二"),
      textFrom(kPeer, peer, 703, "三"),
      textFrom(kPeer, peer, 700, "早就收到"),
      textFrom(kSelf, room, 704, "我的"),
      textFrom(kPeer, peer, 703, "三"),
      textFrom(kPeer, peer, 0, "没有编号"),
  });

  EXPECT_EQ(reported, (std::vector<bool>{true, true, true, true, true, true, false}));
  std::vector<std::string> shown;
  for (const Event& e : target.take()) {
    ASSERT_EQ(e.name, "onReceiveMsg");
    shown.push_back(e.where + " " + parsed(e.json).value["id"].asString());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"1002_p2p 701", "77_imgroup 702", "1002_p2p 703", "77_imgroup 704"}));
  EXPECT_EQ(reminders.calls, (std::vector<std::string>{"push 1002_p2p", "push 77_imgroup"}));
  {
    db::Connection c = db::TSqlite::getInstance().connect();
    db::Statement st = c.db().prepare("select msgid from message order by rowid");
    db::Query rows = st.query();
    std::vector<uint64_t> ids;
    while (rows.next()) ids.push_back(rows.uint64(0));
    EXPECT_EQ(ids, (std::vector<uint64_t>{700, 701, 702, 703, 704}));
  }
  const Json::Value list = module::getSessionModule()->toJson()["listMap"];
  EXPECT_EQ(list["1002_p2p"]["unread"].asUInt(), 2u);
  EXPECT_EQ(list["1002_p2p"]["lastMsg"]["id"].asString(), "703");
  EXPECT_EQ(list["77_imgroup"]["unread"].asUInt(), 1u) << "the user's own message counts for nothing";
  EXPECT_EQ(list["77_imgroup"]["lastMsg"]["id"].asString(), "704");
  std::map<std::string, uint64_t> newest;
  for (const SessionEntity& e : TDbRecentSession().sqlGetAllRecentSessionInfo()) newest[e.key()] = e.latestmsgId;
  EXPECT_EQ(newest, (std::map<std::string, uint64_t>{{"1002_p2p", 703}, {"77_imgroup", 704}}));

  // The same messages again: all in the database already, nothing new to show.
  reminders.calls.clear();
  EXPECT_EQ(receive(handlers, {textFrom(kPeer, peer, 701, "一"), textFrom(kPeer, room, 702, "二")}),
            (std::vector<bool>{true, true}));
  EXPECT_TRUE(target.take().empty());
  EXPECT_TRUE(reminders.calls.empty());
  EXPECT_EQ(module::getSessionModule()->toJson()["listMap"]["1002_p2p"]["unread"].asUInt(), 2u);
}

// A group avatar that changed is fetched when the long link has logged in; an
// icon is made beside the picture at once (the tray shows it without waiting
// for the next sign-in). The chats hear at once and again after the download.
class AvatarsAtLogin : public testsupport::OaSimFixture<PushTable> {
 protected:
  // The server holds a 40 x 30 picture under `key` ("<attachment id>/<name>").
  void serve(const std::string& key) {
    session.use("S");
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    Json::Value config;
    config["avatars"][key] = png.toBase64().toStdString();
    testsupport::OaSim::get().configure(config);
    static_cast<FileTransferModule_Impl*>(module::getFileTransferModule())->setAvatarOwners(&mainwnd::avatarOwners());
  }
  static void expectPictureAndIcon(const std::string& picture, const std::string& icon) {
    EXPECT_EQ(QImage(QString::fromStdString(picture)).size(), QSize(40, 30)) << picture;
    QImageReader reader(QString::fromStdString(icon));
    EXPECT_EQ(reader.format(), "ico") << icon;
    EXPECT_EQ(reader.read().size(), QSize(40, 30)) << icon;
  }
};

TEST_F(AvatarsAtLogin, AChangedGroupAvatarIsFetchedWithItsIcon) {
  ASSERT_NO_FATAL_FAILURE(serve("im_group/78.png"));

  Json::Value item(Json::objectValue);
  item["type"] = "im";
  item["group_id"] = "78";
  item["group_name"] = "设计组";
  item["group_uid"] = std::to_string(kSelf);
  item["image_time"] = "1700000000";
  item["image_ext"] = ".png";
  const GroupRecord record{TJson(item)};
  static_cast<GroupListModule_Impl*>(module::getGroupListModule())->setGroupList({{record.key(), record}});
  ASSERT_TRUE(static_cast<OrgModule_Impl&>(*module::getOrgModule())
                  .ParseOrgXml(R"(<?xml version="1.0" encoding="utf-8"?><o a="1" c="总部"><u a="1002" b="乙" i="0"/></o>)"));

  RecordingTarget target;
  MainPushHandlers handlers(target);
  handlers.onImLoginSucceed();
  ASSERT_TRUE(target.waitFor("updateUserMap", 2));
  const std::string folder = UserDataPaths::getAvatarKindDir(kSessionGroup);
  expectPictureAndIcon(folder + "78_1700000000.png", folder + "78_1700000000.ico");
  std::vector<std::string> names;
  std::string userMap;
  for (const Event& e : target.take()) {
    names.push_back(e.name);
    if (e.name == "updateUserMap") userMap = e.json;
    // A chat open in its own window shows what the reconnection synchronised.
    if (e.name == "updateAllChatMsg") {
      EXPECT_EQ(e.where, "all");
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"updateAllChatMsg", "updateUserMap", "updateChatList", "getUnRemindSms",
                                             "updateAllChatMsg", "updateUserMap"}));
  EXPECT_EQ(parsed(userMap).value[record.key()]["avatar"], "imgroup/78_1700000000.png");
  // The organisation's users come with the groups.
  EXPECT_EQ(parsed(userMap).value["1002_p2p"]["userName"], "乙");

  // Fetched once: the next login finds nothing to fetch.
  handlers.onImLoginSucceed();
  names.clear();
  for (const Event& e : target.take()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"updateAllChatMsg", "updateUserMap", "updateChatList", "getUnRemindSms"}));
}

// A user who changes avatar during the session: the picture is fetched under
// its new name with its icon beside it, then the page hears the new user map.
TEST_F(AvatarsAtLogin, AUsersNewAvatarPushedInTheSessionIsFetchedWithItsIcon) {
  ASSERT_NO_FATAL_FAILURE(serve("avatar/new.png"));
  auto& org = static_cast<OrgModule_Impl&>(*module::getOrgModule());
  ASSERT_TRUE(org.ParseOrgXml(R"(<?xml version="1.0" encoding="utf-8"?><o a="1" c="总部"><u a="1002" b="乙" i="0"/></o>)"));
  RecordingTarget target;
  MainPushHandlers handlers(target, [] { return int64_t{1700000500}; });
  const TSessionType peer(kSessionP2p, kPeer);
  handlers.avatarNotify("new.png", peer);
  ASSERT_TRUE(target.waitFor("updateUserMap", 1));
  const std::string folder = UserDataPaths::getAvatarKindDir(kSessionP2p);
  expectPictureAndIcon(folder + "new.png", folder + "new.ico");
  const std::vector<Event> events = target.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(parsed(events[0].json).value[peer.toKey()]["avatar"].asString().rfind("p2p/new.png?", 0), 0u);

  // Someone the organisation does not know: nothing is fetched.
  const size_t requests = testsupport::OaSim::get().requests().size();
  handlers.avatarNotify("new.png", TSessionType(kSessionP2p, 4242));
  EXPECT_TRUE(target.take().empty());
  EXPECT_EQ(testsupport::OaSim::get().requests().size(), requests);
}

// A refused login asks for a re-login only 120 s after the window came up or
// after the last re-login that gave a new session; asking alone does not count.
TEST(ReLoginPace, OnlyASuccessfulReLoginStartsTheWait) {
  RecordingTarget target;
  int64_t now = 1000;
  MainPushHandlers handlers(target, [&] { return now; });
  struct Step {
    int64_t at;
    bool succeeded;  // the re-login asked for before this step gave a new session, at `at`
    bool asks;
  };
  const std::vector<Step> steps = {
      {1120, false, false},  // 120 s after the window came up
      {1121, false, true},
      {1122, false, true},   // the first one failed or kept the session: ask again
      {1200, true, false},   // a new session at 1200
      {1320, false, false},
      {1321, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    now = step.at;
    if (step.succeeded) handlers.reLoggedIn();
    (void)target.take();
    handlers.onReLogin();
    const std::vector<Event> events = target.take();
    std::vector<std::string> names;
    for (const Event& e : events) names.push_back(e.name);
    EXPECT_EQ(names, step.asks ? std::vector<std::string>{"ReLogin"} : std::vector<std::string>{});
  }
}

// The main window as the program builds it: a check of the web login that
// gives a new session id has the long link log in again with that id (a link
// that is up is not connected anew, so only a login reaches the server), after
// the web windows took the new cookies. An unchanged id does neither.
TEST(ReLoginOfTheWindow, ANewSessionLogsTheLongLinkInAgain) {
  const auto& sim = testsupport::OaSim::get();
  sim.reset();
  module::MainContext* ctx = module::getMainContext();
  ctx->setServerAddress(sim.url(""));
  ctx->getLoginInput()->userName = "tester";
  ctx->getLoginInput()->passWord = "secret";
  ctx->setSessionId("sess-8f3a9c1d");
  std::vector<std::string> steps;
  MainWindowModules modules;
  modules.start = [&] { steps.push_back("connect"); };
  modules.login = [&] { steps.push_back("login " + module::getMainContext()->getSessionId()); };
  modules.refreshWebCookies = [&] { steps.push_back("cookies"); };
  CMainWnd window(std::move(modules));
  // Answered, so that two checks never cross: the client handles replies on
  // whichever HTTP worker took the call, and an older reply handled last
  // would bring its session back.
  const auto checked = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t sent = 0;
      for (const Json::Value& r : sim.requestsTo("/quorvel/interface/interface.php"))
        sent += r["fields"]["ACTION"].asString() == "check_login";
      if (sent >= n && sim.answering() == 0) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return false;
  };
  window.serverCalls().ReLogin();  // the server still holds the same session
  ASSERT_TRUE(checked(1));
  sim.configure([] {
    Json::Value v;
    v["relogin_session_id"] = "sess-again";
    return v;
  }());
  window.serverCalls().ReLogin();
  ASSERT_TRUE(checked(2));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (steps.size() < 2 && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(steps, (std::vector<std::string>{"cookies", "login sess-again"}));
  ctx->setSessionId("sess-8f3a9c1d");
}

// However often a refresh is asked for, one request is on its way at a time
// and at most one waits behind it; asks while nothing is on its way send at once.
TEST(RefreshGate, ManyAsksWhileOneIsOnItsWayMakeOneMoreRequest) {
  std::mutex lock;
  std::vector<std::function<void()>> onTheirWay;  // the done of each request sent
  auto gate = mainwnd::makeRefreshGate([&](std::function<void()> done) {
    std::lock_guard hold(lock);
    onTheirWay.push_back(std::move(done));
  });
  const auto sent = [&] {
    std::lock_guard hold(lock);
    return onTheirWay.size();
  };
  const auto answer = [&](size_t n) {
    std::function<void()> done;
    {
      std::lock_guard hold(lock);
      done = onTheirWay.at(n);
    }
    done();
  };

  gate->ask();
  EXPECT_EQ(sent(), 1u);
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t) askers.emplace_back([&] {
    for (int i = 0; i < 1000; ++i) gate->ask();
  });
  for (std::thread& t : askers) t.join();
  EXPECT_EQ(sent(), 1u) << "nothing more while the first is on its way";
  answer(0);
  EXPECT_EQ(sent(), 2u) << "the asks meanwhile: one more request";
  answer(1);
  EXPECT_EQ(sent(), 2u) << "nothing was asked while the second was on its way";
  gate->ask();
  EXPECT_EQ(sent(), 3u) << "an ask with nothing on its way goes at once";
}

TEST(MainMenu, ItemsInOrderWithTheirTextsOrDefaults) {
  const std::string dir = testsupport::makeTempDir("lang");
  // A language file that lacks "relogin": that item shows its default text.
  testsupport::writeFile(dir + "en.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<Texts><Text id="mainPage" value="Main panel"/><Text id="exit" value="Exit"/></Texts>)");
  ASSERT_TRUE(LanguageTable::instance().load(dir + "en.xml"));
  std::vector<std::string> clicked;
  CMainMenuWnd menu(nullptr, [&](const std::string& name) { clicked.push_back(name); }, nullptr);
  const QList<QAction*> actions = menu.actions();
  ASSERT_EQ(actions.size(), 8);
  const char* names[] = {"mainPage", "sysConfig", "msgManager", "clearCacheAndRestart",
                         "changeUser", "reLogin", "about", "exit"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(actions[i]->objectName().toStdString(), names[i]);
  EXPECT_EQ(actions[0]->text().toStdString(), "Main panel");
  EXPECT_EQ(actions[5]->text().toStdString(), "重新登录");
  EXPECT_EQ(actions[7]->text().toStdString(), "Exit");
  actions[7]->trigger();
  EXPECT_EQ(clicked, std::vector<std::string>{"exit"});
  // A hidden menu covers no point of the screen.
  EXPECT_FALSE(menu.hitTest(QPoint(0, 0)));
}

}  // namespace
