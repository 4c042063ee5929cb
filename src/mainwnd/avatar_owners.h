#pragma once
// Who hears of an avatar a pool worker fetched: the organisation for a user,
// the group list for a group, and the tray's icon cache, which finds a user's
// or group's icon as an ".ico" beside the picture.
#include "tasks/transfer_record.h"

namespace mainwnd {

class AvatarOwners final : public IAvatarOwners {
 public:
  bool updateUserAvatar(const AvatarInfo& info) override;
  bool updateGroupAvatar(const AvatarInfo& info) override;
  bool convertToIco(const std::string& picture, const std::string& icon) override;
};

// The process-wide owners, installed in the file-transfer module at start-up.
AvatarOwners& avatarOwners();

}  // namespace mainwnd
