/*
 * Stresses concurrent use of the session, group list and organisation modules. One thread merges
 * session syncs and replaces the group list, a second renders and pins sessions, and the main
 * thread looks members and users up through ClientSessionDirectory until the merger sets done.
 * Apart from the JSON being an object, what the readers see on the way is not checked, only the
 * final count of sessions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/main_context.h"
#include "db/database.h"
#include "groups/group_list.h"
#include "groups/session_directory.h"
#include "org/org_module.h"
#include "sessions/session_module.h"
#include "support/test_env.h"

namespace {

// A push sync merges on one thread while pages render the list and the
// message model looks groups, users and departments up on others.
TEST(SessionsConcurrency, MergeWhileOthersRead) {
  module::getMainContext()->setUid(1);
  ASSERT_TRUE(db::openDatabase(testsupport::makeTempDir("db") + "data.db"));
  SessionModule_Impl sessions;
  sessions.init();
  auto* groups = module::getGroupListModule();
  auto* org = static_cast<OrgModule_Impl*>(module::getOrgModule());
  ASSERT_TRUE(org->ParseOrgXml(R"(<o a="1" c="u"><d a="2" b="d"><u a="3" b="n" i="2"/></d></o>)"));
  ClientSessionDirectory directory;

  std::atomic<bool> done{false};
  std::thread merger([&] {
    for (uint32_t round = 1; round <= 200; ++round) {
      SessionVector sync;
      for (uint32_t id = 1; id <= 20; ++id) {
        SessionEntity e{TSessionType(kSessionGroup, id)};
        // Grows with each round, so each merge brings newer times: id 20 gets 120 in round 1, id 1
        // gets 201 in round 2.
        e.updatedTime = round * 100 + id;
        e.unread = 1;
        sync.push_back(e);
      }
      sessions.mergeSessions(sync, round % 2 == 0);
      GroupRecordMap map;
      GroupRecord g;
      g.session = TSessionType(kSessionGroup, round % 20 + 1);
      g.members = {1, round};
      map[g.key()] = g;
      // Hands over a list of a single group that changes each round, while the main thread asks
      // for all 20.
      groups->setGroupList(map);
    }
    done = true;
  });
  std::thread pages([&] {
    while (!done) {
      EXPECT_TRUE(sessions.toJson().isObject());
      sessions.addStick("1_imgroup");
      sessions.removeStick("1_imgroup");
    }
  });
  size_t seen = 0;
  while (!done) {
    for (uint32_t id = 1; id <= 20; ++id) {
      const std::string key = TSessionType(kSessionGroup, id).toKey();
      seen += directory.groupMembers(key).size();
      (void)directory.groupJson(key);
    }
    seen += directory.departmentMembers(2).size();
    (void)directory.userJson(3);
  }
  merger.join();
  pages.join();
  EXPECT_EQ(sessions.toJson()["listMap"].size(), 20u);
  // Closed only after both joins, when neither thread can still be working with the modules.
  db::TSqlite::getInstance().close();
  (void)seen;
}

}  // namespace
