/*
 * Forwards every avatar update to the module that owns the user or group, and icon conversion to
 * the icon cache; the object itself holds no state.
 */
#include "mainwnd/avatar_owners.h"

#include "groups/group_list.h"
#include "org/org_module.h"
#include "tray/tray.h"

namespace mainwnd {

bool AvatarOwners::updateUserAvatar(const AvatarInfo& info) { return module::getOrgModule()->updateUserAvatar(info); }

bool AvatarOwners::updateGroupAvatar(const AvatarInfo& info) {
  return module::getGroupListModule()->updateAvatar(info);
}

bool AvatarOwners::convertToIco(const std::string& picture, const std::string& icon) {
  return AvatarIconCache::convertToIco(picture, icon);
}

AvatarOwners& avatarOwners() {
  // Built on the first call, and once even when threads race.
  static AvatarOwners owners;
  return owners;
}

}  // namespace mainwnd
