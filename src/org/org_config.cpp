/*
 * Copies the organisation settings out of the login reply and turns the comma-separated id lists
 * into numbers on request. The strings stay as received, and a default-built object has is_group
 * false and empty lists.
 */
#include "org/org_config.h"

#include "util/strings.h"

OrgConfig::OrgConfig(const TJson& reply)
    : is_group(reply.getBool("is_group")),
      group_no_show_dept_str(reply.getString("group_no_show_dept_str")),
      group_no_op_dept_str(reply.getString("group_no_op_dept_str")),
      group_op_role_str(reply.getString("group_op_role_str")),
      see_user_online(reply.getString("see_user_online")),
      see_user_all(reply.getString("see_user_all")),
      white_list_user_str(reply.getString("white_list_user_str")) {}

// These getters split their string again at every call, so a caller testing many ids should keep
// the returned vector.
std::vector<uint32_t> OrgConfig::noShowDepartments() const { return util::splitToUInts(group_no_show_dept_str, ","); }
std::vector<uint32_t> OrgConfig::noOpDepartments() const { return util::splitToUInts(group_no_op_dept_str, ","); }
std::vector<uint32_t> OrgConfig::opRoles() const { return util::splitToUInts(group_op_role_str, ","); }
std::vector<uint32_t> OrgConfig::seeOnlineUsers() const { return util::splitToUInts(see_user_online, ","); }
std::vector<uint32_t> OrgConfig::seeAllUsers() const { return util::splitToUInts(see_user_all, ","); }
std::vector<uint32_t> OrgConfig::whiteListUsers() const { return util::splitToUInts(white_list_user_str, ","); }
