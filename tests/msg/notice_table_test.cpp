/*
 * Checks the notice table through TDbSms: paging by cursor, storing, reading and marking as read.
 * Notices go in as SmsEntity and come out as MessageEntity, whose msgId is made from the notice id
 * and its time; that id is what paging sorts by and uses as its cursor.
 */
#include <gtest/gtest.h>

#include "msg/notice_table.h"
#include "msg_fixture.h"
#include "util/message_id.h"

namespace {

class NoticeTable : public msgtest::MessageModelTest {};

SmsEntity notice(std::uint32_t smsId, std::uint32_t uid, std::uint32_t time) {
  return {smsId, uid, R"({"text":"t)" + std::to_string(smsId) + R"(","url":"/u"})", time};
}

std::vector<std::uint64_t> ids(const std::vector<MessageEntity>& messages) {
  std::vector<std::uint64_t> out;
  for (const auto& m : messages) out.push_back(m.msgId);
  return out;
}

TEST_F(NoticeTable, PagesNeitherOverlapNorSkip) {
  // Notice ids and times disagree in order, as when a late notice has a low id.
  std::vector<SmsEntity> list;
  // 7919 leaves 19 modulo 25, which shares no factor with 25, so the 25 times are all different
  // but shuffled: notice 1 gets +19, notice 2 gets +13.
  for (std::uint32_t i = 1; i <= 25; ++i) list.push_back(notice(i, 7, 1700000000 + (i * 7919) % 25));
  ASSERT_TRUE(TDbSms().sqlBatchInsertSms(list));

  std::vector<std::uint64_t> seen;
  // 0 starts at the newest notice; afterwards the last row of a page is the excluded start of the
  // next.
  std::int64_t cursor = 0;
  for (int page = 0; page < 3; ++page) {
    std::vector<MessageEntity> rows;
    ASSERT_TRUE(TDbSms().sqlGetSms(rows, 7, cursor));
    ASSERT_FALSE(rows.empty());
    for (const auto& m : rows) seen.push_back(m.msgId);
    cursor = static_cast<std::int64_t>(rows.back().msgId);
  }
  ASSERT_EQ(seen.size(), 25u);
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
  EXPECT_EQ(std::set<std::uint64_t>(seen.begin(), seen.end()).size(), 25u);
}

TEST_F(NoticeTable, StoringAndReading) {
  TDbSms table;
  // The same notice id for two users makes two rows.
  ASSERT_TRUE(table.sqlBatchInsertSms({notice(1, 7, 1700000000), notice(1, 8, 1700000001)}));
  ASSERT_TRUE(table.sqlBatchInsertSms({notice(1, 7, 1700000000)}));  // stored already: ignored
  ASSERT_TRUE(table.sqlBatchInsertSms({notice(0, 7, 1700000000)}));  // no id: skipped
  EXPECT_FALSE(table.sqlBatchInsertSms({}));

  MessageEntity m;
  ASSERT_TRUE(table.sqlGetSmsById(7, 1, m));
  EXPECT_EQ(m.msgId, util::makeMessageId(1, 1700000000));
  EXPECT_EQ(m.session.toKey(), "7_p2p");
  EXPECT_EQ(m.talkerId, 7u);
  EXPECT_EQ(m.bodyType(), MT_NOTICE);
  EXPECT_TRUE(m.forwardSysc);
  EXPECT_FALSE(m.playMark);

  EXPECT_TRUE(table.sqlUpdateSmsReadflag(7, 1));
  ASSERT_TRUE(table.sqlGetSmsById(7, 1, m));
  EXPECT_TRUE(m.playMark);

  MessageEntity untouched;
  untouched.msgId = 5;
  // A miss also answers true, so callers can only tell it by the unchanged entity.
  ASSERT_TRUE(table.sqlGetSmsById(7, 99, untouched));
  EXPECT_EQ(untouched.msgId, 5u);

  std::vector<MessageEntity> all;
  ASSERT_TRUE(table.sqlGetSmsByTime(0, all));
  EXPECT_EQ(all.size(), 2u);
  std::vector<MessageEntity> newer;
  ASSERT_TRUE(table.sqlGetSmsByMinId(newer, 8, 0));
  EXPECT_EQ(ids(newer), std::vector<std::uint64_t>{util::makeMessageId(1, 1700000001)});
}

}  // namespace
