#pragma once
// How often and how recently the user opened each entry of the navigation
// menu, for the main page's "frequent" and "recent" lists. UI thread.
#include <cstdint>
#include <list>
#include <string>

#include "db/table_base.h"

namespace db {

class TDbMenu : public TDbBase {
 public:
  TDbMenu();

  // True when written.
  bool sqlInsertMenu(const std::string& menuid, unsigned int count, int64_t time);
  // The entry's count; 0 when absent, NULL or on an error.
  [[nodiscard]] unsigned int sqlGetMenuCount(const std::string& menuid);
  // One more opening at `time`; an empty id stores nothing and answers true.
  bool sqlIncreaseMenuCount(const std::string& menuid, int64_t time);
  // Every stored id, most opened first / most recently opened first.
  [[nodiscard]] std::list<std::string> sqlGetFrequentMenu();
  [[nodiscard]] std::list<std::string> sqlGetRecentMenu();

 private:
  bool createTable();
};

}  // namespace db
