/*
 * Moves the organisation between the in-memory maps and the two cache tables through the attempt,
 * batch, query and change helpers of db::TDbBase. SQL and code are tied by position: values are
 * bound in the order of the question marks, and columns are read by number, counted from 0. A
 * change to a column list therefore has to reach the insert, the select and the row-reading code
 * together.
 */
#include "org/org_tables.h"

namespace {

// "select *" returns the columns in this order, so id is 0 and deptId is 1. "IF NOT EXISTS" leaves
// an existing table as it is: a column added here does not appear in a database that already has
// the table.
constexpr const char* kCreateDept =
    "CREATE TABLE IF NOT EXISTS departmentinfo(id INTEGER PRIMARY KEY, deptId INTEGER NOT NULL UNIQUE, "
    "name TEXT DEFAULT NULL, parentDepartId INTEGER DEFAULT 0, childDepartIdStr TEXT DEFAULT NULL, "
    "childUserIdStr TEXT DEFAULT NULL);";
constexpr const char* kIndexDept = "create unique index if not exists dId_idx ON departmentinfo(deptId);";
// deptId is UNIQUE, so a repeated id replaces the earlier row: inserting department 7 twice leaves
// one row, with the later name.
constexpr const char* kInsertDept =
    "INSERT OR REPLACE into departmentinfo(deptId, name, parentDepartId, childDepartIdStr, childUserIdStr) "
    "VALUES(?,?,?,?,?);";
// No row cap: an organisation of any size must come back whole.
constexpr const char* kSelectDept = "select * from departmentinfo where 1";

constexpr const char* kCreateUser =
    "CREATE TABLE IF NOT EXISTS userinfo(id INTEGER PRIMARY KEY, uId INTEGER NOT NULL UNIQUE, userId TEXT DEFAULT "
    "NULL, userName TEXT DEFAULT NULL, departmentId INTEGER DEFAULT 0, avatar TEXT DEFAULT NULL, avatarTime INTEGER "
    "DEFAULT 0, mobile TEXT DEFAULT NULL, tel TEXT DEFAULT NULL, qq TEXT DEFAULT NULL, email TEXT DEFAULT NULL, sex "
    "INTEGER DEFAULT 1, roleStr TEXT DEFAULT NULL);";
constexpr const char* kIndexUser = "create unique index if not exists userid_idx ON userinfo(uId);";
// CElementUser::bindStatement has to supply these 11 values in this order. The userId column is
// not among them and stays NULL.
constexpr const char* kInsertUser =
    "INSERT OR REPLACE into userinfo(uId,userName,departmentId,avatar,avatarTime,mobile,tel,qq,email,sex,roleStr) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?);";
constexpr const char* kSelectUser = "select * from userinfo where 1";
constexpr const char* kUpdateAvatar = "update userinfo set avatar=?,avatarTime=? where uId=?";
constexpr const char* kSelectAvatars = "select uId,avatarTime from userinfo where 1";

}  // namespace

TDbDepartmentInfo::TDbDepartmentInfo() {
  ensureSchema("departmentinfo", [this] { return createTable(); });
}

bool TDbDepartmentInfo::createTable() {
  return attempt("create depart", [](db::Database& db) {
    db.execute(kCreateDept);
    db.execute(kIndexDept);
  });
}

bool TDbDepartmentInfo::sqlClearDepartmentInfo() {
  return attempt("clear depart", [](db::Database& db) { db.execute("delete from departmentinfo;"); });
}

bool TDbDepartmentInfo::sqlBatchInsertDepartmentInfos(const DepartmentMap& departments, bool clearFirst) {
  return batch("insert depart", [&](db::Database& db) {
    // Without clearFirst, stored departments missing from the map stay, while those with the same
    // deptId are replaced.
    if (clearFirst) db.execute("delete from departmentinfo;");
    db::Statement st = db.prepare(kInsertDept);
    departments.foreach([&](const DepartmentPtr& d) {
      st.bindAll(d->id, d->name, d->parentId, d->getChildDepartIdStr(), d->getChildUserIdStr());
      st.execute();
      // SQLite accepts new bindings only after a reset, and the one prepared statement serves
      // every department.
      st.reset();
    });
  });
}

bool TDbDepartmentInfo::sqlGetAllDepartmentInfo(DepartmentMap& departments) {
  return query("get all depart", kSelectDept, [&](const db::Query& row) {
    auto d = std::make_shared<CElementDepartment>();
    d->id = row.uint32(1);
    d->name = row.text(2);
    d->parentId = row.uint32(3);
    // The child ids stay as text here because a child's row may come after its parent's.
    d->childDepartIdStr = row.text(4);
    d->childUserIdStr = row.text(5);
    departments.insert(d);
  });
}

TDbUserInfo::TDbUserInfo() {
  ensureSchema("userinfo", [this] { return createTable(); });
}

bool TDbUserInfo::createTable() {
  return attempt("create userInfo", [](db::Database& db) {
    db.execute(kCreateUser);
    db.execute(kIndexUser);
  });
}

bool TDbUserInfo::sqlClearUserInfo() {
  return attempt("clear userInfo", [](db::Database& db) { db.execute("delete from userinfo;"); });
}

bool TDbUserInfo::sqlBatchInsertUserInfos(const UserMap& users) {
  return batch("insert userInfo", [&](db::Database& db) {
    // The delete is unconditional, so an empty map leaves an empty table.
    db.execute("delete from userinfo;");
    db::Statement st = db.prepare(kInsertUser);
    users.foreach([&](const UserPtr& u) {
      u->bindStatement(st);
      st.execute();
      st.reset();
    });
  });
}

bool TDbUserInfo::sqlGetAllUsersInfo(UserMap& users) {
  return query("get userInfo", kSelectUser,
               [&](const db::Query& row) { users.insert(std::make_shared<CElementUser>(row)); });
}

// The arguments follow the placeholders: name, time, then the uId to match. A user without a row
// changes nothing and gives false.
bool TDbUserInfo::sqlUpdateUserAvatarInfo(const AvatarInfo& info) {
  return change("update userInfo", kUpdateAvatar, info.fileName, static_cast<uint32_t>(info.avatarTime),
                info.session.id) > 0;
}

bool TDbUserInfo::sqlGetUsersAvatarInfo(AvatarList& out) {
  return query("get userInfo avatar", kSelectAvatars, [&](const db::Query& row) {
    AvatarInfo info;
    // This select names just two columns, so uId is 0 and avatarTime 1, unlike the numbering of
    // "select *".
    info.avatarTime = static_cast<int>(row.uint32(1));
    info.session = TSessionType(kSessionP2p, row.uint32(0));
    out.push_back(info);
  });
}
