/*
 * Checks ReadReceiptCache, which keeps for each session key and user how far that user has read
 * and derives from it who has not read a message. Group members come from the fixture's directory.
 */
#include <gtest/gtest.h>

#include "msg/read_receipt_cache.h"
#include "msg_fixture.h"

namespace {

class ReadReceipts : public msgtest::MessageModelTest {
 protected:
  // One instance for the whole process, so the tests use different session keys.
  ReadReceiptCache& cache = ReadReceiptCache::getInstance();
};

TEST_F(ReadReceipts, GroupMarksOnlyMoveForward) {
  const std::string key = "5_imgroup";
  EXPECT_FALSE(cache.isRead(key, 7, 1));
  EXPECT_EQ(cache.unreadUsers(key, 1), (util::IdSet{7, 8, 100}));

  cache.setRead(key, 7, 100);
  // A mark covers its own id and all below it: 100 is read by 7, 101 is not.
  EXPECT_EQ(cache.unreadUsers(key, 100), (util::IdSet{8, 100}));
  EXPECT_EQ(cache.unreadUsers(key, 101), (util::IdSet{7, 8, 100}));

  // A late, older notice must not make read messages unread again.
  cache.setRead(key, 7, 90);
  EXPECT_EQ(cache.unreadUsers(key, 95), (util::IdSet{8, 100}));

  google::protobuf::RepeatedPtrField<syn::Read> syn;
  auto* r = syn.Add();
  r->set_user_id(8);
  r->set_msg_id(200);
  cache.updateFromSyn(key, syn);
  EXPECT_EQ(cache.unreadUsers(key, 150), (util::IdSet{7, 100}));
}

TEST_F(ReadReceipts, JsonShapeByKind) {
  const TSessionType peer(1, 8);
  // A peer session gives one bool, a group an array.
  EXPECT_TRUE(cache.toJson(peer, 5).value.isBool());
  EXPECT_FALSE(cache.toJson(peer, 5).value.asBool());
  cache.setRead(peer.toKey(), 8, 5);
  EXPECT_TRUE(cache.toJson(peer, 5).value.asBool());

  const TSessionType quiet(2, 999);  // a group nobody knows: no members, never null
  EXPECT_TRUE(cache.toJson(quiet, 5).value.isArray());
  EXPECT_EQ(cache.toJson(quiet, 5).value.size(), 0u);
}

}  // namespace
