#pragma once
// How far each member of a chat has read, as the message server reports it
// (synchronisations carry every member's mark, read notices one member's).
// Kept in memory for the run; answers, for a message the signed-in user sent,
// whether the peer read it (one-to-one) or which members have not (groups).
//
// Any thread: synchronisations merge on the network threads, read notices on
// the UI thread, page JSON asks wherever it is built. One mutex guards the map.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "proto/syn.pb.h"
#include "session_types/session_types.h"
#include "util/json.h"

class ReadReceiptCache {
 public:
  static ReadReceiptCache& getInstance();

  void updateFromSyn(const std::string& sessionKey,
                     const google::protobuf::RepeatedPtrField<syn::Read>& marks);
  void setRead(const std::string& sessionKey, std::uint32_t userId, std::uint64_t msgId);

  [[nodiscard]] bool isRead(const std::string& sessionKey, std::uint32_t userId, std::uint64_t msgId);
  // The session's members whose mark is below the message.
  [[nodiscard]] std::set<std::uint32_t> unreadUsers(const std::string& sessionKey, std::uint64_t msgId);
  // One-to-one: whether the peer read the message (a boolean); otherwise the
  // array of members who have not (never null).
  [[nodiscard]] TJson toJson(const TSessionType& session, std::uint64_t msgId);

 private:
  using Marks = std::map<std::uint32_t, std::uint64_t>;  // user id -> newest message read
  void merge(const std::string& sessionKey, const Marks& marks);
  std::set<std::uint32_t> unreadAmong(const std::string& sessionKey, std::set<std::uint32_t> members,
                                      std::uint64_t msgId);

  std::mutex mutex_;
  std::map<std::string, Marks> sessions_;
};
