#pragma once
// One chat message, whatever its origin (the long link, the server's JSON, a
// page, a stored row, a stored notice, or made by the client), with every form
// that leaves it: the page JSON, search hits, the stored row, send and
// transfer results, quotes.
//
// A small value type: copies share the body. No lock of its own: records are
// built on network, pool and UI threads and handed between them by copy; a
// record handed to a transfer does not have its body read elsewhere until the
// transfer has reported.
#include <cstdint>
#include <set>
#include <string>

#include "msg/message_body.h"
#include "proto/msg.pb.h"
#include "session_types/session_types.h"
#include "util/json.h"

class DownReferenceMessage;

namespace db {
class Query;
class Statement;
}  // namespace db

class MessageEntity {
 public:
  MessageEntity() = default;
  // A message from the long link in the given session.
  MessageEntity(const msg::Msg& wire, const TSessionType& inSession);
  // A message in the server's JSON form.
  explicit MessageEntity(const TJson& json);
  // A row of table message (columns by position).
  explicit MessageEntity(db::Query& row);

  // A row of table sms: a stored OA notice.
  void setFromSmsRow(db::Query& row);
  // The body of a message the user sends, from the page's content JSON.
  void setJsonBody(const TJson& content, std::int32_t type);
  void setBody(MessageBodyPtr newBody) { body = std::move(newBody); }
  [[nodiscard]] MessageBodyPtr getBody() const { return body; }

  [[nodiscard]] static MessageEntity createRecallMessage(const TSessionType& inSession, std::uint32_t recallerId,
                                                         std::uint64_t recalledId);
  [[nodiscard]] static MessageEntity createFlashMessage(const TSessionType& inSession, std::uint32_t fromId);

  // --- forms; none changes the record ---
  [[nodiscard]] TJson toJson() const;
  // toJson's value as compact text appended to `out`, written straight from
  // the record: lists of many messages go to the pages this way.
  void appendPageJson(std::string& out) const;
  [[nodiscard]] TJson contentJson() const;
  [[nodiscard]] TJson toSearchJson() const;
  [[nodiscard]] TJson toFileJson() const;
  [[nodiscard]] std::string toContentJson(std::uint64_t id) const;
  [[nodiscard]] TJson toSendResultJson(std::uint64_t clientId) const;
  [[nodiscard]] TJson refMsgJson() const;
  [[nodiscard]] TJson toRefJson() const;
  [[nodiscard]] std::u16string getSummary() const;
  [[nodiscard]] std::string getDbContent() const;
  [[nodiscard]] std::string getSearchText() const;
  [[nodiscard]] std::string getUbbText() const;
  [[nodiscard]] std::string getSessionKey() const { return session.toKey(); }
  // The type stored and sent for the record: the body's, 1 without a body.
  [[nodiscard]] std::int32_t bodyType() const { return body ? body->type : MT_TEXT; }
  // Binds the 11 parameters of the message insert.
  void bindInsert(db::Statement& statement) const;

  // --- database and visibility ---
  bool save();
  bool saveFileUnrecvList();
  void initFileUnrecvList();
  void addFileUnrecv(std::uint32_t userId);
  // Adds the quoted id to refs when it is neither stored, recalled nor known to be unavailable.
  void collectReference(DownReferenceMessage& refs) const;
  // False only when the organisation knows the talker and the session is known.
  [[nodiscard]] bool isInvisible() const;
  [[nodiscard]] bool isOwn() const;

  std::uint32_t talkerId = 0;
  std::uint64_t msgId = 0;
  std::uint32_t time = 0;
  TSessionType session;
  MessageBodyPtr body;
  bool playMark = false;
  bool forwardSysc = false;
  std::set<std::uint32_t> fileUnrecvList;
  std::uint64_t refMsgId = 0;

 private:
  void addFileUnrecvText(const std::string& ids);
};

// The next number of the process-wide counter that makes the ids of messages
// the client makes itself (screen flashes, automatic replies); any thread.
[[nodiscard]] std::uint32_t takeLocalMessageNumber();
