#pragma once
// What the message-model tests share: a stand-in for the organisation and
// group-list modules, and a fresh database file for each test.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "db/database.h"
#include "session_types/session_types.h"
#include "support/test_env.h"

namespace msgtest {

class FakeDirectory : public SessionDirectory {
 public:
  std::map<std::uint32_t, std::string> users;               // id -> name
  std::map<std::uint32_t, util::IdSet> departments;         // id -> members
  std::map<std::string, util::IdSet> groups;                // key -> members

  util::IdSet departmentMembers(std::uint32_t id) const override {
    const auto it = departments.find(id);
    return it == departments.end() ? util::IdSet{} : it->second;
  }
  std::optional<Department> department(std::uint32_t id) const override {
    if (!departments.count(id)) return std::nullopt;
    return Department{};
  }
  Json::Value userJson(std::uint32_t id) const override {
    if (!users.count(id)) return Json::Value();
    Json::Value v;
    v["name"] = users.at(id);
    return v;
  }
  std::string userName(std::uint32_t id) const override { return users.count(id) ? users.at(id) : ""; }
  util::IdSet groupMembers(const std::string& key) const override {
    const auto it = groups.find(key);
    return it == groups.end() ? util::IdSet{} : it->second;
  }
  Json::Value groupUserJson(const std::string& key) const override { return groupJson(key); }
  Json::Value groupJson(const std::string& key) const override {
    return groups.count(key) ? Json::Value(key) : Json::Value();
  }
};

// Installs the directory and opens a new database file for the test.
class MessageModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory.users = {{7, "Desk7"}, {8, "Eight"}, {100, "Me"}};
    directory.groups["5_imgroup"] = {7, 8, 100};
    directory.departments[3] = {7, 100};
    setSessionDirectory(&directory);
    ASSERT_TRUE(db::openDatabase(testsupport::makeTempDir("db") + "data.db"));
  }
  void TearDown() override {
    db::TSqlite::getInstance().close();
    setSessionDirectory(nullptr);
  }

  // Makes the user the signed-in one, as a successful login does.
  static void signIn(std::uint32_t userId);

  FakeDirectory directory;
};

}  // namespace msgtest
