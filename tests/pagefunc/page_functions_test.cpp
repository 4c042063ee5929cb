// Page functions called as a page would call them, without a page: a window
// that records what it sends back, a real database file, the real voice
// library and the simulated OA server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "browser/page_window.h"
#include "chat/chat_functions.h"
#include "core/main_context.h"
#include "core/sys_config.h"
#include "db/database.h"
#include "fs/file_url.h"
#include "fs/paths.h"
#include "login/login_functions.h"
#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "pagefunc/history_component.h"
#include "pagefunc/local_files.h"
#include "pagefunc/neighbours.h"
#include "pagefunc/record_components.h"
#include "smallwnd/small_functions.h"
#include "support/oa_sim.h"
#include "tasks/http_tasks.h"
#include "support/test_env.h"
#include "util/charset.h"
#include "util/json.h"
#include "util/page_reply.h"

namespace {

// A page window without a page: replies and events are recorded.
class RecordingWnd : public CCefDuiWnd {
 public:
  RecordingWnd() : CCefDuiWnd("ChatWnd") {}
  // The window takes ownership of the new set through setFunctions, so the raw pointer is taken
  // before the move. It stays good only as long as the window keeps that set.
  template <class Set, class... Args>
  Set* use(Args&&... args) {
    auto set = std::make_unique<Set>(this, std::forward<Args>(args)...);
    Set* raw = set.get();
    setFunctions(std::move(set));
    return raw;
  }
  std::string GetWindowKey() const override { return "test"; }
  // A reply from a thread other than the window's is handed to postJsInvoke and not recorded here.
  // So sent grows only on the window's own thread and needs no lock, but a reply posted this way
  // shows up only once the event loop runs.
  void JsInvoke(const std::string& name, const std::string& json) override {
    if (QThread::currentThread() != thread()) {
      postJsInvoke(name, json);
      return;
    }
    sent.emplace_back(name, json);
  }
  // The page calls `name` with `args`; answers what came back under its call name.
  std::vector<TJson> call(const std::string& name, const std::string& args) {
    const std::string callName = name + "000001";
    // Every call of one function uses the same suffix, so a reply left from an earlier call would
    // pass for an answer to this one. Clearing also limits the recorded events to those of the
    // latest call.
    sent.clear();
    functions()->exec(callName, args);
    return repliesTo(callName);
  }
  // The name must match in full: a reply is found under the function name with its suffix, while
  // an event such as onHandling is found under its bare name. Text that does not parse fails the
  // test but is still counted.
  std::vector<TJson> repliesTo(const std::string& callName) const {
    std::vector<TJson> out;
    for (const auto& [n, json] : sent) {
      if (n != callName) continue;
      TJson j;
      EXPECT_TRUE(j.parse(json)) << json;
      out.push_back(j);
    }
    return out;
  }
  // Runs the UI loop until a reply to the call arrives (replies of pool work hop here).
  TJson awaitReply(const std::string& name) {
    const std::string callName = name + "000001";
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // After 60 seconds the loop ends without a reply and the caller gets a default TJson, so a
    // lost reply fails the caller's checks and does not hang the run.
    deadline.start(60000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!repliesTo(callName).empty()) loop.quit();
    });
    // An interval of zero fires whenever the loop has no other events waiting, so the reply is
    // seen right after the event that delivered it.
    poll.start(0);
    // The reply may already have come while the call itself ran; then the loop is not entered at
    // all.
    if (repliesTo(callName).empty()) loop.exec();
    const auto replies = repliesTo(callName);
    return replies.empty() ? TJson() : replies.front();
  }
  std::vector<std::pair<std::string, std::string>> sent;
};

// A set on a chat window with its database open.
class PageFunctions : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test works on a missing user
  // folder or a closed database.
  void SetUp() override {
    ASSERT_TRUE(UserDataPaths::initUserFolder("pagefunc", 1001));
    ASSERT_TRUE(db::openDatabase(UserDataPaths::getDbPath()));
    module::getMainContext()->setUid(1001);
  }
  // The time follows from the id, so ordering by id and ordering by time agree: message 605 gets
  // 1700000605. The talker is 1002 whatever the session, so a message from someone else needs its
  // talkerId set afterwards.
  static MessageEntity text(uint64_t id, TSessionType session, const std::string& body) {
    MessageEntity m;
    m.msgId = id;
    m.talkerId = 1002;
    m.session = session;
    m.time = static_cast<uint32_t>(1700000000 + id);
    m.body = makeTextBody(util::utf8ToWide(body));
    return m;
  }
  // The messages sit in a list inside the reply's data object, and their ids are strings, which
  // keeps all 64 bits on the way through a page. A reply without that list gives an empty vector.
  static std::vector<uint64_t> ids(const TJson& reply) {
    std::vector<uint64_t> out;
    for (const auto& m : reply.value["data"]["data"]) out.push_back(std::stoull(m["id"].asString()));
    return out;
  }
};

}  // namespace

TEST_F(PageFunctions, FilesThePageNamesMustBeTheUsersOrTheClients) {
  const std::string inside = UserDataPaths::getTempDir() + "note.txt";
  std::ofstream(inside) << "x";
  // The file lies beside the data root, so its place alone does not make it acceptable. It must be
  // checked before allow is called for it, and again after.
  const std::string picked = testsupport::dataRoot() + "../picked-by-user.txt";
  std::ofstream(picked) << "y";
  LocalFiles files;
  struct {
    std::string path;
    bool allowed;
  } cases[] = {
      {"/etc/passwd", false},
      {inside, true},
      {"file://" + inside, true},
      {picked, false},
      {UserDataPaths::getTempDir() + "missing.txt", false},
      {"relative/path.txt", false},
  };
  // check answers the accepted local path, or an empty string for a refusal. A missing file is
  // refused even in the temp folder, where an existing one is accepted.
  for (const auto& c : cases) EXPECT_EQ(!files.check(c.path).empty(), c.allowed) << c.path;
  files.allow(picked);
  EXPECT_FALSE(files.check(picked).empty());
  std::filesystem::remove(picked);
}

// The data root's settings, database, logs, dumps and browser data are never
// a page's: not by path, not by file URL, not through a link in an allowed
// folder, not even when the user picked them.
TEST_F(PageFunctions, TheClientsPrivateFilesAreNeverThePages) {
  const std::string root = UserDataPaths::getRootDir();
  const std::string picture = UserDataPaths::getImageDir() + "p.png";
  const std::string received = UserDataPaths::getFileReceiveDir() + "report.pdf";
  const std::string link = UserDataPaths::getTempDir() + "innocent.txt";
  const std::vector<std::string> secret = {
      UserDataPaths::getGlobalConfigPath(), UserDataPaths::getAccountConfigPath(), UserDataPaths::getMsgDir() + "data.db",
      UserDataPaths::getLogDir() + "quorvel_20261217.log", UserDataPaths::getDmpDir() + "crash.txt",
      UserDataPaths::getCefCacheDir() + "Cookies"};
  for (const std::string& path : secret) testsupport::writeFile(path, "secret");
  for (const std::string& path : {picture, received}) testsupport::writeFile(path, "mine");
  // create_symlink fails when the name is taken, as after an earlier run. The removal takes away
  // the link itself, not the settings file it points to.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(UserDataPaths::getGlobalConfigPath(), link);
  LocalFiles files;
  for (const std::string& path : secret) {
    // Allowing the path first makes this the hardest case: the refusal has to win over the user's
    // own choice.
    files.allow(path);
    EXPECT_EQ(files.check(path), "") << path;
    EXPECT_EQ(files.check(util::fileUrlFromPath(path)), "") << path;
    EXPECT_FALSE(LocalFiles::isClientFile(path)) << path;
  }
  EXPECT_EQ(files.check(link), "");
  // The detour through config/.. ends in the same config folder, so the answer has to rest on the
  // file reached and not on how the path is spelled.
  EXPECT_EQ(files.check(root + "config/../config/global.kx"), "");
  for (const std::string& path : {picture, received}) {
    // A path and its file URL both come back as the plain path, so a caller can use the result
    // directly whichever form the page sent.
    EXPECT_EQ(files.check(path), path);
    EXPECT_EQ(files.check(util::fileUrlFromPath(path)), path);
    EXPECT_TRUE(LocalFiles::isClientFile(path)) << path;
  }
  EXPECT_TRUE(isClientVoiceFile(received));
  EXPECT_FALSE(isClientVoiceFile(UserDataPaths::getGlobalConfigPath()));
}

TEST_F(PageFunctions, ProgramsAndDesktopEntriesAreNeverOpened) {
  const std::string folder = UserDataPaths::getTempDir();
  // The capital D makes sure that the extension is compared without regard to case.
  const std::string program = folder + "run.sh", entry = folder + "x.Desktop", plain = folder + "report.pdf";
  // All three files have the same script text, so only the execute permission and the extension
  // can tell them apart; the content of report.pdf does not count against it.
  for (const auto& p : {program, entry, plain}) std::ofstream(p) << "#!/bin/sh\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  EXPECT_FALSE(LocalFiles::safeToOpen(program));
  EXPECT_FALSE(LocalFiles::safeToOpen(entry));
  EXPECT_TRUE(LocalFiles::safeToOpen(plain));
  // A folder carries execute bits too, as the right to enter it, so the permission test must not
  // turn folders away.
  EXPECT_TRUE(LocalFiles::safeToOpen(folder));
}

TEST_F(PageFunctions, ViewFunctionsRefuseFilesOutsideTheWindowsSet) {
  RecordingWnd w;
  w.use<JsFunctionChatImpl>();
  // A refusal is still answered, with exactly one reply of status 0, so the page is not left
  // waiting.
  for (const char* name : {"previewFile", "dropFileOut"}) {
    const auto replies = w.call(name, R"({"url":"/etc/passwd"})");
    ASSERT_EQ(replies.size(), 1u) << name;
    EXPECT_EQ(replies[0].getInt("status"), 0u) << name;
  }
  const auto folder = w.call("openFolder", R"({"path":"file:///etc/passwd"})");
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_EQ(folder[0].getInt("status"), 0u);
}

TEST_F(PageFunctions, FileMessagesTooSmallOrTooLargeFailWithoutAReply) {
  TJson login;
  ASSERT_TRUE(login.parse(R"({"uid":1001,"upload_max_filesize":2})"));
  module::getMainContext()->parseLoginData(login);
  RecordingWnd w;
  w.use<JsFunctionChatImpl>();
  // The login data sets the limit to 2, meaning megabytes. 2u << 20 is 2097152 bytes, exactly that
  // limit, so a file that reaches the limit is already refused, as is one of 0 bytes.
  struct {
    uint64_t size;
    const char* text;
  } cases[] = {{0, "无法发送空文件，请您重新选择。"}, {2u << 20, "文件无法发送，大小超过2M"}};
  for (const auto& c : cases) {
    const std::string args = R"({"to":"1002","scene":"p2p","type":"file","clientId":"77","content":{"name":"a.bin","size":)" +
                             std::to_string(c.size) + R"(,"url":"/tmp/a.bin"}})";
    EXPECT_TRUE(w.call("sendMsg", args).empty()) << c.size;
    // The failure arrives as an event and not as a reply to sendMsg. It is still in sent because
    // only the next call clears it, which is also why each round sees exactly one.
    const auto events = w.repliesTo("onHandling");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].getString("clientId"), "77");
    EXPECT_EQ(events[0].getString("status"), "fail");
    EXPECT_EQ(events[0].getString("msg"), c.text);
  }
}

TEST_F(PageFunctions, TextsGoToTheOutgoingQueueWithTheirClientId) {
  std::vector<std::pair<uint64_t, std::string>> queued;
  // The lambda holds a reference to a local vector but is stored in an object that outlives the
  // test, so it must be taken out again before the test returns.
  pagefunc::neighbours().sendMessage = [&](uint64_t id, const MessageEntity& m) {
    queued.emplace_back(id, m.getSessionKey());
  };
  RecordingWnd w;
  w.use<JsFunctionChatImpl>();
  // The client id is 2^64 - 1, the largest a uint64_t holds. It travels as a string, since a JSON
  // number read as a double would be rounded.
  const auto replies =
      w.call("sendMsg", R"({"to":"1002","scene":"p2p","type":"text","clientId":"18446744073709551615","content":{"text":"你好"}})");
  // This comes before the first ASSERT, because a failed one returns at once and would leave the
  // lambda behind with a dangling reference.
  pagefunc::neighbours().sendMessage = nullptr;
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getInt("status"), 1u);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].first, 18446744073709551615ull);
  EXPECT_EQ(queued[0].second, "1002_p2p");
}

TEST_F(PageFunctions, APlaceGoesOutAsItsTagWithoutAnUpload) {
  std::vector<MessageEntity> queued;
  pagefunc::neighbours().sendMessage = [&](uint64_t, const MessageEntity& m) { queued.push_back(m); };
  // The guard is declared after queued and so is destroyed before it, on an early return from a
  // failed ASSERT as well. The lambda is gone by the time its vector is.
  struct Restore {
    ~Restore() { pagefunc::neighbours().sendMessage = nullptr; }
  } restore;
  RecordingWnd w;
  w.use<JsFunctionChatImpl>();
  const auto replies = w.call(
      "sendMsg",
      R"({"to":"1002","scene":"p2p","type":"location","clientId":"5","content":{"lng":"116.39","lat":"39.90","title":"北京站"}})");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(w.repliesTo("onHandling").empty());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].bodyType(), MT_LOCATION);
  // Longitude comes first, then latitude, then the title, with bars between them. Swapping the two
  // numbers would still parse but name another place.
  EXPECT_EQ(queued[0].getUbbText(), "[lm]116.39|39.90|北京站[/lm]");
  // The peer reads the same place back from the wire text.
  const MessageBodyPtr back = CUbbMessageParser(util::utf8ToWide(queued[0].getUbbText()), MT_LOCATION, false).parse();
  // The pointer is borrowed from back, which has to stay alive while the place is read.
  const auto* place = dynamic_cast<const CMessageBodyLocation*>(back.get());
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(place->title, u"北京站");
  EXPECT_EQ(place->lat, u"39.90");
}

TEST_F(PageFunctions, HistoryPagesAndTheMessagesAroundOne) {
  const TSessionType peer(1, 1002);
  TDbMessage table;
  for (uint64_t id = 1; id <= 60; ++id) ASSERT_TRUE(table.sqlInsertMessage(text(id, peer, "m" + std::to_string(id))));
  RecordingWnd w;
  w.use<JsFunctionChatImpl>();
  // The chat page: the ten before the id, oldest first.
  auto page = w.call("getHistory", R"({"key":"1002_p2p","msgId":"31"})");
  ASSERT_EQ(page.size(), 1u);
  // Message 31 itself is not in the page, so a page can ask for older messages with the oldest id
  // it has and get no duplicate.
  EXPECT_EQ(ids(page[0]), (std::vector<uint64_t>{21, 22, 23, 24, 25, 26, 27, 28, 29, 30}));

  RecordingWnd history;
  // This set answers getHistory differently from the chat set: it takes a keyword and puts the
  // newest message first, where the chat page gets the oldest first.
  struct HistorySet : JsFunctionDisplayImpl {
    explicit HistorySet(CCefDuiWnd* w) : JsFunctionDisplayImpl(w) { addComponent<JsMsgHistoryComponent>(); }
  };
  history.use<HistorySet>();
  auto around = history.call("getAroundHistory", R"({"key":"1002_p2p","msgId":40})");
  ASSERT_EQ(around.size(), 1u);
  std::vector<uint64_t> expected;
  for (uint64_t id = 20; id <= 59; ++id) expected.push_back(id);
  // The older half is 20 to 39 and the newer half 39 to 59, so 39 is expected twice and the list
  // has 41 ids. Position 20 of the vector holds 40, so the second 39 lands right beside the first.
  expected.insert(expected.begin() + 20, 39);  // the newer half starts one below the id
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids(around[0]), expected);
  auto found = history.call("getHistory", R"({"key":"1002_p2p","keyword":"m5"})");
  ASSERT_EQ(found.size(), 1u);
  // The keyword is found anywhere in the text, so m5 matches itself and m50 to m59, eleven
  // messages in all. m15 does not contain it.
  EXPECT_EQ(ids(found[0]), (std::vector<uint64_t>{59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 5}));
}

TEST_F(PageFunctions, HistoryTheStoreCannotAnswerWaitsForTheServer) {
  struct Asked {
    std::string key;
    uint64_t msgId;
    uint32_t count;
  };
  std::vector<Asked> asked;
  std::function<void()> finish;
  pagefunc::neighbours().requestHistory = [&](const std::string& key, uint64_t msgId, uint32_t count,
                                              std::function<void()> done) {
    asked.push_back({key, msgId, count});
    finish = std::move(done);
  };
  struct Restore {
    ~Restore() { pagefunc::neighbours().requestHistory = nullptr; }
  } restore;
  RecordingWnd w;
  w.use<JsFunctionChatImpl>();
  // Nothing stored of this chat: no answer until the server's history is in.
  EXPECT_TRUE(w.call("getHistory", R"({"key":"1003_p2p","msgId":0})").empty());
  // This has to hold before finish is used: without a request finish would be empty, and calling
  // it on the thread would end the whole process.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].key, "1003_p2p");
  EXPECT_EQ(asked[0].msgId, 0u);
  EXPECT_EQ(asked[0].count, 100u);
  const TSessionType peer(1, 1003);
  TDbMessage table;
  for (uint64_t id = 1; id <= 12; ++id) ASSERT_TRUE(table.sqlInsertMessage(text(id, peer, "s" + std::to_string(id))));
  // The messages are stored before the callback runs, because the waiting call reads the store
  // again then. With msgId 0 it takes the newest ten of the twelve, 3 to 12.
  std::thread network(finish);  // the IM module reports on its own thread
  network.join();
  const TJson page = w.awaitReply("getHistory");
  EXPECT_EQ(ids(page), (std::vector<uint64_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// While it lives, the organisation holds everyone but user 1004, and every group.
struct EveryoneBut1004 : SessionDirectory {
  // The constructor registers the object and the destructor sets the directory to null, not to the
  // one before, so two of these must not overlap.
  EveryoneBut1004() { setSessionDirectory(this); }
  ~EveryoneBut1004() override { setSessionDirectory(nullptr); }
  util::IdSet departmentMembers(uint32_t) const override { return {}; }
  std::optional<Department> department(uint32_t) const override { return std::nullopt; }
  // The null value marks 1004 as someone the user may not see; for the other ids a non-null value
  // is enough.
  Json::Value userJson(uint32_t id) const override { return id == 1004 ? Json::Value() : Json::Value("user"); }
  std::string userName(uint32_t) const override { return "user"; }
  util::IdSet groupMembers(const std::string&) const override { return {}; }
  Json::Value groupUserJson(const std::string&) const override { return "group"; }
  Json::Value groupJson(const std::string&) const override { return "group"; }
};

TEST_F(PageFunctions, SearchFindsStoredMessagesThroughTheFilter) {
  const TSessionType peer(1, 1002), group(2, 77);
  TDbMessage table;
  ASSERT_TRUE(table.sqlInsertMessage(text(501, peer, "周报 50%")));
  ASSERT_TRUE(table.sqlInsertMessage(text(502, peer, "周报 草稿")));
  ASSERT_TRUE(table.sqlInsertMessage(text(503, group, "周报 50%")));
  RecordingWnd history;
  struct HistorySet : JsFunctionDisplayImpl {
    explicit HistorySet(CCefDuiWnd* w) : JsFunctionDisplayImpl(w) { addComponent<JsMsgHistoryComponent>(); }
  };
  history.use<HistorySet>();
  const EveryoneBut1004 directory;
  ASSERT_TRUE(table.sqlInsertMessage(text(504, TSessionType(1, 1004), "周报 50%")));
  // "%" is a character to find, not a wildcard; one-to-one chats only; the
  // chat of someone the user may not see is left out.
  const auto found = history.call("search", R"({"keyword":"50%","chatType":1})");
  ASSERT_EQ(found.size(), 1u);
  // 502 lacks the keyword, 503 is in a group, which is session type 2, and 504 is in the hidden
  // chat, so only 501 is left.
  EXPECT_EQ(ids(found[0]), std::vector<uint64_t>{501});
}

// The search across chats, as the search window (and the main page) ask it:
// one hit a chat, the newest first, with the chat's number of hits.
TEST_F(PageFunctions, SearchAcrossChatsGroupsTheHitsPerChat) {
  const TSessionType peer(1, 1002), group(2, 77), hidden(1, 1004);
  TDbMessage table;
  ASSERT_TRUE(table.sqlInsertMessage(text(601, group, "季报 it's done")));
  ASSERT_TRUE(table.sqlInsertMessage(text(602, peer, "季报 42%")));
  ASSERT_TRUE(table.sqlInsertMessage(text(603, peer, "Weekly 季报")));
  ASSERT_TRUE(table.sqlInsertMessage(text(604, peer, "午饭")));
  ASSERT_TRUE(table.sqlInsertMessage(text(605, peer, "季报 初稿")));
  MessageEntity fromHidden = text(606, hidden, "季报 42%");
  // text() always names 1002 as the talker, but a message in this chat should come from 1004.
  fromHidden.talkerId = 1004;
  ASSERT_TRUE(table.sqlInsertMessage(fromHidden));
  const EveryoneBut1004 directory;

  using Hit = std::tuple<std::string, int, std::string>;  // key, count, id of the newest hit
  struct Case {
    const char* args;
    std::vector<Hit> hits;
  };
  // The first keyword is in 602, 603 and 605 of the one-to-one chat, giving count 3 and newest
  // 605, which goes ahead of the group's 601. The hidden 606 is not counted. As wildcards, 4_%
  // would match "42%", so its empty result shows that the underscore is literal too. The
  // apostrophe must survive the SQL, Latin letters match in either case, and an empty keyword
  // finds nothing rather than everything.
  const Case cases[] = {
      {R"({"keyword":"季报"})", {{"1002_p2p", 3, "605"}, {"77_imgroup", 1, "601"}}},
      {R"({"keyword":"42%"})", {{"1002_p2p", 1, "602"}}},  // "%" found as itself
      {R"({"keyword":"4_%"})", {}},
      {R"({"keyword":"it's"})", {{"77_imgroup", 1, "601"}}},
      {R"({"keyword":"WEEKLY"})", {{"1002_p2p", 1, "603"}}},
      {R"({"keyword":"nowhere"})", {}},
      {R"({"keyword":""})", {}},
  };
  RecordingWnd w;
  w.use<JsFunctionSearchImpl>(std::function<void(const std::string&)>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto replies = w.call("search", c.args);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].getInt("status"), 1u);
    const Json::Value& data = replies[0].value["data"];
    ASSERT_TRUE(data.isArray());
    std::vector<Hit> got;
    for (const Json::Value& hit : data)
      got.emplace_back(hit["key"].asString(), hit["count"].asInt(), hit["msgId"].asString());
    EXPECT_EQ(got, c.hits);
  }
  // The newest hit of a chat as the page shows it.
  const Json::Value first = w.call("search", R"({"keyword":"季报"})")[0].value["data"][0];
  EXPECT_EQ(first["msgType"], "text");
  EXPECT_EQ(first["content"]["text"], "季报 初稿");
  EXPECT_EQ(first["time"].asUInt(), 1700000605u);
  // An argument that is no JSON gets the fixed answer.
  const auto bad = w.call("search", "not json");
  ASSERT_EQ(bad.size(), 1u);
  // The fixed answer has status 1 and no data member, unlike a search without hits, which answers
  // an empty list.
  EXPECT_EQ(util::jsonToString(bad[0].value), R"({"status":1})");
}

TEST_F(PageFunctions, RecordingWithoutASoundServerAnswersStatusZero) {
  // The socket path does not exist, so connecting fails even on a machine where a sound server is
  // running.
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  RecordingWnd w;
  w.use<JsFunctionChatImpl>();
  const auto replies = w.call("startRecord", "{}");
  // The variable belongs to the whole process, so it is removed before an assertion can end the
  // test.
  unsetenv("PULSE_SERVER");
  ASSERT_EQ(replies.size(), 1u);
  // Checking for the member first rules out a reply that has no status at all.
  EXPECT_TRUE(replies[0].value.isMember("status"));
  EXPECT_EQ(replies[0].getInt("status"), 0u);
}

TEST_F(PageFunctions, AFailedRecallTellsThePageByItsStatus) {
  const auto& sim = testsupport::OaSim::get();
  Json::Value refusal(Json::objectValue);
  refusal["recall_reply"]["status"] = 0;
  refusal["recall_reply"]["msg"] = "too late";
  sim.configure(refusal);
  module::getMainContext()->setServerAddress(sim.url(""));
  RecordingWnd w;
  w.use<JsFunctionChatImpl>();
  // The reply comes only after the request has finished, so call finds none yet. awaitReply does
  // not clear sent, but another call in between would.
  EXPECT_TRUE(w.call("revokeMsg", R"({"to":"1002","scene":"p2p","type":"text","msgId":"5"})").empty());
  const TJson reply = w.awaitReply("revokeMsg");
  sim.reset();
  EXPECT_EQ(reply.getInt("status"), 0u);
  EXPECT_FALSE(reply.getString("msg").empty());
}

TEST_F(PageFunctions, TheLoginPageNeverSeesARememberedPassword) {
  OaConfig& config = module::getSysConfigModule()->getConfig();
  config.userName = "tester";
  config.passWord = "secret";
  config.isRemember = true;
  const TJson page = JsFunctionLoginImpl::pageLoginConfig();
  EXPECT_EQ(page.getString("passWord"), JsFunctionLoginImpl::kPasswordPlaceholder);
  // The whole reply is searched, so the password may not appear under another key either.
  EXPECT_EQ(page.value.toStyledString().find("secret"), std::string::npos);
  config.passWord.clear();
  // With no password stored the field is empty, so the placeholder tells the page that one is
  // remembered without revealing it.
  EXPECT_EQ(JsFunctionLoginImpl::pageLoginConfig().getString("passWord"), "");
}

// The login page's own server list: entries are stored fit for use, and an
// entry without an OA address is refused with nothing changed.
class NoLoginWindow : public ILoginWindow {
 public:
  // None of these overrides acts, so the login set can be built without a real login window.
  void loadUkeyUrl() override {}
  void stopUkeyTimer() override {}
  void startCodeTimer() override {}
  void stopCodeTimer() override {}
  void loginSucceeded() override {}
};

TEST_F(PageFunctions, TheLoginPageSavesItsServerEntries) {
  // Declared before the recording window, it is destroyed after it, and the set is never left with
  // a pointer to a dead object.
  NoLoginWindow loginWindow;
  RecordingWnd w;
  w.use<JsFunctionLoginImpl>(&loginWindow, LoginModules{});
  OaConfig& config = module::getSysConfigModule()->getConfig();
  config.urls = {UrlInfo{3, "Old", "http://old.example.com", "old.example.com", 1188}};
  // Ids must end up unique and above zero. The highest one sent is 5, so the entry with 0 becomes
  // 6, the first 5 keeps its number and the repeated 5 becomes 7. The list replaces the old one
  // whole, so the entry with id 3 is gone.
  const std::string sent = R"({"urls": [
      {"id": 0, "name": "", "oaAddr": " http://oa.example.com:8080/oa ", "imIp": "", "imPort": 0},
      {"id": 5, "name": "B", "oaAddr": "https://b.example.com", "imIp": "im.b.example.com", "imPort": 7000},
      {"id": 5, "name": "C", "oaAddr": "c.example.com", "imIp": " ", "imPort": 70000}]})";
  const auto replies = w.call("saveUrls", sent);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getInt("status"), 1u);
  // Blanks around the address are cut and an empty name becomes the address. An empty or blank
  // imIp becomes the address's host without scheme, port or path, here oa.example.com. Port 70000
  // is beyond 65535 and is stored as 0.
  struct Want {
    int32_t id;
    const char* name;
    const char* oaAddr;
    const char* imIp;
    int32_t imPort;
  } want[] = {
      {6, "http://oa.example.com:8080/oa", "http://oa.example.com:8080/oa", "oa.example.com", 0},
      {5, "B", "https://b.example.com", "im.b.example.com", 7000},
      {7, "C", "c.example.com", "c.example.com", 0},
  };
  ASSERT_EQ(config.urls.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const UrlInfo& got = config.urls[i];
    EXPECT_EQ(got.id, want[i].id) << i;
    EXPECT_EQ(got.name, want[i].name) << i;
    EXPECT_EQ(got.oaAddr, want[i].oaAddr) << i;
    EXPECT_EQ(got.imIp, want[i].imIp) << i;
    EXPECT_EQ(got.imPort, want[i].imPort) << i;
    // The page gets the whole entries back to edit them again.
    EXPECT_EQ(replies[0].value["data"]["urls"][static_cast<int>(i)]["imIp"].asString(), want[i].imIp) << i;
  }
  // A second config object loaded from the settings file shows that the entries were written out
  // and not just changed in memory.
  OaConfig reread;
  reread.load();
  ASSERT_EQ(reread.urls.size(), std::size(want));
  EXPECT_EQ(reread.urls[2].oaAddr, "c.example.com");

  for (const char* refused : {R"({"urls": [{"id": 1, "name": "x", "oaAddr": "  "}]})", R"({"urls": 1})", "not json"}) {
    const auto answer = w.call("saveUrls", refused);
    ASSERT_EQ(answer.size(), 1u) << refused;
    EXPECT_EQ(answer[0].getInt("status"), 0u) << refused;
    EXPECT_FALSE(answer[0].getString("msg").empty()) << refused;
    EXPECT_EQ(config.urls.size(), std::size(want)) << refused;
  }
}

TEST(LoginFailure, NamesTheAddressTriedAndTheCause) {
  using Http::Failure;
  const std::string url = "http://oa.example.com:8080/quorvel/interface/login.php";
  // The failure kind picks the wording. The text is shown only for Other, so the resolver's own
  // message does not appear in the first case. A server error names its HTTP status only when
  // there is one: 502 is shown, 0 is left out.
  struct Case {
    bool failed;
    Failure failure;
    int status;
    std::string text;
    std::string shown;
  } cases[] = {
      {true, Failure::NameNotResolved, 0, "Couldn't resolve host name", "连接服务器失败：" + url + "（无法解析服务器名称）"},
      {true, Failure::Refused, 0, "", "连接服务器失败：" + url + "（服务器拒绝连接）"},
      {true, Failure::TimedOut, 0, "", "连接服务器失败：" + url + "（连接超时）"},
      {true, Failure::ServerError, 502, "", "连接服务器失败：" + url + "（服务器出错 (HTTP 502)）"},
      {true, Failure::ServerError, 0, "", "连接服务器失败：" + url + "（服务器出错）"},
      {true, Failure::Other, 0, "SSL peer certificate was not OK", "连接服务器失败：" + url + "（网络错误 (SSL peer certificate was not OK)）"},
      // A reply that arrived but is no sign-in reply is the server's fault too.
      {false, Failure::None, 200, "<html>maintenance</html>", "连接服务器失败：" + url + "（服务器的应答无法识别）"},
  };
  // An address with escapes that look like the pattern's marks keeps them.
  LoginCallbackParam escaped;
  escaped.failure = Failure::Refused;
  // The address contains %2 and %3 within its escapes. Putting in the address first and the cause
  // in a second pass could replace those characters inside the address.
  escaped.url = "http://oa.example.com/a%2Fb%3Ac/quorvel/interface/login.php";
  EXPECT_EQ(JsFunctionLoginImpl::connectFailText(escaped), "连接服务器失败：" + escaped.url + "（服务器拒绝连接）");
  for (const auto& c : cases) {
    LoginCallbackParam r;
    r.failed = c.failed;
    r.failure = c.failure;
    r.status = c.status;
    r.text = c.text;
    r.url = url;
    EXPECT_EQ(JsFunctionLoginImpl::connectFailText(r), c.shown) << c.shown;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Qt's GUI library keeps a small buffer of its own to the end of the process,
// and libcrypto's state, shared with Qt's TLS back-end here, is not torn down
// before the leak check; everything of ours stays checked. Qt is built
// without frame pointers, so stacks are unwound the slow way to find its frames.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// A suppression matches a name among the frames of the leak's stack, so these lines depend on the
// complete stacks that the option above provides.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Gui.so\nleak:libfontconfig.so\nleak:libcrypto.so\n";
}
#endif

namespace {

// The whole user map is written as text around the members the modules
// wrote; it must read exactly as the reply built as one value did.
TEST_F(PageFunctions, TheWholeUserMapIsTheStyledReplyOfItsValue) {
  TJson entries;
  // The values cover what a hand-written text can get wrong: a quote, a backslash, control
  // characters, an empty string, and nested and empty containers. The keys test the order as well:
  // members are sorted as text, where 0 comes before the underscore, so 970_p2p goes ahead of
  // 97_p2p.
  ASSERT_TRUE(entries.parse(R"({"970_p2p":{"userName":"q\"b\\c\u0001名","hide":true,"deptId":"7"},
                               "97_p2p":{"userName":"","email":"</x>"},"9_dpgroup":{"userName":"d","ids":[1,2]},
                               "77_imgroup":{"userName":"群\t组","member":{}}})"));
  // The empty map is a case of its own, since the text around the members has to come out right
  // when there are none.
  for (const Json::Value& map : {entries.value, Json::Value(Json::objectValue)}) {
    pagefunc::neighbours().fillUserMap = [&](std::vector<util::StyledMember>& members, size_t depth) {
      util::appendStyledMembers(members, map, depth);
    };
    struct Restore {
      ~Restore() { pagefunc::neighbours().fillUserMap = nullptr; }
    } restore;
    RecordingWnd w;
    w.use<JsFunctionChatImpl>();
    ASSERT_EQ(w.call("getUserMap", "{}").size(), 1u);
    Json::Value data(Json::objectValue);
    data["userMap"] = map;
    data["avatarPath"] = util::fileUrlFromPath(UserDataPaths::getAvatarDir());
    // The raw text is compared, not the parsed value, because parsing would hide differences in
    // spacing and member order. The check for one reply above makes back() valid.
    EXPECT_EQ(w.sent.back().second, util::jsonStatusData(data));
  }
}

}  // namespace
