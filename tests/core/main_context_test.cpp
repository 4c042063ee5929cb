/*
 * Tests the login session's state: what a sign-in reply sets, the server address, recall texts,
 * restarts, the per-user login lock and session ids read during a change. Most tests make their
 * own MainContextImpl, while process-wide services are replaced by the small recording types
 * below. Those replacements live on a test's stack, so each test that installs one sets the
 * service back to null before it ends. The last test depends on that, since it begins by expecting
 * the services to be unset.
 */
#include <gtest/gtest.h>

#include <errno.h>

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

// Records each program and its arguments and reports success without starting anything, so a
// restart can be tested inside the running process.
struct Starts final : core::IProcessStarter {
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  bool start(const std::string& program, const std::vector<std::string>& args) override {
    calls.push_back({program, args});
    return true;
  }
};

// Knows one user by number, 7, and answers with an empty name for others; it also counts how often
// the cache tables are cleared.
struct Directory final : core::IUserDirectory {
  int cleared = 0;
  std::string userName(uint32_t uid) override { return uid == 7 ? "张三" : ""; }
  std::string displayName(const std::string& sender) override { return sender == "12" ? "../Bob" : ""; }
  void clearCacheTables() override { ++cleared; }
};

TJson json(const std::string& text) {
  TJson j;
  EXPECT_TRUE(j.parse(text));
  return j;
}

// Two replies go through the same context, so the second shows which values survive when a reply
// leaves them out or gives them badly. The record r is a copy taken after the first reply and
// keeps that reply's values.
TEST(MainContext, ParsesTheLoginReply) {
  MainContextImpl c;
  c.setByname("earlier");
  c.parseLoginData(json(R"({"uid":"42","login_user_name":"alice","byname":"","session_id":"s1",
      "upload_max_filesize":50,"kx_uniqid":"u1","dept_id":3,"on_status":2,"dezo_charset":"GBK",
      "isHideWeather":"1","im_range":2,"is_msg_limit_transfer":1,"online_ref_sec":59,"navs":{"a":1},
      "replaceNavsIcons":[1],"dezo_version":"3.4.5","manager_revoke":true,"im_limit":9})"));
  const LoginRecord r = c.getLoginRecord();
  EXPECT_EQ(c.getUid(), 42u);
  EXPECT_EQ(c.getByname(), "earlier");  // an empty byname keeps the one set before
  EXPECT_EQ(text::utf16ToUtf8(c.getLoginUserNameW()), "alice");
  EXPECT_EQ(c.getSessionId(), "s1");
  EXPECT_EQ(c.getStatus(), 2);
  EXPECT_TRUE(c.isUtf8Charset());  // only "gbk" itself is not UTF-8
  // The reply has dept_id as the number 3 and isHideWeather as the text "1"; the record holds them
  // as text and as a flag, whichever way the reply wrote them.
  EXPECT_EQ(r.deptId, "3");
  EXPECT_TRUE(r.hideWeather);
  EXPECT_EQ(r.imDisabled, 1);
  EXPECT_EQ(r.noticeDisabled, 1);
  EXPECT_EQ(c.getImPort(), 0u);  // absent in the reply
  // The interval is in milliseconds. The 59 seconds of this reply are not used as given but become
  // 120000, while the 60 in the second reply becomes 60000.
  EXPECT_EQ(c.getKeepOnlineInterval(), 120000u);
  EXPECT_EQ(r.oaVersion[0], 3);
  EXPECT_EQ(r.oaVersion[2], 5);
  EXPECT_EQ(c.getSelfSessionKey(), "42_p2p");
  // The limit of 50 means 50 times 2^20, or 52428800 bytes. A file one byte below it passes, and a
  // file of exactly that size is already too big.
  EXPECT_FALSE(c.isFileTooBig((50ull << 20) - 1));
  EXPECT_TRUE(c.isFileTooBig(50ull << 20));
  EXPECT_EQ(text::utf16ToUtf8(c.getUploadLimitText()), "50M");
  c.parseLoginData(json(R"({"online_ref_sec":60,"dezo_charset":"gbk","dezo_version":"9.9","byname":"B"})"));
  EXPECT_EQ(c.getKeepOnlineInterval(), 60000u);
  EXPECT_FALSE(c.isUtf8Charset());
  EXPECT_EQ(c.getLoginRecord().oaVersion[0], 3);  // fewer than three parts: unchanged
  EXPECT_EQ(c.getByname(), "B");
  EXPECT_TRUE(c.isFileTooBig(0));  // no upload limit: every file is too big
  TJson info{Json::Value(Json::objectValue)};
  c.getPageLoginInfo(info);
  // The second reply has no uid, and the page reads 0 instead of the earlier 42; byname and the
  // version, by contrast, are kept when the new value is unusable.
  EXPECT_EQ(info.value["uid"].asUInt(), 0u);
  EXPECT_TRUE(info.value.isMember("PHPSESSID"));
}

// A new context answers with the configured address less its final slash. After that a given URL
// is cut at its third slash, which leaves scheme, host and port; a text with fewer slashes is kept
// whole.
TEST(MainContext, ServerAddress) {
  MainContextImpl c;
  const std::string configured = module::getSysConfigModule()->getOaAddress();
  EXPECT_EQ(c.getServerAddress(false), configured.back() == '/' ? configured.substr(0, configured.size() - 1)
                                                                 : configured);
  struct Case {
    const char* url;
    const char* kept;
  } cases[] = {{"https://oa.cn:8443/quorvel/login.php", "https://oa.cn:8443"},
               {"no-slashes", "no-slashes"},
               {"http://host-only", "http://host-only"},
               {"", "http://host-only"}};
  // The rows share one context and depend on their order: the empty URL changes nothing, so the
  // last row expects the address set by the row before it.
  for (const Case& k : cases) {
    c.setServerAddress(k.url);
    EXPECT_EQ(c.getServerAddress(false), k.kept) << k.url;
  }
  EXPECT_EQ(c.getServerAddress(true).back() == '/', false);
}

// Recalling one's own message says "you"; another user's recall shows the name looked up in the
// directory, in quotes. The context is user 5, so 5 takes the first form and 7 the second.
TEST(MainContext, RecallText) {
  Directory directory;
  core::setUserDirectory(&directory);
  MainContextImpl c;
  c.setUid(5);
  EXPECT_EQ(text::utf16ToUtf8(c.getRecallText(5)), "您撤回了一条消息!");
  EXPECT_EQ(text::utf16ToUtf8(c.getRecallText(7)), "\"张三\"撤回了一条消息!");
  core::setUserDirectory(nullptr);
}

TEST(MainContext, RestartStartsThisProgramWithTheSwitchAsItsOwnArgument) {
  Starts starts;
  Directory directory;
  core::setProcessStarter(&starts);
  core::setUserDirectory(&directory);
  MainContextImpl c;
  // Seven reasons lead to four starts, so three of them start nothing. The calls are recorded in
  // the order of this list, and the indexes below rely on it.
  for (int reason : {0, 1, 2, 3, 4, 5, 9}) {
    c.setRestartReason(reason);
    c.restart();
  }
  // The services are reset before the first ASSERT, which leaves the test on failure and would
  // otherwise leave them pointing at dead objects.
  core::setProcessStarter(nullptr);
  core::setUserDirectory(nullptr);
  using Args = std::vector<std::string>;
  ASSERT_EQ(starts.calls.size(), 4u);
  // The program by its own path, so the new process keeps the program's name.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  for (const auto& call : starts.calls) EXPECT_EQ(call.first, self.string());
  EXPECT_EQ(std::filesystem::path(starts.calls[0].first).filename(), program_invocation_short_name);
  EXPECT_EQ(starts.calls[0].second, Args{});
  EXPECT_EQ(starts.calls[1].second, Args{"-cu"});
  EXPECT_EQ(starts.calls[2].second, Args{"-rc"});
  EXPECT_EQ(starts.calls[3].second, Args{"-ie"});
  // Over all seven restarts the cache tables are cleared just once.
  EXPECT_EQ(directory.cleared, 1);
}

TEST(MainContext, LoginLockHeldByAnotherHolderAnswersFalse) {
  // A fresh runtime folder keeps locks of other runs out of the test. The variable stays changed
  // afterwards, so the next test sets up its own state.
  setenv("XDG_RUNTIME_DIR", testsupport::makeTempDir("run").c_str(), 1);
  MainContextImpl a, b;
  EXPECT_TRUE(a.createUserSemaphore("quorvelPro http://oa.cnalice"));
  // Both contexts are in one process, so the lock has to belong to the context that took it, not
  // to the process.
  EXPECT_FALSE(b.createUserSemaphore("quorvelPro http://oa.cnalice"));
  a.closeUserSemaphore();
  EXPECT_TRUE(b.createUserSemaphore("quorvelPro http://oa.cnalice"));
  setenv("XDG_RUNTIME_DIR", "/nonexistent/x", 1);
  EXPECT_FALSE(a.createUserSemaphore("other"));  // a failure is never a success
}

// Without a runtime folder the login lock lives in the data root, where no
// other local user can plant it first.
TEST(MainContext, WithoutARuntimeFolderTheLoginLockIsInTheDataRoot) {
  unsetenv("XDG_RUNTIME_DIR");
  MainContextImpl a, b;
  EXPECT_TRUE(a.createUserSemaphore("quorvelPro http://oa.cnbob"));
  EXPECT_FALSE(b.createUserSemaphore("quorvelPro http://oa.cnbob"));
  // The lock folder has something in it while the lock is held, which shows where the lock went.
  EXPECT_FALSE(std::filesystem::is_empty(UserDataPaths::getLockDir()));
  a.closeUserSemaphore();
  EXPECT_TRUE(b.createUserSemaphore("quorvelPro http://oa.cnbob"));
}

// The two ids differ in letter and length, so a half-replaced value would equal neither. The empty
// id is allowed because the reader may run before the first write.
TEST(MainContext, SessionIdReadWhileARelogReplacesIt) {
  MainContextImpl c;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) c.setSessionId(i % 2 ? "aaaaaaaaaaaaaaaaaaaaaaaa" : "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    const std::string id = c.getSessionId();
    if (!id.empty() && id != "aaaaaaaaaaaaaaaaaaaaaaaa" && id != "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb") ++torn;
    (void)c.getLoginRecord();
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  // Setting the id that is already there returns false.
  EXPECT_FALSE(c.setSessionId(c.getSessionId()));
}

// The program's check names every service left unset; the process starter
// never counts, its unset value being the built-in one.
TEST(Services, EveryUnsetServiceIsNamed) {
  struct Sound final : core::ISoundPlayer {
    void play(const std::string&) override {}
  } sound;
  struct Windows final : core::IWindows {
    void closeAll() override {}
    void updateConfigWindow(const TJson&) override {}
  } windows;
  Directory directory;
  using Names = std::vector<std::string>;
  // The names come in a fixed order, not the order of installation: the user directory is set
  // before the windows below, yet stands last here.
  EXPECT_EQ(core::unsetServices(), (Names{"sound player", "windows", "user directory"}));
  core::setSoundPlayer(&sound);
  core::setUserDirectory(&directory);
  EXPECT_EQ(core::unsetServices(), Names{"windows"});
  core::setWindows(&windows);
  EXPECT_EQ(core::unsetServices(), Names{});
  core::setSoundPlayer(nullptr);
  core::setWindows(nullptr);
  core::setUserDirectory(nullptr);
}

}  // namespace
