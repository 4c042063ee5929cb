#pragma once
// Key-value records of the signed-in user that survive a restart: the last
// push-synchronisation time ("synpushtime"), the organisation root
// ("unitshowname", "unitchilduser", "unitchilddept") and the cached navigation
// menu ("menuarr"). Any thread.
#include <string>

#include "db/table_base.h"

namespace db {

// The organisation root's stored values: its name and its child user and
// child department ids, each followed by ",".
struct UnitInfo {
  std::string name;
  std::string childUsers;
  std::string childDepts;
};

class TDbContext : public TDbBase {
 public:
  TDbContext();

  // True when the value was written (a replaced one counts).
  bool sqlInsertContext(const std::string& name, const std::string& value);
  // The stored value; "" when absent, NULL or on an error.
  [[nodiscard]] std::string sqlGetContextByName(const std::string& name);
  // Writes name, child users and child departments in this order; stops and
  // answers false at the first failed write.
  bool sqlInsertUnitInfo(const UnitInfo& unit);
  // Reads the three values ("" for a missing one); always true.
  bool sqlGetUnitInfo(UnitInfo& unit);
  void sqlClearContext();

 private:
  bool createTable();
};

}  // namespace db
