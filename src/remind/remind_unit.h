#pragma once
// One pending reminder: a conversation's unread messages or one OA notice.
// The recent-session list builds them, the reminder module keeps them.
// A copyable value; any thread.
#include <cstdint>
#include <string>

#include "session_types/session_types.h"
#include "util/json.h"

// One pending reminder.
struct RemindUnit {
  RemindUnit() = default;
  // An OA notice {"uid", "smsid", "content", "time", "type"}: from the user
  // "uid", count 1, message type 9.
  explicit RemindUnit(const TJson& notice);
  // A conversation's unread messages as the recent-session list holds them.
  static RemindUnit fromSession(const TSessionType& session, int unread, int atMeType, uint32_t time,
                                const std::string& lastText, uint32_t senderId, int msgType);

  // The row's text: "name:text" for a group message from another member
  // whose name is known, else the text alone.
  [[nodiscard]] std::u16string summary() const;
  [[nodiscard]] std::u16string senderName() const;
  // The notice type, or the kind word of a conversation ("users", "group", ...).
  [[nodiscard]] std::string typeKey() const;
  [[nodiscard]] std::string key() const { return session.toKey(); }

  std::u16string content;
  uint32_t time = 0;
  int msgType = 1;
  TSessionType session{kSessionP2p, 0};
  int count = 0;
  uint32_t smsid = 0;  // 0: chat messages; else the notice's id
  int atMeType = 0;    // 0 none, 1 to everybody, 2 mentions the user
  std::string type;    // OA notice type ("6_1", "WIKI"); empty for chat messages
  uint32_t senderId = 0;
};
