#pragma once
// Table "sms": the OA notices of the signed-in user, kept beside the chat
// history of each notice's sender. Each stored notice gets a message id made
// from its notice id and time, so notices and messages sort together.
#include <cstdint>
#include <string>
#include <vector>

#include "db/table_base.h"
#include "msg/message_entity.h"

class MessageChatMap;

// One OA notice of a sender: notice id, sender, content JSON text ("text",
// "url") and time.
struct SmsEntity {
  std::uint32_t smsId = 0;
  std::uint32_t uid = 0;
  std::string content;
  std::uint32_t time = 0;
};

class TDbSms : public db::TDbBase {
 public:
  TDbSms();

  // One page of 10 notices of a sender, newest first: below `msgId`, or the
  // newest when it is 0.
  bool sqlGetSms(std::vector<MessageEntity>& out, std::uint32_t sessionId, std::int64_t msgId);
  // The sender's notices above `msgId`, newest first.
  bool sqlGetSmsByMinId(std::vector<MessageEntity>& out, std::uint32_t sessionId, std::int64_t msgId);
  // Notices since a time, newest first.
  bool sqlGetSmsByTime(std::uint32_t since, std::vector<MessageEntity>& out);
  bool sqlGetSmsByTime(std::uint32_t since, MessageChatMap& map);
  // Leaves the message as it was when there is no such notice.
  bool sqlGetSmsById(std::uint32_t sessionId, std::uint32_t smsId, MessageEntity& message);
  bool sqlBatchInsertSms(const std::vector<SmsEntity>& notices);
  bool sqlUpdateSmsReadflag(std::uint32_t sessionId, std::uint32_t smsId);

 private:
  bool createTable();
  template <class Bind>
  bool readNotices(std::string_view label, const char* sql, std::vector<MessageEntity>& out, Bind&& bind);
};
