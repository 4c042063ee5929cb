#include "mainwnd/org_refresh.h"

#include "groups/group_list.h"
#include "log/log.h"
#include "org/org_module.h"
#include "tasks/file_transfer_module.h"
#include "util/json.h"

namespace mainwnd {
std::string userMapJson() {
  Json::Value map(Json::objectValue);
  module::getOrgModule()->getUserMap(map);
  module::getGroupListModule()->fillUserMap(map);
  return util::jsonToString(map);
}

namespace {

void sendUserMap(const JsInvoker& mainPage) { mainPage("updateUserMap", userMapJson()); }

}  // namespace

void orgDownloaded(const JsInvoker& mainPage) {
  AvatarList avatars;
  // Compares the avatars with the cached ones, then caches the new tree.
  module::getOrgModule()->getAvatarList(avatars);
  QLOG_INFO("organisation downloaded, avatars to fetch: %_", avatars.size());
  sendUserMap(mainPage);
  mainPage("updateDeptTree", module::getOrgModule()->getOrgJson());
  if (avatars.empty()) return;
  module::getFileTransferModule()->downloadAvatar(avatars, [mainPage] { sendUserMap(mainPage); });
}

}  // namespace mainwnd
