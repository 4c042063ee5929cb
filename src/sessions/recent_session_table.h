#pragma once
// Tables "recentSession" (one row per recent session: its last message and
// time) and "stick" (the keys of pinned sessions). Any thread.
#include <string>
#include <vector>

#include "db/table_base.h"
#include "sessions/session_module.h"

class TDbRecentSession : public db::TDbBase {
 public:
  TDbRecentSession();

  // The 100 rows with the latest updatedTime, latest first.
  [[nodiscard]] SessionVector sqlGetAllRecentSessionInfo();
  bool sqlInsertRecentSessionInfoEntity(const SessionEntity& entry);
  // One transaction; with clearFirst the old rows go inside it, so a failed
  // refill keeps them.
  bool sqlBatchInsertRecentSessionInfos(const SessionVector& entries, bool clearFirst);
  bool sqlDeleteRecentSessionInfoEntity(const std::string& key);

 private:
  bool createTable();
  bool addLatestTalkerIdField();
};

class TDbStick : public db::TDbBase {
 public:
  TDbStick();

  bool sqlInsertStick(const std::string& key);
  bool sqlGetAllStick(std::vector<std::string>& keys);
  bool sqlDeleteStick(const std::string& key);

 private:
  bool createTable();
};
