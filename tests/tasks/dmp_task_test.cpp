/*
 * Runs the crash dump task against the simulated OA server and checks which dumps are sent, kept
 * or deleted. Each test starts with a reset server, an empty dump folder and a cleared parameter
 * table, sets the server's answer, writes dumps and then looks at the requests and the folder. The
 * last test starts the task through the transfer module instead, so it has to wait for the
 * module's worker before it looks.
 */
#include "tasks/dmp_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>

#include "db/database.h"
#include "db/syspara_table.h"
#include "fs/paths.h"
#include "support/oa_sim.h"
#include "support/test_env.h"
#include "util/time_text.h"

namespace {
using testsupport::OaSim;
namespace fs = std::filesystem;

std::string stamp(std::time_t t) {
  char buf[32];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// "20010101" becomes "2001.01.01", the form in which the server names a build.
std::string dotted(const std::string& date) { return date.substr(0, 4) + "." + date.substr(4, 2) + "." + date.substr(6); }

class DmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OaSim::get().reset();
    ASSERT_TRUE(UserDataPaths::initUserFolder("oa-sim-01", 1001));
    ASSERT_TRUE(db::openDatabase(UserDataPaths::getDbPath()));
    dir = UserDataPaths::getDmpDir();
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The task stores the time of its run in this table, so clearing it makes each test a first
    // run.
    db::TDbSysPara().sqlClearSysPara();
  }
  // `t` goes into the file name alone; the file itself is written now.
  std::string dump(std::time_t t, const std::string& bytes = "crash") {
    const std::string path = dir + "quorvelPC_2022_" + util::getBuildDate() + "_" + stamp(t) + ".dmp";
    testsupport::writeFile(path, bytes);
    return path;
  }
  int uploads() {
    int n = 0;
    for (const auto& r : OaSim::get().requests())
      if (r["path"].asString() == "/dmp/recv.php") {
        ++n;
        EXPECT_FALSE(r["fields"]["code"].asString().empty());
      }
    return n;
  }
  // `msg` is the build whose dumps the server takes; `refuse` makes it turn them down even if the
  // build matches.
  void wants(const std::string& msg, bool refuse = false) {
    Json::Value c;
    c["dmp_msg"] = msg;
    c["dmp_code"] = refuse;
    OaSim::get().configure(c);
  }
  CDmpTask task{DmpReportServer{OaSim::get().url("", true), "0123456789abcdef0123456789abcdef"}};
  std::string dir;
};

TEST_F(DmpTest, UploadsRecentDumpsThenDeletesThemNextTime) {
  wants(dotted(util::getBuildDate()));
  const std::time_t now = std::time(nullptr);
  const std::string yesterday = dump(now - 86400), hourAgo = dump(now - 3600);
  // Neither of these is worth a request: one has no content, the other is dated a day ahead. Both
  // are deleted unsent.
  const std::string empty = dump(now - 60, ""), future = dump(now + 86400);
  task.run();
  EXPECT_EQ(uploads(), 2);
  EXPECT_TRUE(fs::exists(yesterday));
  EXPECT_TRUE(fs::exists(hourAgo));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_FALSE(fs::exists(future));
  const std::string stored = db::TDbSysPara().sqlGetSysStringValue("QUORVELPRO_BUG_REPORT");
  // Five seconds of slack, since the task reads the clock after `now` was taken.
  EXPECT_NEAR(std::stol(stored), now, 5);

  // The reset also empties the request list, so the next count covers the second run alone. Both
  // dumps are now older than the stored time.
  OaSim::get().reset();
  wants(dotted(util::getBuildDate()));
  task.run();
  EXPECT_EQ(uploads(), 0);
  EXPECT_FALSE(fs::exists(yesterday));
  EXPECT_FALSE(fs::exists(hourAgo));
}

TEST_F(DmpTest, ARefusalOrAnotherBuildDeletesEveryDump) {
  for (const bool refuse : {true, false}) {
    // First round: the right build, but refused. Second round: no refusal, but another build is
    // wanted.
    wants(refuse ? dotted(util::getBuildDate()) : "2001.01.01", refuse);
    const std::string d = dump(std::time(nullptr) - 600);
    task.run();
    EXPECT_EQ(uploads(), 0);
    EXPECT_FALSE(fs::exists(d));
  }
}

TEST_F(DmpTest, NoDumpNoRequestButTheTimeIsStored) {
  task.run();
  EXPECT_EQ(OaSim::get().requests().size(), 0u);
  EXPECT_FALSE(db::TDbSysPara().sqlGetSysStringValue("QUORVELPRO_BUG_REPORT").empty());
}

// As the client starts it: a dump the server would take stays home while no
// report server is set or the one set speaks plain http.
TEST_F(DmpTest, ReportsAreOffUnlessConfiguredAndNeverGoOverPlainHttp) {
  wants(dotted(util::getBuildDate()));
  const std::string waiting = dump(std::time(nullptr) - 600);
  // The function picks the worker for a task; a constant 0 puts them all in one queue, which the
  // wait below relies on.
  FileTransferModule_Impl module([] { return 0; });
  module.uploadDmp();  // nothing configured
  module.setDmpReportServer({OaSim::get().url(""), "0123456789abcdef0123456789abcdef"});
  module.uploadDmp();  // plain http: refused
  // One worker runs the tasks in order: once this call is answered, any
  // report task queued before it has run.
  std::promise<void> done;
  module.callPhp(HttpTaskParam(OaSim::get().url("/quorvel/interface/interface.php?ACTION=keep_online"), "post"),
                 [&](const HttpTaskCallbackParam&) { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // rfind from position 0 can match at the start only, so this asks that no path begins with
  // /dmp/.
  for (const auto& r : OaSim::get().requests()) EXPECT_EQ(r["path"].asString().rfind("/dmp/", 0), std::string::npos);
  EXPECT_TRUE(fs::exists(waiting));
  EXPECT_EQ(getProcessorArchitecture(), "x64");
}

}  // namespace
