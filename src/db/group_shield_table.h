#pragma once
// The session keys of the group chats whose reminders the user muted. Any thread.
#include <string>
#include <vector>

#include "db/table_base.h"

namespace db {

class TDbGroupShield : public TDbBase {
 public:
  TDbGroupShield();

  // True when written (muting a muted group again answers true).
  bool sqlInsertGroupShield(const std::string& key);
  // Appends every stored key; false after an error (the keys appended so far stay).
  bool sqlGetAllGroupShield(std::vector<std::string>& keys);
  // True when a row was deleted.
  bool sqlDeleteGroupShield(const std::string& key);

 private:
  bool createTable();
};

}  // namespace db
