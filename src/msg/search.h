#pragma once
// Local history search: the filter of the history window's paged search and
// the per-chat hits of the global search. Both match the stored search text;
// a keyword matches as typed ("%" and "_" are no wildcards), ASCII letters in
// either case.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "msg/message_entity.h"
#include "util/json.h"

struct SearchEntity {
  static constexpr unsigned kPageSize = 100;

  std::int32_t chatType = 0;  // 1 one-to-one, 2 groups, else all
  std::int32_t msgType = 0;   // 1 texts, 2 files, else every searchable type
  std::uint32_t minMsgTime = 0;
  std::string keyword;
  std::uint64_t msgId = 0;  // when not 0, only older messages (the next page)

  // The SQL function the page's statement asks whether a chat may be seen
  // (arguments: session kind, session id); the reader defines it.
  static constexpr char kVisibleFunction[] = "session_visible";

  // Messages the page walks newest first before it reads the older rest in
  // one pass over the table (see TDbMessage::sqlSearchMessage).
  static constexpr unsigned kWalkRows = 2000;

  struct Sql {
    std::string text;     // "?" for the index query when there is one, then "?" for the keyword pattern
    std::string match;    // the search index query (Read::Index)
    std::string pattern;  // the LIKE pattern, escaped with "\"
  };
  // How a statement reaches the rows: walking the id index newest first, one
  // pass over the table in its own order with the hits sorted afterwards, or
  // the rows the search index names (a keyword of three characters or more).
  enum class Read { Walk, Pass, Index };
  // One page, newest first: chats the user may not see are dropped before the
  // page is cut, so a page is full whenever more visible hits exist.
  [[nodiscard]] Sql toSql() const { return toSql(Read::Walk, std::nullopt, kPageSize); }
  // The same for part of a page: a walk down to the id `bound` (included), or a
  // pass or an index read of the ids below it; at most `limit` rows.
  [[nodiscard]] Sql toSql(Read read, std::optional<std::int64_t> bound, unsigned limit) const;
};

// The keyword as a LIKE pattern that matches it anywhere, "%", "_" and "\" escaped with "\".
[[nodiscard]] std::string likeContainsPattern(std::string_view keyword);

// The search index's query naming every message whose text may hold the
// keyword: each run of three characters of it, all required. Empty when the
// index cannot answer (fewer than three characters, or not UTF-8): the table
// is then read row by row.
[[nodiscard]] std::string searchIndexQuery(std::string_view keyword);
// The rows such a query names, as a FROM clause that joins them to the table
// "message": the index's answer (one "?" for the query) and the rows noted
// for it that it does not hold yet.
extern const char kSearchIndexRows[];

struct MessageSearchItem {
  MessageEntity message;  // the newest hit of the chat
  std::int32_t count = 0;
};

class MessageSearchVector {
 public:
  explicit MessageSearchVector(std::string keyword) : keyword_(std::move(keyword)) {}

  [[nodiscard]] const std::string& keyword() const { return keyword_; }
  // One hit; a message the user may not see is skipped.
  void addMessage(const MessageEntity& message) { addHits(message, 1); }
  // `count` hits of the message's chat, the message being the newest of them.
  void addHits(const MessageEntity& message, std::int32_t count);
  [[nodiscard]] Json::Value toJson() const;
  [[nodiscard]] const std::vector<MessageSearchItem>& items() const { return items_; }

 private:
  std::string keyword_;
  std::vector<MessageSearchItem> items_;
  std::map<std::string, size_t> index_;
};
