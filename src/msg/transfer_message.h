#pragma once
// A message record as the transfer module carries it: the record's body is the
// IWebFile that moves, and it is read by no one else until the transfer reports.
#include <cstdint>
#include <string>

#include "msg/message_entity.h"
#include "tasks/transfer_record.h"

class TransferMessage final : public ITransferMessage {
 public:
  explicit TransferMessage(MessageEntity record) : message(std::move(record)) {}

  int type() const override { return message.bodyType(); }
  IWebFile* webFile() const override { return dynamic_cast<IWebFile*>(message.body.get()); }
  std::uint64_t id() const override { return message.msgId; }
  std::string sessionKey() const override { return message.getSessionKey(); }
  std::string toContentJson(std::uint64_t id) const override { return message.toContentJson(id); }

  MessageEntity message;
};
