#pragma once
// The organisation settings of the login reply: which departments, users and
// roles the signed-in user may see.
#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"

struct OrgConfig {
  OrgConfig() = default;
  explicit OrgConfig(const TJson& loginReply);

  [[nodiscard]] std::vector<uint32_t> noShowDepartments() const;
  [[nodiscard]] std::vector<uint32_t> noOpDepartments() const;
  [[nodiscard]] std::vector<uint32_t> opRoles() const;
  [[nodiscard]] std::vector<uint32_t> seeOnlineUsers() const;
  [[nodiscard]] std::vector<uint32_t> seeAllUsers() const;
  [[nodiscard]] std::vector<uint32_t> whiteListUsers() const;

  bool is_group = false;
  std::string group_no_show_dept_str;
  std::string group_no_op_dept_str;
  std::string group_op_role_str;
  std::string see_user_online;
  std::string see_user_all;
  std::string white_list_user_str;
};
