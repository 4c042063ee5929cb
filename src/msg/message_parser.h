#pragma once
// The parsers that turn a message's content into its body. Four sources, one
// result: the UBB text of the long link, the JSON a chat page sends, the
// content stored in the message table (and the old HTML history, read by the
// data upgrade). Every parser always yields a body; text that does not match
// its type becomes a text or system-text body saying so.
#include <cstdint>
#include <string>

#include "msg/message_body.h"
#include "util/json.h"

class MessageParser {
 public:
  // The page parser keeps the whole type.
  MessageParser(std::u16string source, std::int32_t messageType) : text(std::move(source)), type(messageType) {}
  // The other parsers keep only the low 8 bits, read as a signed value
  // (257 becomes 1, 200 becomes -56), as the stored type column has it.
  MessageParser(std::u16string source, std::int8_t messageType)
      : text(std::move(source)), type(static_cast<std::int32_t>(messageType)) {}
  virtual ~MessageParser() = default;

  [[nodiscard]] virtual MessageBodyPtr parse() = 0;

 protected:
  std::u16string text;
  std::int32_t type;
};

// Low 8 bits of a wire or stored type, as the 8-bit parsers read it.
[[nodiscard]] inline std::int8_t lowTypeBits(std::int64_t type) {
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(type & 0xFF));
}

// Content of the message table's content column with the row's type.
class CDbMessageParser : public MessageParser {
 public:
  CDbMessageParser(std::u16string content, std::int8_t messageType) : MessageParser(std::move(content), messageType) {}
  MessageBodyPtr parse() override;

  [[nodiscard]] MessageBodyPtr makeSystemText() const;
  [[nodiscard]] MessageBodyPtr makeTemporaryText() const;
  [[nodiscard]] MessageBodyPtr makePlainText() const;
};

// The UBB text of a message from the long link or the server's JSON form.
class CUbbMessageParser : public MessageParser {
 public:
  // `fromSelf`: the message's talker is the signed-in user.
  CUbbMessageParser(std::u16string ubb, std::int8_t messageType, bool fromSelf)
      : MessageParser(std::move(ubb), messageType), fromSelf_(fromSelf) {}
  MessageBodyPtr parse() override;

 private:
  MessageBodyPtr parseKnownType();
  MessageBodyPtr parseTagged();
  MessageBodyPtr parseFile(const std::vector<std::u16string>& fields) const;
  MessageBodyPtr parseImage(const std::vector<std::u16string>& fields) const;
  MessageBodyPtr parseHistory(const std::vector<std::u16string>& fields) const;
  MessageBodyPtr parseImageText() const;
  MessageBodyPtr parseAt() const;
  MessageBodyPtr parseDifferent() const;
  [[nodiscard]] std::vector<MessageBodyPtr> splitImageParts() const;

  bool fromSelf_;
};

// The content object a chat page sends with a message of its own.
class CJsonMessageParser : public MessageParser {
 public:
  CJsonMessageParser(const TJson& content, std::int32_t messageType)
      : MessageParser(std::u16string(), messageType), content_(content) {}
  MessageBodyPtr parse() override;

 private:
  TJson content_;
};

// Plain bodies shared by the parsers.
[[nodiscard]] MessageBodyPtr makeTextBody(std::u16string text);
[[nodiscard]] MessageBodyPtr makeSystemTextBody(std::u16string text);

// The UBB parser's choice of type for a text whose type says nothing.
[[nodiscard]] std::int32_t detectType(const std::u16string& text);

// Readers of single bodies from their JSON, shared by the stored-content and
// page parsers.
[[nodiscard]] MessageBodyPtr readDbFile(const TJson& json);
[[nodiscard]] MessageBodyPtr readDbImage(const TJson& json);
[[nodiscard]] MessageBodyPtr readDbVoice(const TJson& json);
[[nodiscard]] MessageBodyPtr readDbLocation(const TJson& json);
[[nodiscard]] MessageBodyPtr readDbImageText(const TJson& json);
[[nodiscard]] MessageBodyPtr readDbAt(const TJson& json);
[[nodiscard]] MessageBodyPtr readDbText(const TJson& json);
[[nodiscard]] MessageBodyPtr readDbNotice(const TJson& json);
[[nodiscard]] MessageBodyPtr readDbHistory(const TJson& json);
