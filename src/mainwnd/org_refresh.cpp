#include "mainwnd/org_refresh.h"

#include "groups/group_list.h"
#include "log/log.h"
#include "org/org_module.h"
#include "tasks/file_transfer_module.h"
#include "util/json.h"
#include "util/time_text.h"

namespace mainwnd {
void userMapMembers(std::vector<util::StyledMember>& members, size_t depth) {
  module::getOrgModule()->getUserMapMembers(members, depth);
  Json::Value groups(Json::objectValue);
  module::getGroupListModule()->fillUserMap(groups);
  util::appendStyledMembers(members, groups, depth);
}

std::string userMapJson() {
  std::vector<util::StyledMember> members;
  userMapMembers(members, 1);
  std::string out;
  util::appendStyledObject(out, members, 0);
  return out;
}

namespace {

void sendUserMap(const JsInvoker& mainPage) { mainPage("updateUserMap", userMapJson()); }

}  // namespace

void orgDownloaded(const JsInvoker& mainPage) {
  // The page shows the new tree first: writing thousands of rows into the
  // cache is this worker's business, not the user's.
  sendUserMap(mainPage);
  mainPage("updateDeptTree", module::getOrgModule()->getOrgJson());
  QLOG_INFO("orgToPage time,%_.", util::nowMs());
  AvatarList avatars;
  // Compares the avatars with the cached ones, then caches the new tree.
  module::getOrgModule()->getAvatarList(avatars);
  QLOG_INFO("organisation downloaded, avatars to fetch: %_", avatars.size());
  QLOG_INFO("orgCached time,%_.", util::nowMs());
  if (avatars.empty()) return;
  module::getFileTransferModule()->downloadAvatar(avatars, [mainPage] { sendUserMap(mainPage); });
}

}  // namespace mainwnd
