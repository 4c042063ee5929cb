#pragma once
// Quoted messages this client never received, and messages their senders
// recalled. Both are fetched from the OA server with a blocking request on the
// calling thread (never the UI thread).
#include <array>
#include <cstdint>
#include <mutex>
#include <set>

#include "session_types/session_types.h"

class MessageVector;

class DownReferenceMessage {
 public:
  // Ids of kinds outside 1 to 4 are ignored.
  void addReference(std::uint64_t msgId, const TSessionType& session);
  [[nodiscard]] bool empty() const;
  // Replaces `out` with the quoted messages the server returned. Ids it did not
  // return are not recalls: they are remembered as unavailable for this run,
  // so later syncs do not ask for them again.
  void downFromWeb(MessageVector& out);
  void downAndSave();

 private:
  [[nodiscard]] std::set<std::uint64_t> getAllIds() const;
  std::array<std::set<std::uint64_t>, 4> ids_;  // p2p, imgroup, lsgroup, dpgroup
};

// Quoted ids the server could not give this run; asked for again after a restart.
[[nodiscard]] bool isReferenceUnavailable(std::uint64_t msgId);

class RecallMessageMgr {
 public:
  static RecallMessageMgr& getInstance();

  [[nodiscard]] bool isRecalled(std::uint64_t msgId);
  void addRecalled(std::uint64_t msgId);
  // Loads the stored recalls into the set (the main window, at start).
  void loadFromDb();
  // Fetches the recalls since the last fetch and applies them.
  void downFromWeb();

  // Adds to the set, deletes the message and writes the recall table.
  static void applyRecall(std::uint64_t msgId);

 private:
  std::mutex mutex_;
  std::set<std::uint64_t> ids_;
};
