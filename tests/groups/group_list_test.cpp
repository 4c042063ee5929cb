/*
 * Tests how the group list module reads groups from server JSON and wire messages, answers
 * questions about bans and avatars, and loads its list over HTTP. The fixture signs in a fixed
 * user, points HTTP at the simulated server OaSim and gives the module a clock the tests set by
 * hand. The ban and avatar cases build GroupRecord items from JSON and hand them over with
 * setGroupList; the last case fills the module from the simulator instead.
 */
#include <gtest/gtest.h>

#include "core/main_context.h"
#include "db/database.h"
#include "fs/paths.h"
#include "groups/group_list.h"
#include "http/http_client.h"
#include "support/oa_sim.h"
#include "support/test_env.h"

namespace {

using testsupport::OaSim;

// Also written out as 1001 in the JSON below, so the two must change together.
constexpr uint32_t kMe = 1001;

class Groups : public ::testing::Test {
 protected:
  void SetUp() override {
    module::getMainContext()->setUid(kMe);
    ASSERT_TRUE(UserDataPaths::initUserFolder("groups", kMe));
    // This source outlives the test object, so TearDown takes it away again.
    Http::setOaSessionSource([] { return Http::OaSession{OaSim::get().url(""), "S"}; });
    OaSim::get().reset();
  }
  void TearDown() override { Http::setOaSessionSource(nullptr); }

  static GroupRecord item(const std::string& json) {
    TJson value;
    EXPECT_TRUE(value.parse(json));
    return GroupRecord(value);
  }

  // The module's clock reads this at each call, so assigning to now moves its time. It is declared
  // before groups, so it has its value before the module is constructed.
  int64_t now = 1'800'000'000;
  GroupListModule_Impl groups{[this] { return now; }};
};

// Member ids are trimmed, and empty, zero or non-numeric ones dropped: "1, 2,,3 ,x" leaves 1, 2
// and 3. Only the exact type im gives imgroup; discuss, IM or no type give lsgroup. An image
// extension with a slash falls back to .jpg. Without an id the key is empty.
TEST_F(Groups, ReadsServerItems) {
  struct Case {
    const char* json;
    const char* key;
    const char* members;
    const char* ext;
  };
  const Case cases[] = {
      {R"({"group_id":"5","type":"im","group_uid":"1, 2,,3 ,x"})", "5_imgroup", "1,2,3,", ".jpg"},
      {R"({"group_id":6,"type":"discuss","group_uid":"0,4","image_ext":".png"})", "6_lsgroup", "4,", ".png"},
      {R"({"group_id":"7","image_ext":"/../x"})", "7_lsgroup", "", ".jpg"},
      {R"({"group_id":"8","type":"IM","image_ext":".p/ng"})", "8_lsgroup", "", ".jpg"},
      {R"({"type":"im"})", "", "", ".jpg"},
  };
  for (const Case& c : cases) {
    const GroupRecord g = item(c.json);
    EXPECT_EQ(g.key(), c.key) << c.json;
    EXPECT_EQ(util::joinIdSet(g.members), c.members) << c.json;
    EXPECT_EQ(g.avatarExtension(), c.ext) << c.json;
  }
  group::GroupInfo info;
  info.set_session("9_imgroup");
  info.set_name("n");
  info.add_member(0);
  info.add_member(3);
  auto* ban = info.add_frobin();
  ban->set_banned_person(3);
  ban->set_end_time(5);
  const GroupRecord fromWire(info);
  EXPECT_EQ(util::joinIdSet(fromWire.members), "3,");
  EXPECT_EQ(fromWire.bans.at(3), 5u);
  info.set_session("9_nothing");
  EXPECT_EQ(GroupRecord(info).key(), "");
  EXPECT_EQ(GroupRecord(info).name, "n");
}

TEST_F(Groups, BansOnTheServerClock) {
  GroupRecordMap map;
  GroupRecord g = item(R"({"group_id":"5","type":"im","group_creator":"7","group_managers":"8",
                            "banned_arr":[{"uid":1001,"end_time":1800000121},{"uid":9,"end_time":1799999999}]})");
  map[g.key()] = g;
  groups.setGroupList(map);
  const TSessionType session("5_imgroup");
  struct Case {
    int64_t remaining;
    const char* json;
  };
  // A single second over a full minute is dropped: 121 gives 120 and 61 gives 60, while 130 stays.
  // With nothing left the ban is over, at the end time itself as well as after it.
  for (const Case& c : {Case{121, R"({"time":120,"type":"person"})"}, Case{130, R"({"time":130,"type":"person"})"},
                        Case{61, R"({"time":60,"type":"person"})"}, Case{0, R"({"type":"no"})"},
                        Case{-5, R"({"type":"no"})"}}) {
    now = 1'800'000'121 - c.remaining;
    EXPECT_EQ(util::jsonToString(groups.getForbidJson(session)), c.json) << c.remaining;
    EXPECT_EQ(groups.isForbidden("5_imgroup"), c.remaining > 0) << c.remaining;
  }
  now = 1'800'000'000;
  // The ban of user 9 ended one second earlier, so only 1001 is listed.
  EXPECT_EQ(util::jsonToString(groups.groupJson("5_imgroup")["allowedIds"]), R"(["1001"])");
  // Uid 0 bans the whole group, which is reported ahead of the personal ban still running.
  EXPECT_TRUE(groups.setBan("5_imgroup", 0, 0));
  EXPECT_TRUE(groups.groupJson("5_imgroup")["notAllowed"].asBool());
  EXPECT_EQ(util::jsonToString(groups.getForbidJson(session)), R"({"type":"all"})");
  module::getMainContext()->setUid(7);  // the creator may always speak
  EXPECT_EQ(util::jsonToString(groups.getForbidJson(session)), R"({"type":"no"})");
  module::getMainContext()->setUid(kMe);
  // The two bans are independent, so both have to be lifted before this user may speak.
  EXPECT_TRUE(groups.liftBan("5_imgroup", 0));
  EXPECT_TRUE(groups.liftBan("5_imgroup", kMe));
  EXPECT_EQ(util::jsonToString(groups.getForbidJson(session)), R"({"type":"no"})");
  // Group 6 is not held, so changes are refused and its answer is an empty object, not "no".
  EXPECT_FALSE(groups.setBan("6_imgroup", 1, 1));
  EXPECT_FALSE(groups.liftBan("6_imgroup", 1));
  EXPECT_EQ(util::jsonToString(groups.getForbidJson(TSessionType("6_imgroup"))), "{}");
}

TEST_F(Groups, AvatarsStayInTheirFolder) {
  const std::string folder = UserDataPaths::getAvatarKindDir(kSessionGroup);
  // A stored avatar is named by id and image time, so this file is the current one for group 12
  // with image_time 5.
  testsupport::writeFile(folder + "12_5.png", "png");
  GroupRecordMap map;
  for (const char* json : {R"({"group_id":"11","type":"im","image_time":0})",
                           R"({"group_id":"12","type":"im","image_time":5,"image_ext":".png"})",
                           R"({"group_id":"13","type":"im","image_time":6,"image_ext":"/../x"})"}) {
    const GroupRecord g = item(json);
    map[g.key()] = g;
  }
  groups.setGroupList(map);
  Json::Value users(Json::objectValue);
  groups.fillUserMap(users);
  EXPECT_EQ(users["11_imgroup"]["avatar"].asString(), "2");
  EXPECT_EQ(users["12_imgroup"]["avatar"].asString(), "imgroup/12_5.png");
  // Asked by key: the held group's entry alone, nothing for others.
  Json::Value some(Json::objectValue), expected(Json::objectValue);
  expected["12_imgroup"] = users["12_imgroup"];
  groups.fillUserMapOf({TSessionType("12_imgroup"), TSessionType("12_lsgroup"), TSessionType("12_p2p")}, some);
  EXPECT_EQ(util::jsonToString(some), util::jsonToString(expected));
  AvatarList avatars;
  groups.takeAvatarList(avatars);
  // Only 13 is due: 11 has image time 0 and 12 is already on disk. The bad extension became .jpg,
  // and the local name carries the image time while fileName does not. Taking the list empties it,
  // so the second call gets nothing.
  ASSERT_EQ(avatars.size(), 1u);
  EXPECT_EQ(avatars[0].fileName, "13.jpg");
  EXPECT_EQ(avatars[0].localPath, folder + "13_6.jpg");
  avatars.clear();
  groups.takeAvatarList(avatars);
  EXPECT_TRUE(avatars.empty());
}

TEST_F(Groups, ListAndInfoFromTheServer) {
  Json::Value items(Json::arrayValue);
  for (int i = 1; i <= 500; ++i) {
    Json::Value g;
    g["group_id"] = std::to_string(i);
    g["type"] = i % 2 ? "im" : "discuss";
    g["group_name"] = "g" + std::to_string(i);
    g["group_uid"] = "1001," + std::to_string(i);
    items.append(g);
  }
  Json::Value emptyId;
  emptyId["group_id"] = "";
  emptyId["type"] = "im";
  items.append(emptyId);
  Json::Value update;
  update["groups"] = items;
  OaSim::get().configure(update);

  ASSERT_TRUE(groups.loadGroupList());
  TJson list;
  ASSERT_TRUE(list.parse(groups.getGroupsJson(kSessionGroup)));
  const Json::Value& data = list.value["data"];
  ASSERT_EQ(data.size(), 250u);
  std::vector<std::string> keys;
  for (const Json::Value& g : data) keys.push_back(g["id"].asString() + "_imgroup");
  // The order is that of the keys as text, not of the numbers: 101_imgroup comes before 1_imgroup
  // because '0' sorts before the underscore.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "101_imgroup");
  EXPECT_FALSE(groups.hasGroup("_imgroup"));
  EXPECT_FALSE(groups.hasGroup("0_imgroup"));
  EXPECT_EQ(groups.getGroupName("42_lsgroup"), "g42");
  EXPECT_EQ(groups.getMembers("42_lsgroup"), (std::set<uint32_t>{42, 1001}));

  GroupRecord one;
  ASSERT_TRUE(groups.loadGroupInfo("7_imgroup", one));
  EXPECT_EQ(one.name, "g7");
  // The & and = reach the server escaped as part of the key and cannot add a parameter of their
  // own.
  EXPECT_FALSE(groups.loadGroupInfo("7_lsgroup&x=1", one));
  const Json::Value requests = OaSim::get().requests();
  EXPECT_EQ(requests[requests.size() - 1]["path"].asString(),
            "/quorvel/interface/interface.php?ACTION=get_group_info&key=7_lsgroup%26x%3D1");
  // An empty answer from the server clears the groups held so far.
  update["groups"] = Json::Value(Json::arrayValue);
  OaSim::get().configure(update);
  ASSERT_TRUE(groups.loadGroupList());
  EXPECT_EQ(groups.getGroupsJson(kSessionGroup), "{\n   \"data\" : [],\n   \"status\" : 1\n}\n");
}

}  // namespace
