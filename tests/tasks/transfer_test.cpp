/*
 * Runs file transfers and avatar fetches against the simulated OA server. A fake message moves the
 * file, a window object records progress and results as they come in from the worker, and the
 * module keeps to one worker, so a task queued later shows when the earlier ones have ended. The
 * avatar tests call the task on the test's own thread and replace the user and group lists with a
 * recorder. Whatever a callback reaches has to outlive the module.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>

#include "fs/paths.h"
#include "support/oa_session.h"
#include "support/test_env.h"
#include "tasks/file_transfer_module.h"
#include "tasks/transfer_tasks.h"
#include "text/utf.h"

namespace {
using namespace std::chrono_literals;
using testsupport::OaSim;

// A message body that moves its file through the OA server's scripts, as the
// message model's bodies do.
class FakeMessage : public ITransferMessage, public IWebFile {
 public:
  FakeMessage(int type, std::string file) : type_(type), file_(std::move(file)) {}
  int type() const override { return type_; }
  // The message is its own web file. The cast drops the const of this method only; the tests
  // create the objects non-const.
  IWebFile* webFile() const override { return const_cast<FakeMessage*>(this); }
  // The message id, which isTransferring() takes; the window's reports and cancelTransfer() go by
  // the record's client id instead.
  uint64_t id() const override { return 900; }
  std::string sessionKey() const override { return "5_p2p"; }
  // Echoes the id it is given, so a result shows which one the module passed.
  std::string toContentJson(uint64_t id) const override { return "{\"msgId\":" + std::to_string(id) + "}"; }

  std::u16string upload(const std::string& sessionKey, Http::HttpClient* client) override {
    ++calls;
    Http::HttpRequest request("POST", OaSim::get().url("/quorvel/interface/interface.php?ACTION=set_upload"));
    request.formFields = {{"ACTION", "set_upload"}, {"DEST_UID", sessionKey}};
    request.transferFile = true;
    request.filePath = text::utf8ToUtf16(file_);
    Http::HttpResponse response;
    // Errors leave as the client's own text, which the module puts into the record.
    if (!client->execute(&request, &response)) throw client->getError();
    return u"ok";
  }
  void download(const std::string&, Http::HttpClient* client) override {
    ++calls;
    Http::HttpRequest request("GET", OaSim::get().url("/quorvel/im/down.php?size=" + std::to_string(downloadSize)));
    request.transferFile = true;
    request.filePath = text::utf8ToUtf16(file_);
    // The body goes into the file, so there is no response object to fill.
    if (!client->execute(&request, nullptr)) throw client->getError();
  }

  // Raised on the worker and read by the test thread.
  std::atomic<int> calls{0};
  long long downloadSize = 3000000;

 private:
  int type_;
  std::string file_;
};

class Window : public IFileTransferDelegate {
 public:
  void onTransferProgress(const std::string& clientId, int percent) override {
    std::lock_guard<std::mutex> g(lock);
    ids.push_back(clientId);
    percents.push_back(percent);
    // Called with the lock held, so a handler must not lock this window again.
    if (onProgress) onProgress(percent);
  }
  void onTransferResult(const TransferRecord& record) override {
    std::lock_guard<std::mutex> g(lock);
    ++results;
    last = record;
    // Comes last, so a test woken by it finds the record in place. A promise takes one value, so a
    // second result would throw here.
    done.set_value();
  }
  std::mutex lock;
  std::vector<std::string> ids;
  std::vector<int> percents;
  std::function<void(int)> onProgress;
  int results = 0;
  TransferRecord last;
  std::promise<void> done;
};

TransferRecord recordOf(std::shared_ptr<FakeMessage> message, uint64_t clientId, bool upload) {
  TransferRecord r;
  r.message = std::move(message);
  r.clientId = clientId;
  r.isUpload = upload;
  return r;
}

class TransferTest : public testsupport::OaSimTest {
 protected:
  TransferTest() { session.use("S"); }
  std::string bigFile(long long bytes) {
    const std::string path = testsupport::makeTempDir("up") + "big.bin";
    // Rounds up to whole MiB: 1048576 bytes give 1, one byte more gives 2.
    testsupport::writeFilledFile(path, (bytes + (1 << 20) - 1) >> 20, 'b');
    return path;
  }
  // Keeps the module's one worker busy until `opened` is ready.
  void blockWorker(std::shared_future<void> opened) {
    struct Block : CTask {
      std::shared_future<void> f;
      void run() override { f.wait(); }
    };
    auto block = std::make_unique<Block>();
    // The task owns its copy of the future, so it does not depend on the caller's.
    block->f = std::move(opened);
    module.queue(std::move(block));
  }
  // The windows outlive the module: its worker may still be returning from a
  // window's callback when the test has seen the result and ends.
  std::deque<Window> windows_;
  // A growing deque leaves its elements where they are, so references handed out earlier stay
  // valid. It also builds the window in place, which the mutex inside requires.
  Window& newWindow() { return windows_.emplace_back(); }
  // Declared after the windows and therefore destroyed before them.
  FileTransferModule_Impl module{[] { return 0; }};
};

TEST_F(TransferTest, AFileDownloadReportsGrowingProgressThenOneResult) {
  auto message = std::make_shared<FakeMessage>(kMsgTypeFile, testsupport::makeTempDir("dl") + "f.bin");
  Window& window = newWindow();
  module.transfer(recordOf(message, 123, false), &window);
  EXPECT_TRUE(module.isTransferring(900));
  ASSERT_EQ(window.done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(window.results, 1);
  EXPECT_TRUE(window.last.done);
  EXPECT_TRUE(window.last.error.empty());
  // A finished download reports the message's own id, not the client id 123.
  EXPECT_EQ(window.last.resultJson(), "{\"msgId\":900}");
  ASSERT_FALSE(window.percents.empty());
  // Strictly growing: the same percentage is not reported twice.
  for (size_t i = 1; i < window.percents.size(); ++i) EXPECT_GT(window.percents[i], window.percents[i - 1]);
  EXPECT_GT(window.percents.front(), 0);
  EXPECT_EQ(window.percents.back(), 100);
  EXPECT_EQ(window.ids.front(), "123");
  // Null asks about the transfers of every delegate. The entry has to be gone by the time the
  // window hears the result.
  EXPECT_FALSE(module.hasTransfers(nullptr));
}

TEST_F(TransferTest, AnImageUploadHasNoMapEntryAndNoProgress) {
  auto message = std::make_shared<FakeMessage>(3, bigFile(1 << 20));
  Window& window = newWindow();
  module.transfer(recordOf(message, 124, true), &window);
  EXPECT_FALSE(module.hasTransfers(&window));
  ASSERT_EQ(window.done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(window.percents.empty());
  EXPECT_TRUE(window.last.done);
  // An upload's result carries the client id, where a download's has 900.
  EXPECT_EQ(window.last.resultJson(), "{\"msgId\":124}");
}

TEST_F(TransferTest, AFailureIsRecordedAndReported) {
  // The file does not exist, so the upload fails at opening it.
  auto message = std::make_shared<FakeMessage>(kMsgTypeFile, "/nonexistent/x.bin");
  Window& window = newWindow();
  module.transfer(recordOf(message, 123, true), &window);
  ASSERT_EQ(window.done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(window.last.done);
  EXPECT_NE(window.last.error.find(u"open file["), std::u16string::npos);
  // The two directions word a failure differently: an upload names its client id and has the
  // status "fail", a download has the status 0 and puts a Chinese lead-in before the reason.
  TransferRecord r;
  r.clientId = 123;
  r.isUpload = true;
  r.setError("x");
  EXPECT_EQ(r.failText(), "{\n   \"clientId\" : \"123\",\n   \"msg\" : \"x\",\n   \"status\" : \"fail\"\n}\n");
  r.isUpload = false;
  EXPECT_EQ(r.failText(), "{\n   \"msg\" : \"文件下载失败，x\",\n   \"status\" : 0\n}\n");
}

TEST_F(TransferTest, ACancelledQueuedTransferNeverRunsAndCallsNoDelegate) {
  std::promise<void> open;
  // With the worker held, the transfer stays queued until it has been cancelled.
  blockWorker(open.get_future().share());
  auto message = std::make_shared<FakeMessage>(kMsgTypeFile, testsupport::makeTempDir("dl") + "f.bin");
  Window& window = newWindow();
  module.transfer(recordOf(message, 55, false), &window);
  EXPECT_TRUE(module.hasTransfers(&window));
  module.cancelTransfer(55);
  EXPECT_FALSE(module.hasTransfers(&window));
  open.set_value();
  std::promise<void> after;
  struct Mark : CTask {
    std::promise<void>* p;
    void run() override { p->set_value(); }
  };
  // Queued behind the cancelled transfer: once this has run, the transfer would have had its turn.
  auto mark = std::make_unique<Mark>();
  mark->p = &after;
  module.queue(std::move(mark));
  ASSERT_EQ(after.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(message->calls, 0);
  EXPECT_EQ(window.results, 0);
  EXPECT_TRUE(window.percents.empty());
}

TEST_F(TransferTest, CancellingARunningUploadStopsItSilently) {
  // 256 MiB, so that the upload is still going on when the cancel arrives.
  auto message = std::make_shared<FakeMessage>(kMsgTypeFile, bigFile(256LL << 20));
  Window& window = newWindow();
  std::promise<void> started;
  std::atomic<bool> once{false};
  window.onProgress = [&](int) {
    // Progress comes many times but the promise can be set once, so the exchange lets just the
    // first report through.
    if (!once.exchange(true)) started.set_value();
  };
  module.transfer(recordOf(message, 77, true), &window);
  ASSERT_EQ(started.get_future().wait_for(30s), std::future_status::ready);
  module.cancelTransfer(77);
  size_t reports;
  {
    // The worker may still be adding a report at this moment.
    std::lock_guard<std::mutex> g(window.lock);
    reports = window.percents.size();
  }
  // The entry goes at once, even if the upload itself has yet to stop.
  EXPECT_FALSE(module.hasTransfers(nullptr));
  // The next task on the same worker runs once the cancelled one has ended.
  std::promise<void> after;
  module.callPhp(HttpTaskParam("/quorvel/interface/interface.php?ACTION=keep_online", "post"),
                 [&](const HttpTaskCallbackParam&) { after.set_value(); });
  ASSERT_EQ(after.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(window.results, 0);
  // The worker has finished with the window by now, so the list is read without the lock.
  EXPECT_LE(window.percents.size(), reports + 1);  // at most the report already under way
}

TEST_F(TransferTest, CancelTransfersOfEveryDelegate) {
  std::promise<void> open;
  blockWorker(open.get_future().share());
  Window& a = newWindow();
  Window& b = newWindow();
  auto message = std::make_shared<FakeMessage>(kMsgTypeFile, testsupport::makeTempDir("dl") + "f.bin");
  // One message under two client ids makes two separate transfers, each with its own window.
  module.transfer(recordOf(message, 1, false), &a);
  module.transfer(recordOf(message, 2, false), &b);
  // Transfers are under way, but for the message id 900, and 0 does not match it.
  EXPECT_FALSE(module.isTransferring(0));
  module.cancelTransfers(&a);
  EXPECT_FALSE(module.hasTransfers(&a));
  EXPECT_TRUE(module.hasTransfers(&b));
  // Null stands for all delegates, so this takes the one left for `b`.
  module.cancelTransfers(nullptr);
  EXPECT_FALSE(module.hasTransfers(nullptr));
  // Lets the held worker go on, so that the module can shut down.
  open.set_value();
}

// ---- avatars ------------------------------------------------------------------

class Owners : public IAvatarOwners {
 public:
  bool updateUserAvatar(const AvatarInfo& info) override {
    users.push_back(info.fileName);
    return true;
  }
  bool updateGroupAvatar(const AvatarInfo& info) override {
    groups.push_back(info.fileName);
    return true;
  }
  bool convertToIco(const std::string& picture, const std::string& icon) override {
    // The icon's text contains the picture's, so a test can tell which picture it was made from.
    testsupport::writeFile(icon, "icon of " + testsupport::readFile(picture));
    return true;
  }
  std::vector<std::string> users, groups;
};

class AvatarTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    ASSERT_TRUE(UserDataPaths::initUserFolder("oa-sim-01", 1001));
    // Keys are the folder and file name that the server is asked for, values the content in
    // Base64. The folder follows from the session kind: 1 is avatar, 2 is im_group and 3 is
    // im_discuss_group.
    Json::Value avatars;
    avatars["avatar/u1.png"] = "dXNlcg==";             // "user"
    avatars["im_discuss_group/g 1.png"] = "Z3JvdXA=";  // "group"
    avatars["avatar/../../evil.png"] = "ZXZpbA==";     // "evil"
    avatars["im_group/1 + 1&x=%.png"] = "c3ludGF4";     // "syntax"
    Json::Value config;
    config["avatars"] = avatars;
    OaSim::get().configure(config);
    folder = testsupport::makeTempDir("avatars");
  }
  AvatarInfo info(const std::string& name, int kind, int time = 5) {
    AvatarInfo a;
    a.fileName = name;
    a.avatarTime = time;
    // Kind and running number make the name: a first call with kind 1 gives 1_0.png.
    a.localPath = folder + std::to_string(kind) + "_" + std::to_string(counter++) + ".png";
    a.session = TSessionType(kind, 3);
    return a;
  }
  std::string folder;
  int counter = 0;
  Owners owners;
};

TEST_F(AvatarTest, FetchesStoresAndTellsTheOwner) {
  // A braced list is evaluated from left to right, so the local files are 1_0.png, 3_1.png and
  // 2_2.png.
  AvatarList list{info("u1.png", 1), info("g 1.png", 3), info("missing.png", 2)};
  CAvatarTask task(list, nullptr, &owners);
  EXPECT_TRUE(task.exec(list[0]));
  EXPECT_EQ(testsupport::readFile(list[0].localPath), "user");
  EXPECT_EQ(testsupport::readFile(folder + "1_0.ico"), "icon of user");
  EXPECT_TRUE(task.exec(list[1]));
  EXPECT_EQ(testsupport::readFile(list[1].localPath), "group");
  // A picture that is already there must survive a fetch that fails.
  testsupport::writeFile(list[2].localPath, "kept");
  EXPECT_FALSE(task.exec(list[2]));
  EXPECT_EQ(testsupport::readFile(list[2].localPath), "kept");
  // The server reads back a name whose characters are query syntax.
  AvatarInfo syntax = info("1 + 1&x=%.png", 2);
  EXPECT_TRUE(task.exec(syntax));
  EXPECT_EQ(testsupport::readFile(syntax.localPath), "syntax");
  // Looks for the exact address: the folder of kind 3, and the space in "g 1.png" sent as "+".
  bool sawDiscuss = false;
  for (const auto& r : OaSim::get().requests())
    if (r["path"].asString() == "/inc/attach_old.php?ATTACHMENT_ID=im_discuss_group&ATTACHMENT_NAME=g+1.png")
      sawDiscuss = true;
  EXPECT_TRUE(sawDiscuss);
  // Downloads pass through the temporary folder, and neither the successful fetches nor the failed
  // one may leave a file there.
  EXPECT_TRUE(std::filesystem::is_empty(UserDataPaths::getTempDir()));
}

TEST_F(AvatarTest, RunTellsOwnersAndCallsBackOnlyWhenSomethingChanged) {
  int callbacks = 0;
  // One picture that can be fetched, one the server does not have, and one with the time 0, which
  // means that the picture was removed.
  AvatarList list{info("u1.png", 1), info("missing.png", 2), info("gone.png", 2, 0)};
  testsupport::writeFile(list[2].localPath, "old");
  // 2_2 is the third entry, so this is the icon beside the removed picture and has to go with it.
  testsupport::writeFile(folder + "2_2.ico", "old icon");
  CAvatarTask(list, [&] { ++callbacks; }, &owners).run();
  // Two entries changed, yet the run calls back once.
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(owners.users, std::vector<std::string>{"u1.png"});
  // missing.png is a group picture too, but nothing changed for it, so its owner is not told.
  EXPECT_EQ(owners.groups, std::vector<std::string>{"gone.png"});
  EXPECT_FALSE(std::filesystem::exists(list[2].localPath));
  EXPECT_FALSE(std::filesystem::exists(folder + "2_2.ico"));

  AvatarList failing{info("missing.png", 1), info("other.png", 2)};
  CAvatarTask(failing, [&] { ++callbacks; }, &owners).run();
  // Still 1: no fetch succeeded, so the second run does not call back.
  EXPECT_EQ(callbacks, 1);
}

TEST_F(AvatarTest, HostileNamesStayInsideTheTemporaryFolderAndAreEncoded) {
  // The server does have a picture under this name, so the fetch succeeds and the test shows where
  // the file ends up.
  AvatarInfo a = info("../../evil.png", 1);
  // exec() works on the entry it is given, so the task's own list can be empty.
  CAvatarTask task({}, nullptr, &owners);
  EXPECT_TRUE(task.exec(a));
  EXPECT_EQ(testsupport::readFile(a.localPath), "evil");
  const Json::Value got = OaSim::get().requests();
  ASSERT_FALSE(got.empty());
  // The last request holds the name as sent: each "/" has become %2F, so it stays one parameter
  // value.
  EXPECT_EQ(got[got.size() - 1]["path"].asString(),
            "/inc/attach_old.php?ATTACHMENT_ID=avatar&ATTACHMENT_NAME=..%2F..%2Fevil.png");
  // Where the file would land if the name were simply joined to the temporary folder.
  EXPECT_FALSE(std::filesystem::exists(UserDataPaths::getTempDir() + "../../evil.png"));
}

TEST_F(AvatarTest, ANonApplicationReplyLeavesThePictureAlone) {
  Json::Value config;
  // The server now labels its reply as a web page, as it might for an error page, and the task
  // must not store that as a picture.
  config["avatar_content_type"] = "text/html";
  OaSim::get().configure(config);
  AvatarInfo a = info("u1.png", 1);
  testsupport::writeFile(a.localPath, "mine");
  EXPECT_FALSE(CAvatarTask({}, nullptr, &owners).exec(a));
  EXPECT_EQ(testsupport::readFile(a.localPath), "mine");
  // The rejected reply must not stay behind as a temporary file either.
  EXPECT_TRUE(std::filesystem::is_empty(UserDataPaths::getTempDir()));
}

}  // namespace
