#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/main_context.h"
#include "core/services.h"
#include "core/sys_config.h"
#include "fs/paths.h"
#include "support/test_env.h"
#include "text/utf.h"

namespace {

// Keeps the arguments of every start but the program of the last one only.
struct Starts final : core::IProcessStarter {
  std::vector<std::vector<std::string>> calls;
  std::string program;
  bool start(const std::string& p, const std::vector<std::string>& args) override {
    program = p;
    calls.push_back(args);
    return true;
  }
};

// Counts requests to close the windows and keeps each settings update as JSON text, so tests can
// search it.
struct Windows final : core::IWindows {
  int closed = 0;
  std::vector<std::string> updates;
  void closeAll() override { ++closed; }
  void updateConfigWindow(const TJson& update) override { updates.push_back(update.toString()); }
};

struct Sounds final : core::ISoundPlayer {
  std::vector<std::string> played;
  void play(const std::string& path) override { played.push_back(path); }
};

// Counts its notifications, which shows whether an observer was told once, twice or not at all.
struct Observer final : ISysConfigCallback {
  int told = 0;
  void onConfigChanged() override { ++told; }
};

// Google Test makes a new fixture for each test, so the recorded calls start out empty.
struct SettingsModule : ::testing::Test {
  Starts starts;
  Windows windows;
  Sounds sounds;
  void SetUp() override {
    // Both files go before the test body makes a module, or settings saved by an earlier test
    // could be loaded. A file that is not there is no error for remove.
    std::filesystem::remove(UserDataPaths::getGlobalConfigPath());
    std::filesystem::remove(UserDataPaths::getAccountConfigPath());
    core::setProcessStarter(&starts);
    core::setWindows(&windows);
    core::setSoundPlayer(&sounds);
  }
  // The recorders are members and die with the fixture, so the services must not point at them any
  // longer.
  void TearDown() override {
    core::setProcessStarter(nullptr);
    core::setWindows(nullptr);
    core::setSoundPlayer(nullptr);
  }
};

// The companion is started when the value changes, not when it is sent: going from "0" to "1"
// starts it with "-d", the second "1" does nothing, and going back to "0" starts it with "-a".
// Text that is not JSON, or has no data, still answers true and changes nothing here.
TEST_F(SettingsModule, AutostartChangesStartTheCompanionOnce) {
  SysConfigModule_Impl m;
  // Set directly, so that the first change below starts from a known value and not from a default.
  m.getConfig().autoRun = "0";
  EXPECT_TRUE(m.setConfigJson(R"({"data":{"autoRun":"1"}})"));
  EXPECT_TRUE(m.setConfigJson(R"({"data":{"autoRun":"1"}})"));
  EXPECT_TRUE(m.setConfigJson(R"({"data":{"userName":"x"}})"));  // a missing autoRun changes nothing
  EXPECT_TRUE(m.setConfigJson("not json"));
  EXPECT_TRUE(m.setConfigJson(R"({"nodata":1})"));
  ASSERT_EQ(starts.calls.size(), 1u);
  EXPECT_EQ(starts.calls[0], std::vector<std::string>{"-d"});
  EXPECT_EQ(std::filesystem::path(starts.program).filename(), "quorvelAuth");
  EXPECT_TRUE(m.setConfigJson(R"({"data":{"autoRun":"0"}})"));
  EXPECT_EQ(starts.calls.back(), std::vector<std::string>{"-a"});
  EXPECT_EQ(m.getConfig().userName, "x");
}

// Follows accounts through two servers: a login at each, the second server's removal, then
// forgetting a password and removing the account itself.
TEST_F(SettingsModule, LoginsAreRememberedAndForgotten) {
  SysConfigModule_Impl m;
  m.getConfig().urls = {{1, "ours", "http://oa.cn/", "oa.cn", 1188}, {2, "old", "http://old.cn/", "", 0}};
  m.getConfig().urlId = 1;
  LoginInput login{"alice", "secret", "", {}, true, false};
  m.onLoginSucceed(login);
  m.getConfig().urlId = 2;
  m.onLoginSucceed(LoginInput{"bob", "pw", "", {}, false, false});
  m.getConfig().urls.pop_back();  // the old server is removed from the settings
  m.getConfig().urlId = 1;
  // This login comes after the second server left the list, and afterwards no accounts remain
  // under old.cn.
  m.onLoginSucceed(login);
  EXPECT_EQ(m.accounts().domains().count("old.cn"), 0u);
  EXPECT_EQ(m.accounts().domains().at("oa.cn").front().pass, "secret");
  // Forgetting clears the password and keeps the name, both in the settings and in the account
  // list the login page gets.
  m.forgetPassword(Account{"alice", ""});
  EXPECT_EQ(m.getConfig().passWord, "");
  EXPECT_EQ(m.getConfig().userName, "alice");
  const TJson j = m.getLoginJson();
  EXPECT_EQ(j.value["accountList"][0]["accounts"][0]["name"].asString(), "alice");
  EXPECT_EQ(j.value["accountList"][0]["accounts"][0]["pass"].asString(), "");
  EXPECT_FALSE(j.value["autoLoginHide"].asBool());
  m.disableAutoLogin();
  EXPECT_TRUE(m.getLoginJson().value["autoLoginHide"].asBool());
  // Removing an account is saved at once: the next start no longer knows it.
  m.removeAccount("oa.cn", Account{"alice", ""});
  // A second module starts from what the first one saved. The server's entry is still there with
  // an empty account list, and the last user name stays although its account is gone.
  SysConfigModule_Impl next;
  EXPECT_TRUE(next.accounts().domains().at("oa.cn").empty());
  EXPECT_EQ(next.getConfig().userName, "alice");
}

TEST_F(SettingsModule, ChatSettingsLocaleAndObservers) {
  SysConfigModule_Impl m;
  Observer a, b;
  m.addObserver(&a);
  m.addObserver(&a);
  m.addObserver(&b);
  m.removeObserver(&b);
  m.notifyObservers();
  // Adding an observer twice registers it once, so one notification reaches it one time.
  EXPECT_EQ(a.told, 1);
  EXPECT_EQ(b.told, 0);
  TJson j;
  ASSERT_TRUE(j.parse(R"({"ctrlEnter":true})"));
  m.setChatConfigJson(j);
  ASSERT_EQ(windows.updates.size(), 1u);
  EXPECT_NE(windows.updates[0].find("\"ctrlEnter\" : true"), std::string::npos);
  EXPECT_EQ(windows.closed, 0);
  // A locale, even an empty one, takes effect through a new start: the windows are closed and the
  // restart reason is set to a change of user.
  ASSERT_TRUE(j.parse(R"({"locale":""})"));
  m.setChatConfigJson(j);
  EXPECT_EQ(windows.closed, 1);
  EXPECT_EQ(module::getMainContext()->getRestartReason(), MainContextImpl::kRestartChangeUser);
  // The main context is shared by the whole process, so the reason is put back for the tests that
  // follow.
  module::getMainContext()->setRestartReason(0);
  m.setDownloadedCloseDownWnd(true);
  m.setDownloadedCloseDownWnd(true);
  // One update came from ctrlEnter. The locale and the two equal calls above add only one more
  // between them.
  EXPECT_EQ(windows.updates.size(), 2u);
}

TEST_F(SettingsModule, SoundsAndFolders) {
  SysConfigModule_Impl m;
  m.playSound(true);
  m.playSound(false);
  m.getConfig().closeVoice = true;
  // With closeVoice set this call plays nothing, so two sounds are expected from three calls.
  m.playSound(true);
  ASSERT_EQ(sounds.played.size(), 2u);
  EXPECT_EQ(std::filesystem::path(sounds.played[0]).filename(), "msg.wav");
  EXPECT_EQ(std::filesystem::path(sounds.played[1]).filename(), "notice.wav");

  const std::string receive = testsupport::makeTempDir("recv");
  m.getConfig().receiveFileUrl = receive;
  EXPECT_EQ(text::utf16ToUtf8(m.getReceiveDir()), receive);
  // A relative download path and, below, a folder that does not exist are both passed over in
  // favour of the receive folder.
  m.getConfig().downloadPath = "./relative";
  EXPECT_EQ(text::utf16ToUtf8(m.getDownloadDir()), receive);
  m.getConfig().downloadPath = receive + "gone";
  EXPECT_EQ(text::utf16ToUtf8(m.getDownloadDir()), receive);
  m.getConfig().receiveWithSender = true;
  EXPECT_EQ(text::utf16ToUtf8(m.getReceivePath("12")), receive);  // no directory installed
  struct Names final : core::IUserDirectory {
    std::string userName(uint32_t) override { return {}; }
    std::string displayName(const std::string& s) override { return s == "12" ? "../Bob" : ""; }
    void clearCacheTables() override {}
  } names;
  // Now "12" has a display name that tries to climb out of the folder, while "13" has none and
  // gets the plain receive folder.
  core::setUserDirectory(&names);
  const std::string path = text::utf16ToUtf8(m.getReceivePath("12"));
  EXPECT_EQ(text::utf16ToUtf8(m.getReceivePath("13")), receive);
  core::setUserDirectory(nullptr);
  // A result of 0 means that the path begins with the receive folder. The search for ".." starts
  // behind that prefix, so only the part made from the sender's name is judged.
  EXPECT_EQ(path.rfind(receive, 0), 0u);
  EXPECT_EQ(path.find("..", receive.size()), std::string::npos);
  // Asking for the path also creates the sender's folder.
  EXPECT_TRUE(std::filesystem::is_directory(path));
  const TJson page = m.getConfigJson();
  EXPECT_FALSE(page.value["showImportHistory"].asBool());
  EXPECT_TRUE(page.value["quickReplays"].isArray());
}

// The HTTP tasks and the kit ask for the server address while the settings
// page rewrites the server list on the main thread; under ThreadSanitizer a
// reader of the records themselves is reported at once.
TEST_F(SettingsModule, ServerAddressReadWhileThePageRewritesTheServerList) {
  module::ISysConfigModule* settings = module::getSysConfigModule();
  // The lengths differ widely so that each rewrite replaces the text's storage as well as its
  // letters, and a mix of the two would match neither.
  const std::string a = "http://a.example";
  const std::string b = "http://a-much-longer-server-name-beyond-any-small-string.example";
  const auto page = [](const std::string& address) {
    return R"({"data":{"isDemoUrlVisible":false,"urls":[{"id":1,"name":"x","oaAddr":")" + address + R"("}]}})";
  };
  settings->getConfig().urlId = 0;
  // Written before the reader starts, so that a and b are the only addresses it can meet.
  ASSERT_TRUE(settings->setConfigJson(page(a)));
  MainContextImpl context;
  std::atomic<bool> stop{false};
  // Plain integers are enough: the reader alone changes them, and this thread looks at them after
  // the join.
  int torn = 0, reads = 0;
  std::thread reader([&] {
    while (!stop) {
      const std::string address = context.getServerAddress(true);
      if (address != a && address != b) ++torn;
      ++reads;
    }
  });
  // Odd rounds write a and the last round is 1999, which is why a is expected at the end.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(settings->setConfigJson(page(i % 2 ? a : b)));
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  // Without a single read the count of torn addresses would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(context.getServerAddress(true), a);
}

// A message arriving on the network thread asks whether to answer it
// automatically while the settings page rewrites those settings: the reader
// sees one whole setting or the other, never a mix (and ThreadSanitizer
// reports nothing).
TEST_F(SettingsModule, AutoReplyReadWhileThePageRewritesIt) {
  module::ISysConfigModule* settings = module::getSysConfigModule();
  const std::string shortText = "busy";
  const std::string longText(300, 'w');
  // The two settings differ in all three fields: busy with the short text, or offline with 300
  // letters. Any field taken from the other setting therefore shows.
  const auto page = [&](bool first) {
    return std::string(R"({"data":{"autoReplayWhenBusy":)") + (first ? "true" : "false") +
           R"(,"autoReplayWhenOffline":)" + (first ? "false" : "true") + R"(,"autoReplayContent":")" +
           (first ? shortText : longText) + R"("}})";
  };
  ASSERT_TRUE(settings->setConfigJson(page(true)));
  std::atomic<bool> stop{false};
  int mixed = 0, reads = 0;
  std::thread reader([&] {
    while (!stop) {
      // One answer is fetched and all its fields are read from it; separate calls could rightly
      // return different settings.
      const auto reply = settings->getAutoReply();
      const bool first = reply->text == shortText;
      // The text tells which setting this should be, and both flags must agree with it. A text
      // that is not the short one must be the whole long one.
      if (reply->whenBusy != first || reply->whenOffline == first || (!first && reply->text != longText)) ++mixed;
      ++reads;
    }
  });
  // The last round, 1999, is odd and writes the first setting, which the final checks expect.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(settings->setConfigJson(page(i % 2 == 1)));
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(settings->getAutoReply()->text, shortText);
  EXPECT_TRUE(settings->getAutoReply()->whenBusy);
}

}  // namespace
