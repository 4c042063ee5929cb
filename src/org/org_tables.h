#pragma once
// The organisation cache: tables "departmentinfo" and "userinfo", so that the
// tree is there at the next start without a download. Any thread.
#include "db/table_base.h"
#include "org/org_nodes.h"

class TDbDepartmentInfo : public db::TDbBase {
 public:
  TDbDepartmentInfo();
  bool sqlClearDepartmentInfo();
  // One transaction; with clearFirst the old rows go inside it, so a failed
  // refill keeps them.
  bool sqlBatchInsertDepartmentInfos(const DepartmentMap& departments, bool clearFirst);
  // Every stored department (child lists as id texts, linked later).
  bool sqlGetAllDepartmentInfo(DepartmentMap& departments);

 private:
  bool createTable();
};

class TDbUserInfo : public db::TDbBase {
 public:
  TDbUserInfo();
  bool sqlClearUserInfo();
  // Replaces every stored user in one transaction (a failure keeps the old rows).
  bool sqlBatchInsertUserInfos(const UserMap& users);
  bool sqlGetAllUsersInfo(UserMap& users);
  // True when a row changed.
  bool sqlUpdateUserAvatarInfo(const AvatarInfo& info);
  // (user id, avatar time) of every stored user, as p2p avatar entries.
  bool sqlGetUsersAvatarInfo(AvatarList& out);

 private:
  bool createTable();
};
