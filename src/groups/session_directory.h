#pragma once
// The session look-ups of the message model, answered by the organisation
// and group-list modules. The client program installs one at start-up
// (setSessionDirectory).
#include "session_types/session_types.h"

class ClientSessionDirectory final : public SessionDirectory {
 public:
  util::IdSet departmentMembers(uint32_t deptId) const override;
  std::optional<Department> department(uint32_t deptId) const override;
  Json::Value userJson(uint32_t userId) const override;
  std::string userName(uint32_t userId) const override;
  util::IdSet groupMembers(const std::string& key) const override;
  Json::Value groupUserJson(const std::string& key) const override;
  Json::Value groupJson(const std::string& key) const override;
};
