/*
 * Checks the session key type, the id-set helpers and the lookups that depend on a session
 * directory. A session is a kind from 1 to 4 and a nonzero id, and the first tests turn it into
 * key text, JSON and words and back. The lookup tests install FakeDirectory as the global
 * directory in SetUp, and TSessionType then asks it for members and JSON. That pointer has to be
 * reset before the fixture goes away.
 */
#include "session_types/session_types.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A key and the parts expected from it; kind 0 marks a key that names no usable session, even
// where an id was read.
struct KeyCase {
  std::string key;
  int32_t kind;
  uint32_t id;
};

// The key is split at its first underscore, so "12_34_p2p" gives id 12 and an unknown kind. The
// number may have leading blanks, a plus sign or trailing letters, as in "12abc_p2p". An id that
// is zero, negative or above 32 bits becomes 0 and takes the kind with it, while an unknown kind
// word keeps the id.
TEST(SessionKey, ParsesKeys) {
  const KeyCase cases[] = {
      {"25_p2p", 1, 25},       {"7_imgroup", 2, 7},     {"7_lsgroup", 3, 7},   {"7_dpgroup", 4, 7},
      {"25_P2P", 0, 25},       {"25_group", 0, 25},     {"0_p2p", 0, 0},       {"_p2p", 0, 0},
      {"p2p_", 0, 0},          {"abc_p2p", 0, 0},       {"", 0, 0},            {"12_34_p2p", 0, 12},
      {"25", 0, 25},           {"12abc_p2p", 1, 12},    {" +9_p2p", 1, 9},     {"-1_p2p", 0, 0},
      {"4294967295_p2p", 1, 4294967295u},               {"4294967296_p2p", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const TSessionType s(c.key);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.id, c.id);
  }
}

// The ids on both sides of 2^31 would expose a detour through a signed 32-bit integer. Without a
// valid kind and a nonzero id the key is empty.
TEST(SessionKey, ValidSessionsRoundTrip) {
  for (int32_t kind = 1; kind <= 4; ++kind)
    for (uint32_t id : {1u, 25u, 2147483647u, 2147483648u, 4294967295u}) {
      const TSessionType s(kind, id);
      EXPECT_EQ(TSessionType(s.toKey()), s) << s.toKey();
    }
  EXPECT_EQ(TSessionType(1, 4294967295u).toKey(), "4294967295_p2p");
  EXPECT_EQ(TSessionType(1, 4294967295u).toJson()["sessionId"].asString(), "4294967295");
  EXPECT_EQ(TSessionType(0, 25).toKey(), "");
  EXPECT_EQ(TSessionType(5, 25).toKey(), "");
  EXPECT_EQ(TSessionType(1, 0).toKey(), "");
}

TEST(SessionKey, WordsAndJson) {
  const TSessionType p2p("25_p2p");
  // Comparing whole values also proves that there are no further fields; the id is a string in
  // this JSON.
  EXPECT_EQ(p2p.toJson(), [] {
    Json::Value v;
    v["sessionId"] = "25";
    v["scene"] = "p2p";
    return v;
  }());
  EXPECT_EQ(p2p.idString(), "25");
  EXPECT_EQ(p2p.kindString(), "1");
  // Row kind - 1 holds what kindName, kindNameUsers and kindNameIm return for that kind.
  const std::string words[][3] = {{"p2p", "users", "im"},
                                  {"imgroup", "group", "group"},
                                  {"lsgroup", "discuss", "discuss"},
                                  {"dpgroup", "dept", "dept"}};
  for (int32_t kind = 1; kind <= 4; ++kind) {
    const TSessionType s(kind, 1);
    EXPECT_EQ(s.kindName(), words[kind - 1][0]);
    EXPECT_EQ(s.kindNameUsers(), words[kind - 1][1]);
    EXPECT_EQ(s.kindNameIm(), words[kind - 1][2]);
  }
  // Invalid kinds fall back to the one-to-one words, so a word or scene alone does not show that a
  // session is valid; an empty toKey() does.
  for (int32_t kind : {0, 5, -1}) {
    const TSessionType s(kind, 1);
    EXPECT_EQ(s.kindName(), "p2p");
    EXPECT_EQ(s.kindNameUsers(), "users");
    EXPECT_EQ(s.kindNameIm(), "im");
    EXPECT_EQ(s.toJson()["scene"].asString(), "p2p");
  }
}

TEST(SessionKey, FromPageSceneAndId) {
  EXPECT_EQ(TSessionType::fromKindAndId("imgroup", "7"), TSessionType(2, 7));
  EXPECT_EQ(TSessionType::fromKindAndId("p2p", "4294967295"), TSessionType(1, 4294967295u));
  // A missing or zero id gives kind 1 with id 0 whatever the scene, and such a session has an
  // empty key.
  EXPECT_EQ(TSessionType::fromKindAndId("imgroup", ""), TSessionType(1, 0));
  EXPECT_EQ(TSessionType::fromKindAndId("imgroup", "0"), TSessionType(1, 0));
  // An unknown scene must not become a one-to-one session with that id.
  const TSessionType unknown = TSessionType::fromKindAndId("channel", "7");
  EXPECT_EQ(unknown.kind, 0);
  EXPECT_FALSE(unknown.isValid());
  EXPECT_EQ(unknown.toKey(), "");
}

TEST(IdSet, ParsesJoinsAndConverts) {
  // Blanks, empty parts and zeros are dropped, and the set comes out sorted.
  const util::IdSet ids = util::parseIdSet(" 3,1,,2 ,0");
  EXPECT_EQ(ids, (util::IdSet{1, 2, 3}));
  // The joined text ends in a comma; parsing it again works because empty parts are skipped.
  EXPECT_EQ(util::joinIdSet(ids), "1,2,3,");
  EXPECT_EQ(util::parseIdSet(util::joinIdSet(ids)), ids);
  Json::Value numbers(Json::arrayValue), strings(Json::arrayValue);
  for (uint32_t id : {1u, 2u, 3u}) {
    numbers.append(Json::UInt(id));
    strings.append(std::to_string(id));
  }
  EXPECT_EQ(util::idSetToJson(ids), numbers);
  EXPECT_TRUE(util::idSetToJson(ids)[0].isUInt());
  EXPECT_EQ(util::idSetToJsonStrings(ids), strings);
  // An empty set must still become a JSON array, not null.
  EXPECT_TRUE(util::idSetToJson({}).isArray());
  EXPECT_EQ(util::idSetToJson({}).size(), 0u);
  EXPECT_TRUE(util::idSetToJsonStrings({}).isArray());
  EXPECT_EQ(util::parseIdSet(""), util::IdSet{});
  EXPECT_EQ(util::joinIdSet({}), "");
  // "x", 4294967296 and -5 yield no id, while "7abc" is read up to its first letter.
  EXPECT_EQ(util::parseIdSet("x,4294967295,4294967296,-5,7abc"), (util::IdSet{7, 4294967295u}));
}

// Stands in for the organisation and group-list modules.
class FakeDirectory : public SessionDirectory {
 public:
  std::map<uint32_t, util::IdSet> deptMembers;
  std::map<uint32_t, Department> depts;
  std::map<uint32_t, Json::Value> users;
  std::map<std::string, util::IdSet> groups;
  std::map<std::string, Json::Value> groupJsons;

  util::IdSet departmentMembers(uint32_t id) const override { return find(deptMembers, id, util::IdSet{}); }
  std::optional<Department> department(uint32_t id) const override {
    const auto it = depts.find(id);
    return it == depts.end() ? std::nullopt : std::optional<Department>(it->second);
  }
  Json::Value userJson(uint32_t id) const override { return find(users, id, Json::Value()); }
  util::IdSet groupMembers(const std::string& key) const override { return find(groups, key, util::IdSet{}); }
  Json::Value groupUserJson(const std::string& key) const override {
    // Checked first because at() throws for a missing key, and operator[] cannot be used on a
    // const map.
    if (!groupJsons.count(key)) return Json::Value();
    Json::Value v;
    v["userName"] = groupJsons.at(key)["title"];
    return v;
  }
  Json::Value groupJson(const std::string& key) const override { return find(groupJsons, key, Json::Value()); }

 private:
  // Returns a copy of the entry or of the fallback. V is deduced from the fallback, so callers
  // pass a value of the map's own value type and not a bare {}.
  template <class M, class K, class V>
  static V find(const M& m, const K& k, V fallback) {
    const auto it = m.find(k);
    return it == m.end() ? fallback : it->second;
  }
};

class SessionLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.deptMembers[3] = {10, 11};
    dir.depts[3] = {false, Json::Value("dept3")};
    // The first field marks the department as hidden, so one that exists can be told from one that
    // may be shown.
    dir.depts[4] = {true, Json::Value("hidden")};
    dir.users[25] = Json::Value("user25");
    dir.groups["7_imgroup"] = {25, 26};
    dir.groupJsons["7_imgroup"]["title"] = "team";
    setSessionDirectory(&dir);
  }
  void TearDown() override { setSessionDirectory(nullptr); }
  FakeDirectory dir;
};

TEST_F(SessionLookups, MembersComeFromTheRightModule) {
  EXPECT_EQ(TSessionType(4, 3).getMemberIds(), (util::IdSet{10, 11}));
  EXPECT_EQ(TSessionType(2, 7).getMemberIds(), (util::IdSet{25, 26}));
  EXPECT_TRUE(TSessionType(2, 7).hasMember(26));
  EXPECT_FALSE(TSessionType(3, 7).hasMember(26));  // 7_lsgroup is another group
  // One-to-one and invalid sessions have no member list.
  EXPECT_TRUE(TSessionType(1, 25).getMemberIds().empty());
  EXPECT_TRUE(TSessionType(0, 7).getMemberIds().empty());
}

TEST_F(SessionLookups, PeerAndGroupJson) {
  EXPECT_EQ(TSessionType(1, 25).getTargetJson(), Json::Value("user25"));
  EXPECT_TRUE(TSessionType(1, 99).getTargetJson().isNull());
  // For a group the target JSON comes from groupUserJson, where the title appears as userName;
  // getGroupInfoJson below returns the group's own JSON.
  EXPECT_EQ(TSessionType(2, 7).getTargetJson()["userName"].asString(), "team");
  EXPECT_EQ(TSessionType(2, 7).getGroupInfoJson()["title"].asString(), "team");
  EXPECT_EQ(TSessionType(4, 3).getGroupInfoJson(), Json::Value("dept3"));
  EXPECT_TRUE(TSessionType(4, 4).getGroupInfoJson().isNull());  // hidden departments are not shown
  EXPECT_TRUE(TSessionType(4, 5).getGroupInfoJson().isNull());
  // With no directory installed, lookups give null or empty results. TearDown sets null once more,
  // which changes nothing.
  setSessionDirectory(nullptr);
  EXPECT_TRUE(TSessionType(1, 25).getTargetJson().isNull());
  EXPECT_TRUE(TSessionType(2, 7).getMemberIds().empty());
}

}  // namespace
