#pragma once
// The ids of messages their senders recalled, so that they stay hidden after
// a restart. Any thread.
#include <cstdint>
#include <set>

#include "db/table_base.h"

namespace db {

class TDbRecall : public TDbBase {
 public:
  TDbRecall();

  // True when written; an id stored before stays one row.
  bool sqlInsertRecall(uint64_t msgid);
  // Adds every stored id to the set; false after an error (the ids added so far stay).
  bool sqlGetAllRecall(std::set<uint64_t>& ids);

 private:
  bool createTable();
};

}  // namespace db
