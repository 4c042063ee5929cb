/*
 * Checks the organisation code below the download: reading the XML or wire form into a tree of
 * nodes, hiding parts of it by the server's configuration, writing the page's JSON replies, and
 * storing and reloading the tree. Many tests work on a local CElementUnit and OrgDataStore, filled
 * by parseOrgXml and then marked by applyVisibility. Others go through OrgModule_Impl, which needs
 * setOrgConfig before ParseOrgXml where rules or a stamp matter. The faster text writers are held
 * against the Json::Value form of the same data.
 */
#include <gtest/gtest.h>

#include "core/main_context.h"
#include "db/context_table.h"
#include "db/database.h"
#include "db/syspara_table.h"
#include "fs/paths.h"
#include "org/org_module.h"
#include "org/org_tables.h"
#include "proto/org.pb.h"
#include "support/test_env.h"
#include "util/charset.h"
#include "util/page_reply.h"

namespace {

// The odd spots are deliberate. User 101 is listed in departments 10 and 20, 102 withholds its
// mobile, x is an unknown element and 104 carries p1. Several tests rely on these ids and on the
// roles: 5 for 101 and 103, 3 and 6 for 102.
constexpr const char* kOrg = R"(<?xml version="1.0" encoding="utf-8"?>
<o a="1" c="总部">
  <d a="10" b="研发">
    <u a="101" b="甲" c="5" c1="" d="1" j="010" k="138" l="a@x" m="9" i="10" AVATAR="101.png" avatar_time="7"/>
    <d a="11" b="前端">
      <u a="102" b="乙" c="6" c1="3," i="11" k="139" mobile_is_hidden="1"/>
    </d>
  </d>
  <d a="20" b="市场">
    <u a="103" b="丙" c="5" i="20"/>
    <u a="101" o="1" i="20"/>
    <x a="99"/>
  </d>
  <u a="104" b="丁" c="7" i="0" p1="1"/>
</o>
)";

class Org : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uid 0 is nobody in the fixture, so no user counts as the owner of a withheld number unless a
    // test sets another uid.
    module::getMainContext()->setUid(0);
    ASSERT_TRUE(db::openDatabase(testsupport::makeTempDir("db") + "data.db"));
  }
  void TearDown() override { db::TSqlite::getInstance().close(); }

  static OrgConfig config(const std::string& json) {
    TJson reply;
    EXPECT_TRUE(reply.parse(json));
    return OrgConfig(reply);
  }
  // Writes a blank after each id, so expected texts end in one: "102 " is one hidden user and ""
  // is none.
  static std::string hiddenUsers(const OrgDataStore& store) {
    std::string ids;
    store.users.foreach([&](const UserPtr& u) {
      if (u->hidden) ids += std::to_string(u->id) + " ";
    });
    return ids;
  }
  static std::string hiddenDepartments(const OrgDataStore& store) {
    std::string ids;
    store.departments.foreach([&](const DepartmentPtr& d) {
      if (d->hidden) ids += std::to_string(d->id) + " ";
    });
    return ids;
  }
};

TEST_F(Org, ReadsTheFile) {
  CElementUnit root;
  OrgDataStore store;
  ASSERT_TRUE(parseOrgXml(kOrg, 0, root, store));
  EXPECT_EQ(root.id, 1u);
  EXPECT_EQ(root.name, "总部");
  // Id lists end in a comma, even after the last id.
  EXPECT_EQ(root.getChildDepartIdStr(), "10,20,");
  EXPECT_EQ(root.getChildUserIdStr(), "");  // a "p1" user is not read
  EXPECT_EQ(store.users.size(), 3u);
  const UserPtr a = store.users.find(101);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->parentId, 10u);  // the further membership ("o") keeps the main department
  EXPECT_EQ(a->roleIdStr(), "5,");
  EXPECT_TRUE(a->sex);
  EXPECT_EQ(a->tel, "010");
  EXPECT_EQ(a->mobile, "138");
  EXPECT_EQ(a->avatarTime, 7u);
  // Members keep the order of the file: 103 comes before the second mention of 101.
  EXPECT_EQ(store.departments.find(20)->getChildUserIdStr(), "103,101,");
  EXPECT_EQ(store.departments.find(11)->parentId, 10u);
  // Both role attributes go into one list: c="6" and c1="3," give "3,6,".
  EXPECT_EQ(store.users.find(102)->roleIdStr(), "3,6,");
  // The withheld number is gone for everybody but its owner.
  EXPECT_EQ(store.users.find(102)->mobile, "");
  // The second argument is the reader's own uid. Reading as 102 into the same root and store must
  // bring the number back, so nothing of the first read may linger.
  ASSERT_TRUE(parseOrgXml(kOrg, 102, root, store));
  EXPECT_EQ(store.users.find(102)->mobile, "139");
}

TEST_F(Org, BuildsTheSameTreeFromTheWireForm) {
  org::Dept unit;
  unit.set_id(1);
  unit.set_name("总部");
  const auto addUser = [](org::Dept& dept, uint32_t id, bool sex, uint32_t avatarTime) {
    org::User* user = dept.add_user_list();
    user->set_id(id);
    user->set_sex(sex);
    user->set_avatar_time(avatarTime);
  };
  org::Dept* research = unit.add_dept_list();
  research->set_id(10);
  research->set_name("研发");
  addUser(*research, 101, true, 7);
  org::Dept* front = research->add_dept_list();
  front->set_id(11);
  front->set_name("前端");
  addUser(*front, 102, false, 0);
  org::Dept* market = unit.add_dept_list();
  market->set_id(20);
  market->set_name("市场");
  addUser(*market, 103, false, 0);
  addUser(*market, 101, false, 99);  // met again: the first node, unchanged
  // Placed directly under the unit. The wire form has no p1 mark, so 104 is kept here and the
  // store ends with 4 users where the XML gives 3.
  addUser(unit, 104, false, 0);

  CElementUnit root;
  OrgDataStore store;
  store.addUser(std::make_shared<CElementUser>());  // an earlier tree's node is dropped
  // Seeds the root with a child of an earlier tree; the list "104," below shows that loading
  // empties it first.
  root.childUsers.push_back(std::make_shared<CElementUser>());
  root.loadFromPb(unit, store);

  EXPECT_EQ(root.id, 1u);
  EXPECT_EQ(root.name, "总部");
  EXPECT_EQ(root.getChildDepartIdStr(), "10,20,");
  EXPECT_EQ(root.getChildUserIdStr(), "104,");
  EXPECT_EQ(store.users.size(), 4u);
  EXPECT_EQ(store.departments.size(), 3u);
  struct {
    uint32_t id;
    uint32_t parent;
    const char* departments;
    const char* users;
    const char* name;
  } const departments[] = {
      {10, 1, "11,", "101,", "研发"},
      {11, 10, "", "102,", "前端"},
      {20, 1, "", "103,101,", "市场"},
  };
  for (const auto& d : departments) {
    const DepartmentPtr node = store.departments.find(d.id);
    ASSERT_TRUE(node) << d.id;
    EXPECT_EQ(node->parentId, d.parent) << d.id;
    EXPECT_EQ(node->getChildDepartIdStr(), d.departments) << d.id;
    EXPECT_EQ(node->getChildUserIdStr(), d.users) << d.id;
    EXPECT_EQ(node->name, d.name) << d.id;
  }
  // The tree holds the very nodes the store registered.
  EXPECT_EQ(store.departments.find(10)->childDepartments.at(0), store.departments.find(11));
  // Compares pointers, not contents. applyVisibility sets its flags through the store, so a tree
  // that held copies would go on showing hidden users. Index 1 is the second id of "103,101,".
  EXPECT_EQ(store.departments.find(20)->childUsers.at(1), store.users.find(101));
  const UserPtr twice = store.users.find(101);
  EXPECT_TRUE(twice->sex);
  EXPECT_EQ(twice->avatarTime, 7u);
  EXPECT_EQ(twice->type, kElementUser);
  EXPECT_EQ(store.departments.find(11)->type, kElementDepartment);
}

// Hiding a department takes its sub-departments and users with it, but a user who also sits in a
// visible one stays visible. Hiding 10 therefore hides 11 and user 102, while 101 survives through
// 20.
TEST_F(Org, VisibilityRules) {
  struct Case {
    const char* name;
    const char* config;
    const char* hiddenUsers;
    const char* hiddenDepartments;
  };
  // is_group is accepted as number, string or boolean, and the department lists count only when it
  // is on; the role filter works without it. The entry "x" in "20, x" is skipped. In the last row
  // 102 has role 6 but sits in hidden department 11, and 101 and 103 lack the role, so all three
  // are hidden.
  const Case cases[] = {
      {"nothing set", R"({})", "", ""},
      {"hidden department, its users re-shown under a visible one", R"({"is_group":1,"group_no_show_dept_str":"10"})",
       "102 ", "10 11 "},
      {"rules off without is_group", R"({"is_group":0,"group_no_show_dept_str":"10"})", "", ""},
      {"users-hidden department", R"({"is_group":"1","group_no_op_dept_str":"20"})", "103 ", ""},
      {"both lists", R"({"is_group":true,"group_no_show_dept_str":"20","group_no_op_dept_str":"20, x"})", "103 ",
       "20 "},
      {"role filter", R"({"group_op_role_str":"5"})", "102 ", ""},
      {"role filter after departments", R"({"is_group":1,"group_no_show_dept_str":"11","group_op_role_str":"6"})",
       "101 102 103 ", "11 "},
  };
  for (const Case& c : cases) {
    CElementUnit root;
    OrgDataStore store;
    // Each row reads the file afresh, so flags set by one configuration can't show up in the next.
    ASSERT_TRUE(parseOrgXml(kOrg, 0, root, store));
    store.applyVisibility(config(c.config));
    EXPECT_EQ(hiddenUsers(store), c.hiddenUsers) << c.name;
    EXPECT_EQ(hiddenDepartments(store), c.hiddenDepartments) << c.name;
  }
  // A users-hidden department lists no users but keeps its sub-departments.
  CElementUnit root;
  OrgDataStore store;
  ASSERT_TRUE(parseOrgXml(kOrg, 0, root, store));
  store.applyVisibility(config(R"({"is_group":1,"group_no_op_dept_str":"10"})"));
  // User 101 belongs to 10 but is not hidden, as it is also listed in 20. The empty list thus
  // comes from the department's own state, and the list of sub-departments is untouched.
  EXPECT_EQ(util::jsonToString(store.departments.find(10)->toTreeJson()),
            R"({"dept":["11"],"key":"10","name":"研发","user":[]})");
  EXPECT_FALSE(store.users.find(101)->hidden);
}

TEST_F(Org, UserFlags) {
  CElementUnit root;
  OrgDataStore store;
  ASSERT_TRUE(parseOrgXml(kOrg, 0, root, store));
  // The id lists may end in a comma. white_list_user_str is what sets blackList: 103 gets it,
  // while 102, also listed but hidden by role filter 5, does not.
  store.applyVisibility(config(
      R"({"see_user_online":"101","see_user_all":"103,","white_list_user_str":"102,103","group_op_role_str":"5"})"));
  struct Expect {
    uint32_t id;
    bool online, all, black;
  };
  for (const Expect& e : {Expect{101, true, false, false}, Expect{102, false, false, false},
                          Expect{103, false, true, true}}) {
    const UserPtr u = store.users.find(e.id);
    EXPECT_EQ(u->orgOnlineShow, e.online) << e.id;
    EXPECT_EQ(u->orgAllShow, e.all) << e.id;
    EXPECT_EQ(u->blackList, e.black) << e.id;
  }
}

TEST_F(Org, EncodingDeclaration) {
  // Cuts off the first line, the declaration, so each row can put its own in front.
  const std::string body = std::string(kOrg).substr(std::string(kOrg).find('\n') + 1);
  struct Case {
    const char* declaration;
    bool gb;
    bool readsBack;
  };
  // gb says whether the bytes are converted; readsBack says whether the names come out right. The
  // upper-case "GBK" row is still read as a file, but its names do not match.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"gbk\"?>\n", true, true},
      {"<?xml version=\"1.0\" encoding=\"GBK\"?>\n", true, false},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", false, true},
      {"", false, true},
      {"\xEF\xBB\xBF", false, true},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.declaration + (c.gb ? util::utf8ToGb(body) : body);
    CElementUnit root;
    OrgDataStore store;
    // Reading has to succeed in every row, even where the names are garbled; only the names tell
    // the rows apart.
    ASSERT_TRUE(parseOrgXml(bytes, 0, root, store)) << c.declaration;
    EXPECT_EQ(root.name == "总部", c.readsBack) << c.declaration;
    EXPECT_EQ(store.departments.find(10)->name == "研发", c.readsBack) << c.declaration;
    EXPECT_EQ(store.users.find(103)->name == "丙", c.readsBack) << c.declaration;
  }
}

TEST_F(Org, BadFilesAreRefused) {
  for (const char* bytes : {"", "<o a=\"1\">", "<o><d a=\"1\"></o>", "<?xml version=\"1.0\"?>"}) {
    CElementUnit root;
    OrgDataStore store;
    // The expected value is true for the last text alone: a bare declaration is accepted, while
    // empty text, an unclosed root and mismatched tags are refused.
    EXPECT_EQ(parseOrgXml(bytes, 0, root, store), std::string(bytes) == "<?xml version=\"1.0\"?>") << bytes;
  }
}

// Nests each department in the one before and gives it one user with the same id. chain(2) is unit
// 1 holding department 1 with user 1, which in turn holds department 2 with user 2.
std::string chain(int depth) {
  std::string xml = "<o a=\"1\" c=\"u\">";
  for (int i = 1; i <= depth; ++i) xml += "<d a=\"" + std::to_string(i) + "\" b=\"d\"><u a=\"" + std::to_string(i) + "\" b=\"n\" i=\"" + std::to_string(i) + "\"/>";
  for (int i = 1; i <= depth; ++i) xml += "</d>";
  return xml + "</o>";
}

TEST_F(Org, DeepChainsStayFlat) {
  OrgModule_Impl org;
  TJson reply;
  ASSERT_TRUE(reply.parse(R"({"is_group":1,"group_no_op_dept_str":"1","org_update_time":5})"));
  org.setOrgConfig(reply);
  ASSERT_TRUE(org.ParseOrgXml(chain(5000)));
  // Department 1 has user 1 but is on the users-hidden list, so it has no members to show. The
  // users of the 4999 departments below it are not counted in either.
  EXPECT_EQ(org.getDepartmentMembers(1), std::set<uint32_t>{});
  EXPECT_EQ(org.getDepartmentMembers(5000), std::set<uint32_t>{5000});
  AvatarList avatars;
  // Called for its effect: it stores the parsed tree, which loadFromDb then reads back.
  org.getAvatarList(avatars);
  ASSERT_TRUE(org.loadFromDb());
  EXPECT_EQ(OrgDataStore::instance().departmentCount(), 5000u);
  EXPECT_EQ(org.getDepartmentMembers(4999), std::set<uint32_t>{4999});
  // The parent link survives storing too: 4999 holds exactly one sub-department, 5000.
  EXPECT_EQ(org.getDepartment(4999)->childDepartments.size(), 1u);
  // Far beyond any organisation: refused before it reaches the parser.
  CElementUnit root;
  OrgDataStore store;
  EXPECT_FALSE(parseOrgXml(chain(20000), 0, root, store));
}

// The tree reply is written straight from the nodes; its text must stay what
// the value tree gave through the styled writer: names with every kind of
// escape, hidden and users-hidden departments, and id arrays that are empty,
// fit one line, do not fit it, or are too long to try.
TEST_F(Org, TreeReplyIsTheStyledTextOfTheValueTree) {
  // Builds count users with consecutive ids from first. The counts used below choose the array
  // layout: jsoncpp's styled writer goes straight to one item per line when three times the count
  // reaches 74, so 24 (72) is still measured and 25 (75) is not.
  const auto members = [](int first, int count, int department) {
    std::string xml;
    for (int id = first; id < first + count; ++id)
      xml += "<u a=\"" + std::to_string(id) + "\" b=\"u\" c=\"5\" i=\"" + std::to_string(department) + "\"/>";
    return xml;
  };
  const std::string sample = R"(<?xml version="1.0" encoding="utf-8"?>
<o a="1" c="总&quot;部\">
  <d a="10" b="a&quot;b\c&#9;d&#10;e&#1;f&#127;研发/&lt;x&gt;">
    <u a="101" b="甲" c="5" i="10"/>
    <d a="11" b=""><u a="102" b="乙" c="6" i="11"/></d>
  </d>
  <d a="20" b="hidden"><u a="103" b="丙" c="5" i="20"/></d>
  <d a="21" b="users hidden"><u a="104" b="丁" c="5" i="21"/></d>
  <d a="30" b="empty"/>
  <d a="31" b="three">)" + members(2000, 3, 31) + R"(</d>
  <d a="32" b="ten">)" + members(2100, 10, 32) + R"(</d>
  <d a="33" b="twenty-four">)" + members(2200, 24, 33) + R"(</d>
  <d a="34" b="twenty-five">)" + members(2300, 25, 34) + R"(</d>
  <d a="35" b="one long id">)" + members(123456789, 1, 35) + R"(</d>
  <u a="105" b="戊" c="5" i="1"/>
</o>
)";
  TJson reply;
  // Department 20 must be missing from the reply; 21 stays in it with an empty user list.
  ASSERT_TRUE(reply.parse(R"({"is_group":1,"group_no_show_dept_str":"20","group_no_op_dept_str":"21"})"));
  const struct {
    const char* name;
    std::string xml;
  } cases[] = {{"sample organisation", sample}, {"fixture", kOrg}, {"empty organisation", "<o a=\"5\" c=\"\"/>"}};
  for (const auto& c : cases) {
    OrgModule_Impl org;
    org.setOrgConfig(reply);
    ASSERT_TRUE(org.ParseOrgXml(c.xml)) << c.name;
    // The reference is built from a second, separate read of the same text, marked with the
    // module's own configuration.
    CElementUnit root;
    OrgDataStore store;
    ASSERT_TRUE(parseOrgXml(c.xml, 0, root, store)) << c.name;
    store.applyVisibility(org.getOrgConfig());
    // The reply is a flat array: the unit first, then each department that is not hidden, nested
    // ones included.
    Json::Value tree(Json::arrayValue);
    tree.append(root.toTreeJson());
    store.departments.foreach([&](const DepartmentPtr& d) {
      if (!d->hidden) tree.append(d->toTreeJson());
    });
    EXPECT_EQ(org.getOrgJson(), util::jsonStatusData(tree)) << c.name;
  }
}

// The page's user map is written straight from the records; its text must
// stay what the value map gave through the styled writer, for every kind of
// text a field may hold and every flag either way.
TEST_F(Org, UserMapMembersAreTheStyledTextOfTheValueMap) {
  const std::string hostile[] = {"",           "plain",        "q\"uo\"te",       "back\\slash\\",
                                 "tab\tnl\nc", "\x01\x1f\x7f", "名字 ünï 😀", "</script>&amp;"};
  const size_t n = std::size(hostile);
  OrgDataStore store;
  // 40 ids over 8 texts make five full rounds, and the shifts give a user's fields different
  // texts. For id 8 the name is empty, the mobile is "plain" and the email holds control
  // characters.
  for (uint32_t id = 1; id <= 40; ++id) {
    auto u = std::make_shared<CElementUser>();
    // As text "970_p2p" sorts before "97_p2p", because '0' comes before '_' in ASCII, although 97
    // is the smaller id. A writer that went by id order would fail here.
    u->id = id * 97;  // keys like "97_p2p" and "970_p2p" whose order is not the ids'
    u->parentId = id % 3 ? id : 0;
    u->name = hostile[id % n];
    u->mobile = hostile[(id + 1) % n];
    u->tel = hostile[(id + 2) % n];
    u->qq = hostile[(id + 3) % n];
    u->email = hostile[(id + 5) % n];
    u->sex = id % 2;
    u->hidden = id % 3 == 0;
    u->orgOnlineShow = id % 5 != 0;
    u->orgAllShow = id % 7 != 0;
    u->blackList = id % 4 == 0;
    store.users.insert(u);
  }
  // 97 and 970 are user ids as well, so the two kinds must stay apart by the ending of their keys.
  for (uint32_t id : {9u, 97u, 970u}) {
    auto d = std::make_shared<CElementDepartment>();
    d->id = id;
    d->name = hostile[id % n];
    d->hidden = id == 970;
    store.departments.insert(d);
  }
  const struct {
    const char* name;
    // The empty store is a temporary. Bound to this reference in a braced initializer, it lives as
    // long as the array.
    const OrgDataStore& store;
    size_t depth;
  } cases[] = {{"hostile records", store, 0}, {"hostile records, nested", store, 3}, {"empty", OrgDataStore(), 2}};
  for (const auto& c : cases) {
    Json::Value map(Json::objectValue);
    c.store.fillUserMap(map);
    c.store.fillDepartmentMap(map);
    Json::Value wrapped = map;
    // Wraps the map in depth objects, each with the single member "m", to check the indentation of
    // a map that sits deeper in a reply.
    for (size_t level = 0; level < c.depth; ++level) {
      Json::Value outer(Json::objectValue);
      outer["m"] = std::move(wrapped);
      wrapped = std::move(outer);
    }
    std::vector<util::StyledMember> members;
    // The members stand one level deeper than the braces around them, hence depth + 1 here and
    // depth for the object itself.
    c.store.appendUserMapMembers(members, c.depth + 1);
    std::string text;
    // Writes by hand the text around the nested map, three blanks a level: for depth 3 the "m"
    // lines are indented by 3, 6 and 9.
    for (size_t level = 0; level < c.depth; ++level) text += "{\n" + std::string((level + 1) * 3, ' ') + "\"m\" : ";
    util::appendStyledObject(text, members, c.depth);
    // Closes from the inside out: for depth 3 the braces are indented by 6, 3 and 0.
    for (size_t level = c.depth; level > 0; --level) text += "\n" + std::string((level - 1) * 3, ' ') + "}";
    // The styled writer ends its text with a line break, which the hand-made text lacks.
    EXPECT_EQ(text + "\n", util::jsonToStyledString(wrapped)) << c.name;
  }
}

TEST_F(Org, CacheRoundTrip) {
  module::getMainContext()->setUid(101);
  OrgModule_Impl org;
  TJson reply;
  // The stamp comes as a string here and as a number in DeepChainsStayFlat; both are accepted.
  ASSERT_TRUE(reply.parse(R"({"org_update_time":"77"})"));
  org.setOrgConfig(reply);
  ASSERT_TRUE(org.ParseOrgXml(kOrg));
  const std::string parsed = org.getOrgJson();
  Json::Value parsedUsers;
  org.getUserMap(parsedUsers);

  AvatarList avatars;
  EXPECT_TRUE(org.getAvatarList(avatars));
  // Only 101 has a picture in the fixture, so it is the only one listed.
  ASSERT_EQ(avatars.size(), 1u);
  EXPECT_EQ(avatars[0].session.toKey(), "101_p2p");
  EXPECT_EQ(db::TDbSysPara().sqlGetSysStringValue("org_update_time"), "77");
  // Stored once: the second list finds nothing changed.
  avatars.clear();
  org.getAvatarList(avatars);
  EXPECT_TRUE(avatars.empty());

  // Has to follow the first getAvatarList, which stored the tree.
  ASSERT_TRUE(org.loadFromDb());
  EXPECT_EQ(org.getOrgJson(), parsed);
  Json::Value loadedUsers;
  org.getUserMap(loadedUsers);
  // The picture entry is left out of the comparison; all the other members must match.
  parsedUsers["101_p2p"].removeMember("avatar");
  loadedUsers["101_p2p"].removeMember("avatar");
  EXPECT_EQ(util::jsonToString(loadedUsers), util::jsonToString(parsedUsers));
  EXPECT_EQ(org.getUserName(103), "丙");
  EXPECT_EQ(org.getDepartmentName(11), "前端");
  EXPECT_TRUE(org.hasSession(TSessionType("11_dpgroup")));
  // No department has the id 101, so the answer is no. For an "imgroup" key with the same number
  // it is yes.
  EXPECT_FALSE(org.hasSession(TSessionType("101_dpgroup")));
  EXPECT_TRUE(org.hasSession(TSessionType("101_imgroup")));
  // The signed-in user is 101, so the number withheld by 102 must not come back from the cache.
  EXPECT_EQ(org.getUser(102)->mobile, "");

  AvatarInfo info;
  info.session = TSessionType(kSessionP2p, 103);
  info.fileName = "n.png";
  info.avatarTime = 9;
  EXPECT_TRUE(org.updateUserAvatar(info));
  // No user has this id, so the update must report failure.
  info.session.id = 555;
  EXPECT_FALSE(org.updateUserAvatar(info));
}

// A page that asks for a few keys gets exactly their entries of the whole map;
// keys of other kinds and unknown ids add nothing.
TEST_F(Org, UserMapOfKeysHoldsTheirEntriesAlone) {
  OrgModule_Impl org;
  ASSERT_TRUE(org.ParseOrgXml(kOrg));
  Json::Value all(Json::objectValue);
  org.getUserMap(all);
  Json::Value some(Json::objectValue);
  org.getUserMapOf({TSessionType("103_p2p"), TSessionType("11_dpgroup"), TSessionType("555_p2p"),
                    TSessionType("101_imgroup"), TSessionType("555_dpgroup"), TSessionType("bad")},
                   some);
  Json::Value expected(Json::objectValue);
  expected["103_p2p"] = all["103_p2p"];
  expected["11_dpgroup"] = all["11_dpgroup"];
  EXPECT_EQ(util::jsonToString(some), util::jsonToString(expected));
  // Guards the comparison above: operator[] adds a null for a missing key, so two nulls could have
  // matched.
  EXPECT_EQ(some["103_p2p"]["userName"].asString(), "丙");
}

TEST_F(Org, TablesTakeEveryRow) {
  UserMap users;
  // Every row goes through one batch call, so rows dropped anywhere in it show up in the counts
  // below.
  for (uint32_t id = 1; id <= 10001; ++id) {
    auto u = std::make_shared<CElementUser>();
    u->id = id;
    u->name = "u" + std::to_string(id);
    u->avatarTime = id;
    users.insert(u);
  }
  ASSERT_TRUE(TDbUserInfo().sqlBatchInsertUserInfos(users));
  UserMap back;
  ASSERT_TRUE(TDbUserInfo().sqlGetAllUsersInfo(back));
  EXPECT_EQ(back.size(), 10001u);
  AvatarList times;
  ASSERT_TRUE(TDbUserInfo().sqlGetUsersAvatarInfo(times));
  EXPECT_EQ(times.size(), 10001u);
  AvatarInfo unknown;
  // 20000 lies above the last id inserted, so there is no row to update and the call must say so.
  unknown.session = TSessionType(kSessionP2p, 20000);
  EXPECT_FALSE(TDbUserInfo().sqlUpdateUserAvatarInfo(unknown));
}

TEST_F(Org, AvatarNamesStayInTheirFolder) {
  ASSERT_TRUE(UserDataPaths::initUserFolder("avatars", 1));
  struct Case {
    const char* server;
    const char* file;
  };
  // Folder parts are dropped, and an ending that is too long or holds other characters goes as a
  // whole: "p.exe;rm" leaves "p".
  const Case cases[] = {{"a.png", "a.png"}, {"../../x.png", "x.png"}, {"/etc/passwd", "passwd"},
                        {"p.exe;rm", "p"}, {"b.verylongext", "b"}};
  for (const Case& c : cases) {
    CElementUser u;
    u.avatar = c.server;
    EXPECT_EQ(u.localAvatarPath(), UserDataPaths::getAvatarKindDir(1) + c.file) << c.server;
  }
}

// The whole map names a user's picture once its file is there and the
// default by sex otherwise, as each user's own entry does.
TEST_F(Org, UserMapNamesThePicturesThatAreThere) {
  ASSERT_TRUE(UserDataPaths::initUserFolder("usermap", 1));
  OrgModule_Impl org;
  ASSERT_TRUE(org.ParseOrgXml(kOrg));
  const UserPtr pictured = org.getUser(101);
  ASSERT_TRUE(pictured);
  Json::Value before(Json::objectValue);
  org.getUserMap(before);
  EXPECT_EQ(before["101_p2p"]["avatar"].asString(), pictured->sex ? "1" : "0");
  // Creates the picture after the first map was taken, so the second map must look at the disk
  // again.
  testsupport::writeFile(pictured->localAvatarPath(), "png");
  Json::Value after(Json::objectValue);
  org.getUserMap(after);
  // Only the start is compared; what follows the question mark is left open.
  EXPECT_EQ(after["101_p2p"]["avatar"].asString().rfind("p2p/101.png?", 0), 0u) << after["101_p2p"]["avatar"].asString();
  for (const char* key : {"102_p2p", "103_p2p"}) {
    const UserPtr u = org.getUser(TSessionType(key).id);
    ASSERT_TRUE(u) << key;
    // The whole map and the single user's avatarKey have to agree, here for two users without a
    // picture file.
    EXPECT_EQ(after[key]["avatar"].asString(), u->avatarKey()) << key;
    EXPECT_EQ(after[key]["avatar"].asString(), u->sex ? "1" : "0") << key;
  }
}

}  // namespace
