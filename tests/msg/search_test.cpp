#include <gtest/gtest.h>

#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "msg/search.h"
#include "msg_fixture.h"
#include "util/charset.h"

namespace {

MessageEntity hit(std::uint64_t id, TSessionType session, const std::string& text, std::int32_t type = MT_TEXT,
                  std::uint32_t talker = 7) {
  MessageEntity m;
  m.msgId = id;
  m.talkerId = talker;
  m.session = session;
  m.time = static_cast<std::uint32_t>(1700000000 + id);
  auto body = std::make_shared<CMessageBodyText>(type);
  body->text = util::utf8ToWide(text);
  m.body = body;
  return m;
}

class Search : public msgtest::MessageModelTest {
 protected:
  void store(const std::vector<MessageEntity>& rows) { ASSERT_TRUE(TDbMessage().sqlBatchInsertMessage(rows, nullptr)); }
  static std::vector<std::uint64_t> page(const SearchEntity& filter) {
    MessageVector out;
    EXPECT_TRUE(TDbMessage().sqlSearchMessage(out, filter));
    return out.getIds();
  }
};

TEST_F(Search, FilterPicksKindsTypesAndMatchesTheKeywordAsTyped) {
  store({hit(1, {1, 8}, "plan 100% done"), hit(2, {2, 5}, "plan a_b"), hit(3, {1, 8}, "plan", MT_VOICE),
         hit(4, {1, 8}, "plan", MT_SYSTEM), hit(5, {3, 9}, "PLAN it's"), hit(6, {1, 8}, "plan x", MT_AT),
         hit(7, {4, 3}, "plan 100 done")});
  directory.groups["9_lsgroup"] = {7};
  struct Case {
    const char* label;
    SearchEntity filter;
    std::vector<std::uint64_t> ids;
  };
  const std::vector<Case> cases = {
      {"all kinds, searchable types", {0, 0, 0, "plan", 0}, {7, 6, 5, 2, 1}},
      {"one-to-one", {1, 0, 0, "plan", 0}, {6, 1}},
      {"groups", {2, 0, 0, "plan", 0}, {7, 5, 2}},
      {"texts only", {0, 1, 0, "plan", 0}, {7, 6, 5, 2, 1}},
      {"files only", {0, 2, 0, "plan", 0}, {}},
      {"percent is no wildcard", {0, 0, 0, "100%", 0}, {1}},
      {"underscore is no wildcard", {0, 0, 0, "a_b", 0}, {2}},
      {"a quote is text", {0, 0, 0, "it's", 0}, {5}},
      {"next page below an id", {0, 0, 0, "plan", 5}, {2, 1}},
      {"since a time", {0, 0, 1700000006, "plan", 0}, {7, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(page(c.filter), c.ids);
  }
}

TEST_F(Search, InvisibleChatsDoNotShortenThePage) {
  std::vector<MessageEntity> rows;
  // Ids of their own: other tests of this process may have recalled small ones.
  for (std::uint64_t id = 90001; id <= 90150; ++id) rows.push_back(hit(id, {1, 8}, "kw"));
  for (std::uint64_t id = 90151; id <= 90210; ++id) rows.push_back(hit(id, {1, 99}, "kw"));  // a peer no longer known
  store(rows);
  const auto first = page({0, 0, 0, "kw", 0});
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first.front(), 90150u);
  const auto second = page({0, 0, 0, "kw", first.back()});
  EXPECT_EQ(second.size(), 50u);
}

TEST_F(Search, GlobalSearchCountsHitsPerVisibleChat) {
  store({hit(1, {1, 8}, "kw a"), hit(2, {2, 5}, "kw b"), hit(3, {1, 8}, "kw c"), hit(4, {1, 8}, "kw d"),
         hit(5, {1, 99}, "kw hidden chat"), hit(6, {2, 5}, "kw from a stranger", MT_TEXT, 555),
         hit(7, {2, 5}, "nothing")});
  MessageSearchVector found("kw");
  ASSERT_TRUE(TDbMessage().sqlSearchMessage(found));
  ASSERT_EQ(found.items().size(), 2u);
  EXPECT_EQ(found.items()[0].message.msgId, 4u);
  EXPECT_EQ(found.items()[0].count, 3);
  EXPECT_EQ(found.items()[1].message.msgId, 2u);
  EXPECT_EQ(found.items()[1].count, 1);
  const Json::Value json = found.toJson();
  EXPECT_EQ(json[0]["count"].asInt(), 3);
  EXPECT_EQ(json[0]["key"].asString(), "8_p2p");
}

}  // namespace
