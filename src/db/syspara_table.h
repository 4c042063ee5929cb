#pragma once
// Small client parameters of the signed-in user as text: update times that
// decide whether server data is downloaded again ("navi_update_time",
// "last_recall_sysc_time", "org_update_time") and the time of the last
// crash-report upload ("QUORVELPRO_BUG_REPORT"). Any thread.
#include <string>

#include "db/table_base.h"

namespace db {

class TDbSysPara : public TDbBase {
 public:
  TDbSysPara();

  // True when the value was written.
  bool sqlInsertSysPara(const std::string& name, const std::string& value);
  // Stores the value's decimal text.
  bool sqlInsertSysIntValue(const std::string& name, unsigned int value);
  // The stored value; "" when absent, NULL or on an error.
  [[nodiscard]] std::string sqlGetSysStringValue(const std::string& name);
  void sqlClearSysPara();

 private:
  bool createTable();
};

}  // namespace db
