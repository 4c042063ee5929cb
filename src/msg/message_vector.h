#pragma once
// Messages in bulk: the list they travel in between the wire, the server's
// replies, the database and the pages; the per-session memory of whether the
// local history can answer a history request; and the recent messages of every
// chat grouped for the main window.
//
// MessageVector and MessageChatMap are values owned by one thread at a time.
// HistorySyncState is process-wide and locked.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "msg/message_entity.h"
#include "proto/syn.pb.h"
#include "util/json.h"

class MessageVector : public std::vector<MessageEntity> {
 public:
  MessageVector() = default;
  // The messages of a push synchronisation; sessions with a malformed key are skipped.
  explicit MessageVector(const google::protobuf::RepeatedPtrField<syn::Session>& sessions);
  // The server's JSON message array.
  explicit MessageVector(const TJson& array);

  // The messages of one session, newest (largest id) first whatever order the wire gave.
  void appendMsgs(const TSessionType& session, const google::protobuf::RepeatedPtrField<msg::Msg>& msgs);
  // Appends unless the message was recalled.
  void addMessage(MessageEntity message);

  [[nodiscard]] std::vector<std::uint64_t> getIds() const;
  [[nodiscard]] Json::Value toJson() const;
  // Keeps only the 10 newest messages (the list itself is cut) and maps their ids to their JSON.
  [[nodiscard]] Json::Value toIdMapJson();
  // The page reply: status 1 and data {"data": the toJson array}, as compact text.
  [[nodiscard]] std::string toReplyJson() const;
  [[nodiscard]] std::string toReplyJsonDesc();
  [[nodiscard]] std::string toReplyJsonAsc();
  [[nodiscard]] int getAtMeType() const;
  // The earliest message time, never later than now; now for an empty list.
  [[nodiscard]] std::uint32_t getMinTime() const;
  [[nodiscard]] Json::Value toFileListJson() const;
  [[nodiscard]] Json::Value toImageListJson() const;
  // False at the first message not synchronised forward, whose session then needs a server sync.
  bool allForwardSynced() const;

  // Stores every message (known ones are kept as they are); false when the database failed.
  bool save() const;
  // Writes every message's search text, in one transaction; false when that failed.
  bool updateSearchText() const;
  // Fetches and stores the quoted messages that are missing locally (blocks on HTTP).
  void downReferences() const;

  // The local half of a history request: false tells the caller to ask the
  // server and call again with fromServer.
  bool loadMessages(const TSessionType& session, std::uint64_t msgId, unsigned count, bool older, bool fromServer);
  bool loadChatHistory(const TSessionType& session, std::uint64_t msgId, bool fromServer);
  bool loadNewer(const TSessionType& session, std::uint64_t msgId);

  void sortNewestFirst();
  void sortOldestFirst();

  // Text forms written straight from the records: the toJson array, and
  // toIdMapJson's object (cutting the list the same way).
  void appendPageJson(std::string& out) const;
  void appendIdMapJson(std::string& out);
};

// Whether the session the message lives in may be seen by the user.
[[nodiscard]] bool isSessionVisible(const TSessionType& session);
// Whether the user is in the organisation tree this user may see.
[[nodiscard]] bool isUserVisible(std::uint32_t userId);

class HistorySyncState {
 public:
  static HistorySyncState& getInstance();

  void markNeedSync(const std::string& key);
  void markSynced(const std::string& key);
  // An empty local page: true when the server must be asked.
  bool noteEmptyResult(const std::string& key);
  [[nodiscard]] bool needsSync(const std::string& key);

 private:
  struct Flags {
    bool synced = false;
    bool needSync = false;
  };
  std::mutex mutex_;
  std::map<std::string, Flags> map_;
};

class MessageChatMap {
 public:
  static constexpr size_t kBucketSize = 10;

  void addMessage(MessageEntity message);
  // Whether the chat's bucket takes no more messages.
  [[nodiscard]] bool isFull(const TSessionType& session) const;
  // The messages and notices since the last push synchronisation; the result of the notice read.
  bool loadRecent();
  void checkForwardSync() const;
  [[nodiscard]] std::string toJson();

  [[nodiscard]] const std::map<std::string, MessageVector>& buckets() const { return buckets_; }

 private:
  std::map<std::string, MessageVector> buckets_;
};
