#pragma once
// Table "message" of the signed-in user's database: the only store of chat
// history on the client. Made as a local object wherever it is used; every
// operation runs on the caller's thread, catches and logs its own errors and
// answers its failure value. Message content never reaches the log.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/table_base.h"
#include "msg/message_entity.h"
#include "session_types/session_types.h"

namespace db {
class CProgressLeaf;
}  // namespace db

class MessageVector;
class MessageChatMap;
class MessageSearchVector;
struct SearchEntity;

// A stretch of one session's history, (lower, upper].
struct SyscInfo {
  TSessionType session;
  std::uint64_t lower = 0;
  std::uint64_t upper = 0;
};

struct RecentSession {
  std::uint32_t sessionId = 0;
  std::uint32_t msgTime = 0;
};

class TDbMessage : public db::TDbBase {
 public:
  TDbMessage();

  // --- insertion and update ---
  // All messages in one transaction, stored whole or not at all; rows already
  // stored are skipped. The leaf, when given, counts the messages; `added`,
  // when given, learns how many rows were stored (the others were skipped).
  bool sqlBatchInsertMessage(const std::vector<MessageEntity>& messages, std::shared_ptr<db::CProgressLeaf> leaf,
                             std::size_t* added = nullptr);
  // Messages received together, in one transaction. `alongside` runs in that
  // transaction once the rows are in, with a flag per message: whether its
  // row is new (false for id 0 or a message already stored). What it writes
  // on this thread is stored with them, or undone with them. False, with
  // nothing stored, when the transaction failed.
  bool sqlInsertMessages(const std::vector<MessageEntity>& messages,
                         const std::function<void(const std::vector<bool>&)>& alongside);
  // True when a new row was added (false for id 0 or a stored message).
  bool sqlInsertMessage(const MessageEntity& message);
  bool sqlUpdateMessage(const MessageEntity& message);
  // Operations by message id name the session kind too: one id is unique only
  // within a kind.
  bool sqlUpdateMessagePlaymark(std::uint64_t msgId, std::int32_t sessionKind);
  [[nodiscard]] std::string sqlGetMessageFileUnrecv(std::uint64_t msgId, std::int32_t sessionKind);
  bool sqlUpdateMessageFileUnrecv(std::uint64_t msgId, std::int32_t sessionKind, const std::string& list);
  bool sqlRemoveMessageFileUnrecv(std::uint64_t msgId, std::int32_t sessionKind, std::uint32_t userId);
  bool sqlUpdateMessageSearchText(std::uint64_t msgId, std::int32_t sessionKind, const std::string& text);
  // Every message's search text from its body, in one transaction.
  bool sqlUpdateMessageSearchTexts(const std::vector<MessageEntity>& messages);
  bool sqlUpdateMessageSyscInfo(const SyscInfo& info);
  bool sqlDelMessage(std::uint64_t msgId, std::int32_t sessionKind);
  // Recalls name no session kind: the ids go from every kind and into the
  // recall table, all in one transaction.
  bool sqlApplyRecalls(const std::vector<std::uint64_t>& ids);

  // True when the message is stored (it is then read into `message`); false
  // when it is not or the read failed, leaving `message` as it was.
  bool sqlGetMessageById(MessageEntity& message, std::uint64_t msgId);
  // --- other reads; true when the query ran, rows or not ---
  // One page of a session, newest first in both directions: `older` gives the
  // `limit` messages below `msgId` (below nothing when it is 0), otherwise the
  // `limit` messages from `msgId` upward. A limit of 0 is no limit.
  bool sqlGetMessageBySession(std::vector<MessageEntity>& out, const TSessionType& session, std::uint64_t msgId,
                              unsigned limit, bool older);
  bool sqlGetImageMessage(std::vector<MessageEntity>& out, const TSessionType& session);
  bool sqlGetFileMessage(std::vector<MessageEntity>& out, const TSessionType& session);
  // Messages of the session whose search text contains the text, newest first.
  bool sqlSearchSessionMessage(std::vector<MessageEntity>& out, const TSessionType& session,
                               const std::string& text);
  bool sqlGetNewestMessage(MessageEntity& message);
  // Per session of the kind: its newest message time, newest session first.
  bool sqlGetRecentSession(std::int32_t sessionKind, std::vector<RecentSession>& out);
  [[nodiscard]] bool sqlExistMessage(const TSessionType& session);
  // Where the session's next history sync starts: the newest unsynced id;
  // -1 when everything stored is synced (or on error); 0 with nothing stored.
  [[nodiscard]] std::int64_t sqlGetSyscMessageMinId(const TSessionType& session);
  bool sqlGetSearchableMessage(std::vector<MessageEntity>& out);
  // The newest 1000 messages since a time, newest first, into the chat map.
  bool sqlGetMessageByTime(std::uint32_t since, MessageChatMap& map);
  // One page of the filtered search: at most 100 messages the user may see.
  bool sqlSearchMessage(MessageVector& out, const SearchEntity& filter);
  // Every chat with hits of the keyword, newest hit first, with its exact count.
  bool sqlSearchMessage(MessageSearchVector& out);

  // For a large import: rows stored from here on go into the search index
  // together, through the background build that buildSearchIndex starts once
  // they are in, instead of each batch's own transaction. Until the build
  // ends, searches read the table itself, so they find every row meanwhile.
  bool sqlLeaveNewRowsToIndexBuild();
  // Starts the background build of the rows the search index does not hold yet.
  void buildSearchIndex();

  // Exit: stops a running search-text back-fill and waits for it.
  static void stopSearchTextFill();
  // Blocks until a running back-fill has written every message.
  static void waitSearchTextFill();
  // Blocks until a running build of the search index has ended.
  static void waitSearchIndexBuild();

 private:
  // For a large batch: the newest id before it, with the per-row insert
  // triggers dropped inside the batch's transaction; none when they stay.
  static std::optional<std::int64_t> suspendInsertTriggers(db::Database& d);
  // Does for the rows above `before` what the triggers would have, then makes them again.
  static void resumeInsertTriggers(db::Database& d, std::int64_t before);
  bool createTable();
  // Inserts the rows in one transaction; `onRow` learns each message's index
  // and whether its row is new. Messages for which `skip` answers true are
  // left out. `then`, when given, runs last in the transaction.
  bool insertRows(const std::vector<MessageEntity>& messages, const std::function<bool(const MessageEntity&)>& skip,
                  const std::function<void(std::size_t, bool)>& onRow, const std::function<void()>& then = {});
  // The per-session newest id and time behind sqlGetRecentSession.
  bool ensureSessionSummary();
  void fillSearchText();
  // Creates the search index, its triggers and its build mark; `build` learns
  // whether rows wait for the background build.
  bool ensureSearchIndex(bool& build);
  template <class... Values>
  bool readMessages(std::string_view label, std::string_view sql, std::vector<MessageEntity>& out,
                    const Values&... values);
};
