// The reminder module without a display: merging, filtering, opening, the
// presentation and flash calls, the type table, and many threads at once.
#include "remind/remind_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Users 1 to 999 and the groups 7_imgroup and 8_lsgroup exist; user 5 is 张三.
struct Directory : SessionDirectory {
  util::IdSet departmentMembers(uint32_t) const override { return {}; }
  // Department 3 exists, with default fields; for other ids the empty optional means there is no
  // such department.
  std::optional<Department> department(uint32_t id) const override {
    return id == 3 ? std::optional<Department>(Department{}) : std::nullopt;
  }
  // A null value is how this directory says that a user does not exist; id 0 counts as unknown
  // too.
  Json::Value userJson(uint32_t id) const override { return id > 0 && id < 1000 ? Json::Value("user") : Json::Value(); }
  std::string userName(uint32_t id) const override { return id == 5 ? "张三" : ""; }
  util::IdSet groupMembers(const std::string&) const override { return {}; }
  Json::Value groupUserJson(const std::string& key) const override {
    return key == "7_imgroup" || key == "8_lsgroup" ? Json::Value("group") : Json::Value();
  }
  Json::Value groupJson(const std::string&) const override { return {}; }
};

// The doubles record under a lock: the module calls them on its callers' threads.
struct Mode : RemindMode {
  std::mutex lock;
  // Keeps the order of the calls, so a test can tell a refresh of one key from a refresh of
  // everything.
  std::vector<std::string> updates;  // "*" for updateAll
  int activations = 0;
  void update(const std::string& key) override {
    std::lock_guard hold(lock);
    updates.push_back(key);
  }
  void updateAll() override {
    std::lock_guard hold(lock);
    updates.push_back("*");
  }
  void activate() override { ++activations; }
};

// Records what the module asks of the application: flash states in call order, chats opened with
// their notice id, and the keys of sessions reported as cleared.
struct Callback : IRemindCallback {
  std::mutex lock;
  std::vector<bool> flashes;
  std::vector<std::pair<std::string, uint32_t>> opened;
  std::vector<std::string> cleared;
  void flash(bool on) override {
    std::lock_guard hold(lock);
    flashes.push_back(on);
  }
  void openChat(const std::string& key, uint32_t smsid) override { opened.emplace_back(key, smsid); }
  void onClearUnread(const TSessionType& s) override { cleared.push_back(s.toKey()); }
};

// Builds a chat unit whose sender is user 5, the one user Directory has a name for, so summaries
// of group messages can show it.
RemindUnit chat(uint32_t id, int count, uint32_t time, const std::string& text, int kind = kSessionP2p, int atMe = 0) {
  return RemindUnit::fromSession(TSessionType(kind, id), count, atMe, time, text, 5, 1);
}

// Builds a notice the way it arrives, from JSON in which uid and type are strings while smsid and
// time are numbers. The text goes in unescaped, so it must hold no quotes or backslashes.
RemindUnit notice(uint32_t uid, uint32_t smsid, uint32_t time, const std::string& text, const std::string& type = "2") {
  TJson j;
  EXPECT_TRUE(j.parse(R"({"uid":")" + std::to_string(uid) + R"(","smsid":)" + std::to_string(smsid) +
                      R"(,"content":")" + text + R"(","time":)" + std::to_string(time) + R"(,"type":")" + type + "\"}"));
  return RemindUnit(j);
}

// Wires a fresh module to the doubles but leaves init and setShowMsg to each test, since the state
// before those calls is itself tested. The module is declared last and so destroyed first, while
// the doubles it was given still exist.
class Reminders : public ::testing::Test {
 protected:
  void SetUp() override {
    setSessionDirectory(&directory);
    module.setModes(&tray, &floating);
    module.setCallback(&callback);
  }
  // The session directory is global, so it is reset before the fixture's own Directory is
  // destroyed; otherwise the pointer would dangle into the next test.
  void TearDown() override { setSessionDirectory(nullptr); }
  Directory directory;
  Mode tray, floating;
  Callback callback;
  RemindModule_Impl module;
};

// Exercises RemindItem without a module. Chat units of one session merge into one unit with added
// counts, and a notice is identified by its smsid, so a repeat replaces the earlier one. In the
// fourth case 2 messages and two notices give count 4 in 3 units, and the notice from time 300
// comes first.
TEST(RemindItem, MergingTable) {
  struct Case {
    const char* what;
    std::vector<RemindUnit> pushes;
    int count;        // of the item, messages shown
    size_t units;     // units kept
    std::u16string firstContent;
    int atMeType;
  } cases[] = {
      {"counts add up, later content wins", {chat(1, 2, 100, "old"), chat(1, 3, 200, "new")}, 5, 1, u"new", 0},
      {"older push adds its count, keeps the newer content", {chat(1, 2, 200, "new"), chat(1, 3, 100, "old")}, 5, 1, u"new", 0},
      {"same notice twice stays one", {notice(1, 9, 100, "n"), notice(1, 9, 150, "n2")}, 1, 1, u"n2", 0},
      {"notices keep their own units", {chat(1, 2, 100, "m"), notice(1, 9, 300, "a"), notice(1, 10, 200, "b")}, 4, 3, u"a", 0},
      {"strongest mention wins", {chat(7, 1, 100, "x", kSessionGroup, 2), chat(7, 1, 200, "y", kSessionGroup, 1)}, 2, 1, u"y", 2},
  };
  for (const auto& c : cases) {
    RemindItem item;
    for (const auto& u : c.pushes) item.push(u);
    EXPECT_EQ(item.count(true), c.count) << c.what;
    EXPECT_EQ(item.units().size(), c.units) << c.what;
    // Has to stop the test here, because the lines below dereference the result.
    ASSERT_TRUE(item.first(true)) << c.what;
    EXPECT_EQ(item.first(true)->content, c.firstContent) << c.what;
    // The first unit carries the total of the whole item, not its own count: in the fourth case
    // notice "a" reports 4.
    EXPECT_EQ(item.first(true)->count, c.count) << c.what;
    // The strongest mention is kept even when a later message brings new content: mention 2 at
    // time 100 survives mention 1 at time 200.
    EXPECT_EQ(item.first(true)->atMeType, c.atMeType) << c.what;
  }
}

// Chat messages are hidden until setShowMsg(true). They are still stored while hidden: the chat
// pushed first shows up with its count of 2 once the setting changes.
TEST_F(Reminders, ShowMessagesFilter) {
  module.push(chat(1, 2, 100, "hello"));
  EXPECT_FALSE(module.getRemindItem("1_p2p"));
  EXPECT_FALSE(module.getRemindUnits("1_p2p"));
  EXPECT_FALSE(module.hasRemind());
  EXPECT_TRUE(module.getAllRemind().empty());
  const RemindOpreateParam none = module.getRemindParam("1_p2p");
  EXPECT_TRUE(none.none);

  module.init(false);
  // Drops whatever init recorded, so that the next check counts refreshes from setShowMsg alone.
  tray.updates.clear();
  module.setShowMsg(true);
  EXPECT_EQ(tray.updates, std::vector<std::string>{"*"});
  module.setShowMsg(true);  // unchanged: no refresh
  EXPECT_EQ(tray.updates.size(), 1u);
  EXPECT_TRUE(module.hasRemind());
  ASSERT_EQ(module.getAllRemind().size(), 1u);
  EXPECT_EQ(module.getRemindUnits("1_p2p")->count, 2);

  // A notice counts even with messages hidden, and keeps its own unit.
  module.push(notice(1, 77, 50, "mail"));
  module.setShowMsg(false);
  ASSERT_TRUE(module.getRemindItem("1_p2p"));
  // The chat at time 100 is newer than the notice at 50, but hidden messages are passed over, so
  // the notice is the first unit and its count leaves out the two messages.
  EXPECT_EQ(module.getRemindUnits("1_p2p")->smsid, 77u);
  EXPECT_EQ(module.getRemindUnits("1_p2p")->count, 1);
}

TEST_F(Reminders, ListNewestFirstAndEmptiedKeysSkipped) {
  module.setShowMsg(true);
  module.push(chat(1, 1, 100, "a"));
  module.push(chat(2, 1, 300, "b"));
  module.push(notice(3, 5, 200, "c"));
  std::vector<std::string> keys;
  for (const auto& u : module.getAllRemind()) keys.push_back(u.key());
  // The order follows the times 300, 200 and 100, not the order of pushing.
  EXPECT_EQ(keys, (std::vector<std::string>{"2_p2p", "3_p2p", "1_p2p"}));
  EXPECT_EQ(module.getFirstRemindKey(), "2_p2p");

  module.pushMsgs({});  // every chat reminder goes, notices stay
  keys.clear();
  for (const auto& u : module.getAllRemind()) keys.push_back(u.key());
  EXPECT_EQ(keys, std::vector<std::string>{"3_p2p"});
}

// List pushes drop sessions the directory does not know: users 5000 and 6000 and group 9
// disappear. Department 3 is looked up through department(), and the later notice list leaves the
// chats in place.
TEST_F(Reminders, KnownSessionFilterOfListPushes) {
  module.setShowMsg(true);
  module.pushMsgs({chat(5, 1, 1, "known"), chat(5000, 1, 2, "unknown user"), chat(7, 1, 3, "group", kSessionGroup),
                   chat(9, 1, 4, "unknown group", kSessionGroup), chat(3, 1, 5, "dept", kSessionDept)});
  module.pushSmss({notice(6, 1, 6, "n"), notice(6000, 2, 7, "unknown")});
  std::set<std::string> keys;
  for (const auto& u : module.getAllRemind()) keys.insert(u.key());
  EXPECT_EQ(keys, (std::set<std::string>{"5_p2p", "7_imgroup", "3_dpgroup", "6_p2p"}));
}

TEST_F(Reminders, RemoveKeepsNoticesAndTheLastUnitTakesTheKey) {
  module.setShowMsg(true);
  module.push(chat(1, 2, 100, "m"));
  module.push(notice(1, 9, 50, "n"));
  // Id 0 removes the session's chat messages; a notice has to be named by its own smsid.
  module.remove("1_p2p", 0);
  ASSERT_TRUE(module.getRemindItem("1_p2p"));
  EXPECT_EQ(module.getRemindItem("1_p2p")->units().size(), 1u);
  module.remove("1_p2p", 9);
  EXPECT_FALSE(module.getRemindItem("1_p2p"));
  EXPECT_TRUE(module.getAllRemind().empty());
}

TEST_F(Reminders, OpeningAndFlashing) {
  module.setShowMsg(true);
  // An empty key stands for the newest reminder, and the flag says whether the chat is opened or
  // the reminder just cleared.
  module.openRemind("", true);  // nothing pending
  EXPECT_TRUE(callback.opened.empty());

  module.push(chat(1, 1, 100, "a"));
  module.push(notice(2, 4294967295u, 200, "top id"));
  EXPECT_EQ(callback.flashes.back(), true);
  // The newest reminder is a notice whose id is the largest 32-bit value:
  // it is a real id, not "nothing".
  module.openRemind("", true);
  ASSERT_EQ(callback.opened.size(), 1u);
  EXPECT_EQ(callback.opened[0], (std::pair<std::string, uint32_t>{"2_p2p", 4294967295u}));
  module.openRemind("1_p2p", false);  // cleared without opening
  EXPECT_EQ(callback.opened.size(), 1u);
  // Opening 2_p2p had already removed its notice, so clearing 1_p2p leaves nothing and the
  // flashing stops.
  EXPECT_FALSE(module.hasRemind());
  EXPECT_EQ(callback.flashes.back(), false);

  module.push(notice(2, 8, 300, "x"));
  module.removeSmsUnread(TSessionType(kSessionP2p, 2), 8);
  // The whole list is compared, which also shows that the earlier openRemind calls reported
  // nothing through onClearUnread.
  EXPECT_EQ(callback.cleared, std::vector<std::string>{"2_p2p"});
  module.push(chat(1, 1, 100, "a"));
  module.openAllRemind(true);
  EXPECT_FALSE(module.hasRemind());
  EXPECT_EQ(callback.flashes.back(), false);
}

// Before init a push is stored but reaches no presentation. init(false) then activates the tray
// and refreshes it once for everything pending, and later pushes refresh just their own key.
TEST_F(Reminders, InitShowsEarlierRemindersOnceOnTheChosenPresentation) {
  module.setShowMsg(true);
  module.push(chat(1, 1, 100, "before"));
  EXPECT_TRUE(tray.updates.empty());
  module.init(false);
  EXPECT_EQ(tray.activations, 1);
  EXPECT_EQ(tray.updates, std::vector<std::string>{"*"});
  EXPECT_TRUE(floating.updates.empty());
  // A second init with the same choice must not refresh again.
  module.init(false);
  EXPECT_EQ(tray.updates.size(), 1u);
  module.push(chat(2, 1, 100, "after"));
  EXPECT_EQ(tray.updates.back(), "2_p2p");
}

TEST_F(Reminders, SummaryNamesTheSenderOfGroupMessagesOnly) {
  EXPECT_EQ(chat(7, 1, 1, "hi", kSessionGroup).summary(), u"张三:hi");
  EXPECT_EQ(chat(1, 1, 1, "hi").summary(), u"hi");
  RemindUnit system = chat(7, 1, 1, "joined", kSessionGroup);
  // With this message type the text stands alone, although the sender has a name.
  system.msgType = 7;
  EXPECT_EQ(system.summary(), u"joined");
  RemindUnit unknown = chat(7, 1, 1, "hi", kSessionGroup);
  // User 6 has no name in Directory, so the prefix is dropped together with its colon.
  unknown.senderId = 6;
  EXPECT_EQ(unknown.summary(), u"hi");
}

// Lookup is case sensitive: "WIKI" has its own entry, while "wiki" gets the same general fallback
// as an empty id. An entry is more than its language key, as "users" and "dept" share one but
// differ in icon.
TEST(RemindTypes, TableAndFallback) {
  EXPECT_EQ(remindTypeIdCount(), 57u);
  struct Case {
    std::string id;
    std::string key, icon;
  } cases[] = {
      {"6_1", "attendanceRemind", "attendance.png"}, {"11_40", "approveCenterRemind", "workflow.png"},
      {"45", "calendarRemind", "calendar.png"},      {"WIKI", "wikiRemind", "wiki.png"},
      {"users", "msgRemind", "msg.png"},             {"dept", "msgRemind", "group.png"},
      {"wiki", "remind", "remind.png"},              {"", "remind", "remind.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findRemindTypeInfo(c.id).languageKey, c.key) << c.id;
    EXPECT_EQ(findRemindTypeInfo(c.id).icon, c.icon) << c.id;
  }
  EXPECT_EQ(findRemindTypeInfo("45").caption(), u"您有周期性事务提醒");
  EXPECT_EQ(findRemindTypeInfo("5").caption(), u"发来日程安排");
  // A chat takes its type from the kind of session, a notice from the type field it arrived with.
  EXPECT_EQ(chat(7, 1, 1, "x", kSessionDiscuss).typeKey(), "discuss");
  EXPECT_EQ(notice(1, 1, 1, "x", "6_1").typeKey(), "6_1");
}

// Four threads push 10,000 units each while a fifth reads and removes.
TEST_F(Reminders, ManyThreadsPushWhileOthersRead) {
  module.setShowMsg(true);
  module.init(false);
  // 40000 pushes in all. Each thread sends 9000 chat units and 1000 notices.
  constexpr int kThreads = 4, kUnits = 10000;
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kUnits; ++i) {
        // Each thread its own ten conversations and, every tenth unit, a notice.
        const uint32_t id = static_cast<uint32_t>(t * 10 + i % 10 + 1);
        // Since the id also depends on i % 10, the notices all go to the thread's tenth
        // conversation. Their smsids 9, 19, up to 9999 differ, so none replaces another.
        if (i % 10 == 9) {
          module.push(notice(id, static_cast<uint32_t>(i), static_cast<uint32_t>(i), "n"));
        } else {
          module.push(chat(id, 1, static_cast<uint32_t>(i), "m"));
        }
      }
    });
  }
  std::atomic<bool> done{false};
  // Checks no values, because they change while it runs; its job is to overlap reads with the
  // pushes.
  std::thread reader([&] {
    while (!done.load()) {
      for (const auto& u : module.getAllRemind()) {
        if (auto item = module.getRemindItem(u.key())) (void)item->count(true);
      }
      (void)module.getRemindParam({});
      (void)module.hasRemind();
    }
  });
  // The pushers are joined before done is set, so the reader stays active for the whole of the
  // pushing. It is joined in turn before the totals are taken.
  for (auto& p : pushers) p.join();
  done = true;
  reader.join();
  int total = 0;
  for (const auto& u : module.getAllRemind()) total += u.count;
  // Chat units add up; each notice counts once.
  EXPECT_EQ(total, kThreads * kUnits);
  // Ids run from 1 to 10 in the first thread and from 31 to 40 in the last, so no two threads
  // share a key.
  EXPECT_EQ(module.getAllRemind().size(), static_cast<size_t>(kThreads * 10));
}

}  // namespace
