/*
 * Signs an OrgModule_Impl in against a simulated OA server that hands out the organisation as a
 * zip archive, and checks what is kept when the download succeeds, fails or holds odd entries. A
 * test tells the simulator what to serve, calls signIn with a time stamp, then looks at the
 * module, the shared OrgDataStore, the database and the temporary folder. A stamp equal to the
 * stored org_update_time is answered from the cache without a request; a different one starts a
 * download.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>

#include "core/main_context.h"
#include "db/database.h"
#include "db/syspara_table.h"
#include "fs/paths.h"
#include "http/http_client.h"
#include "org/org_module.h"
#include "support/log_capture.h"
#include "support/oa_sim.h"
#include "support/test_env.h"
#include "util/charset.h"

namespace {

using testsupport::OaSim;
namespace fs = std::filesystem;

// Has no XML declaration, so a test can put its own in front. Uid 1001 is signed in, so the
// withheld mobile of 1002 must come out empty.
constexpr const char* kBody =
    R"(<o a="1" c="总部"><d a="7" b="研发部"><u a="1001" b="测试者" c="1" i="7" k="138"/><u a="1002" b="同事" c="1" i="7" k="139" mobile_is_hidden="1"/></d></o>)";

class OrgDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    module::getMainContext()->setUid(1001);
    ASSERT_TRUE(UserDataPaths::initUserFolder("orgdl", 1001));
    ASSERT_TRUE(db::openDatabase(testsupport::makeTempDir("db") + "data.db"));
    Http::setOaSessionSource([] { return Http::OaSession{OaSim::get().url(""), "S"}; });
    OaSim::get().reset();
  }
  void TearDown() override {
    Http::setOaSessionSource(nullptr);
    db::TSqlite::getInstance().close();
  }

  static void serve(const Json::Value& update) { OaSim::get().configure(update); }
  static void serveXml(const std::string& xml, const std::string& entry, const std::string& encoding) {
    Json::Value update;
    update["org_xml"] = xml;
    update["org_entry"] = entry;
    update["org_encoding"] = encoding;
    serve(update);
  }
  static std::string makeZip(const std::string& args) {
    const std::string out = testsupport::makeTempDir("zip") + "org.zip";
    testsupport::runCommand("/usr/bin/python3 '" + testsupport::sourceDir() + "tools/sim/make_org.py' '" + out + "' " +
                            args);
    return out;
  }
  static size_t orgRequests() {
    size_t n = 0;
    // rfind limited to position 0 is a prefix test; each match adds 1 to n.
    for (const Json::Value& r : OaSim::get().requests()) n += r["path"].asString().rfind("/quorvel/org.php", 0) == 0;
    return n;
  }
  // Signs in with the server's organisation time stamp: the cache at once,
  // then the download when the stamp differs; answers whether a new tree came.
  static bool signIn(OrgModule_Impl& org, uint32_t stamp) {
    TJson reply;
    EXPECT_TRUE(reply.parse(R"({"org_update_time":)" + std::to_string(stamp) + "}"));
    org.setOrgConfig(reply);
    bool replaced = false;
    // Set before init so that this sign-in's answer is caught. The callback writes a local by
    // reference, so waitDownload has to come before the value is read.
    org.setOnDownloaded([&](bool r) { replaced = r; });
    org.init();
    org.waitDownload();
    AvatarList avatars;
    // The list itself is not used: the call is here because it stores the new tree and its stamp,
    // which the tests then read back from the database.
    org.getAvatarList(avatars);
    return replaced;
  }
  static std::vector<std::string> tempFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(UserDataPaths::getTempDir())) names.push_back(e.path().filename());
    return names;
  }
};

TEST_F(OrgDownload, BothEncodingsGiveTheSameTree) {
  OrgModule_Impl org;
  serveXml(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + kBody, "orgutf8.xml", "utf-8");
  ASSERT_TRUE(signIn(org, 2));
  const std::string utf8 = org.getOrgJson();
  Json::Value users;
  org.getUserMap(users);
  EXPECT_EQ(users["1002_p2p"]["mobile"].asString(), "");
  EXPECT_EQ(users["1001_p2p"]["userName"].asString(), "测试者");

  // Entry name, declaration and bytes all differ from the first archive, and stamp 3 differs from
  // the stored 2, so a second download must run.
  serveXml(std::string("<?xml version=\"1.0\" encoding=\"gbk\"?>") + kBody, "org.xml", "gb18030");
  ASSERT_TRUE(signIn(org, 3));
  EXPECT_EQ(org.getOrgJson(), utf8);
  EXPECT_EQ(db::TDbSysPara().sqlGetSysStringValue("org_update_time"), "3");
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(OrgDownload, LeftOversAndFailuresKeepTheCache) {
  OrgModule_Impl org;
  serveXml(kBody, "orgutf8.xml", "utf-8");
  ASSERT_TRUE(signIn(org, 2));
  // A file left in the temporary folder is never taken for the download's.
  testsupport::writeFile(UserDataPaths::getTempDir() + "orgutf8.xml", "<o a=\"9\" c=\"stale\"/>");
  serveXml(R"(<o a="1" c="新"><d a="8" b="x"/></o>)", "org.xml", "utf-8");
  ASSERT_TRUE(signIn(org, 4));
  EXPECT_EQ(org.getDepartmentName(8), "x");
  // Department 7 came with stamp 2. Its empty name shows that the new tree replaced the old one
  // instead of being merged into it.
  EXPECT_EQ(org.getDepartmentName(7), "");

  // The last two are small archives that expand far beyond any organisation:
  // refused before they are parsed.
  for (const char* failure : {"status", "xml", "no entry", "too many elements", "too large"}) {
    Json::Value update;
    if (std::string(failure) == "status") update["org_status"] = 404;
    if (std::string(failure) == "xml") update["org_xml"] = "<o><d></o>";
    if (std::string(failure) == "no entry") update["org_entry"] = "other.xml";
    if (std::string(failure) == "too many elements") update["org_zip_file"] = makeZip("--flood 2100000");
    if (std::string(failure) == "too large") update["org_zip_file"] = makeZip("--flood 17000000");
    // Without the reset a setting such as the 404 status of one round would still be there in the
    // next.
    OaSim::get().reset();
    serve(update);
    testsupport::LogCapture log;
    EXPECT_FALSE(signIn(org, 5)) << failure;
    // The names starting with "too " double as the text the log must hold, so each flood has to be
    // refused for its own reason and not for some other failure.
    if (std::string(failure).starts_with("too ")) {
      EXPECT_NE(log.text().find(failure), std::string::npos) << failure;
    }
    EXPECT_EQ(org.getDepartmentName(8), "x") << failure;
    // The stamp stays 4 after a failure, so 5 still differs in the next round and the download is
    // tried again.
    EXPECT_EQ(db::TDbSysPara().sqlGetSysStringValue("org_update_time"), "4") << failure;
    // Covers the stale orgutf8.xml written above as well: it must be gone by now.
    EXPECT_TRUE(tempFiles().empty()) << failure;
  }
}

TEST_F(OrgDownload, HostileArchivesWriteNothing) {
  OrgModule_Impl org;
  // The parent of the temporary folder is where an entry named ../x would land. Its entries are
  // counted before and after the sign-ins.
  const std::string outside = UserDataPaths::getTempDir() + "../";
  size_t entriesBefore = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside)) ++entriesBefore;
  for (const char* args : {"--users 5 --depts 2 --entry ../x", "--users 5 --depts 2 --entry /abs",
                           "--users 5 --depts 2 --entry other.xml --symlink orgutf8.xml"}) {
    Json::Value update;
    // Each round overwrites this one setting, so no reset is needed between the archives.
    update["org_zip_file"] = makeZip(args);
    serve(update);
    EXPECT_FALSE(signIn(org, 6)) << args;
    EXPECT_TRUE(tempFiles().empty()) << args;
    EXPECT_EQ(OrgDataStore::instance().userCount(), 0u) << args;
  }
  size_t entriesAfter = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside)) ++entriesAfter;
  EXPECT_EQ(entriesAfter, entriesBefore);
  EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(OrgDownload, FiftyThousandUsersSurviveSignIns) {
  Json::Value update;
  update["org_zip_file"] = makeZip("--users 50000 --depts 2000");
  serve(update);
  {
    OrgModule_Impl org;
    ASSERT_TRUE(signIn(org, 9));
    EXPECT_EQ(OrgDataStore::instance().userCount(), 50000u);
    EXPECT_EQ(OrgDataStore::instance().departmentCount(), 2000u);
    EXPECT_EQ(orgRequests(), 1u);
  }
  for (int again = 0; again < 2; ++again) {
    // The store is shared by the whole process and outlives the module of the block above.
    // Cleared, it can only be filled again from the database.
    OrgDataStore::instance().clear();
    OrgModule_Impl org;
    EXPECT_FALSE(signIn(org, 9));
    // Still the one request of the first sign-in: stamp 9 equals the stored one. The second pass
    // shows that reading the cache leaves it usable.
    EXPECT_EQ(orgRequests(), 1u);
    EXPECT_EQ(OrgDataStore::instance().userCount(), 50000u);
    EXPECT_EQ(OrgDataStore::instance().departmentCount(), 2000u);
    EXPECT_EQ(org.getUser(100)->mobile, "");  // withheld in the file, never stored
    EXPECT_EQ(org.getUser(101)->mobile, "13000000101");
  }
}

}  // namespace
