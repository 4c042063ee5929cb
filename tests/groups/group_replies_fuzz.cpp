// The OA server's group list and group information replies, and one group of
// the long link's group list, through the readers and everything the client
// makes of a group: the module's map, the group lists and cards pages read,
// the speaking bans and the avatar names and paths. The first byte picks the
// reader, the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/main_context.h"
#include "fs/paths.h"
#include "groups/group_list.h"
#include "support/fuzz_env.h"

namespace {

constexpr uint32_t kMe = 1001;
constexpr int64_t kNow = 1'800'000'000;

struct World {
  World() {
    testsupport::useFuzzDataRoot();
    module::getMainContext()->setUid(kMe);
    FUZZ_CHECK(UserDataPaths::initUserFolder("fuzz", kMe));
  }
};

// What pages and the message model read of one group.
void render(const GroupRecord& group) {
  (void)group.toJson(kNow, true);
  (void)group.toUserJson();
  (void)group.forbidJson(kMe, kNow);
  (void)group.isForbidden(kMe, kNow);
  (void)group.avatarIconName();
  // The avatar is kept inside the user's folder, whatever the reply names.
  const std::string path = group.avatarFilePath();
  FUZZ_CHECK(path.empty() || path.rfind(UserDataPaths::getRootDir(), 0) == 0);
  FUZZ_CHECK(path.find("/../") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 1) return 0;
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      GroupRecordMap groups;
      if (!parseGroupListReply(reply, groups)) return 0;
      GroupListModule_Impl module([] { return kNow; });
      module.setGroupList(groups);
      (void)module.getGroupsJson(1);
      (void)module.getGroupsJson(2);
      Json::Value users(Json::objectValue);
      module.fillUserMap(users);
      for (const auto& [key, group] : groups) {
        render(group);
        (void)module.getForbidJson(group.session);
        (void)module.getMembers(key);
      }
      break;
    }
    case 1: {
      GroupRecord group;
      if (parseGroupInfoReply(reply, group)) render(group);
      break;
    }
    default: {
      group::GroupInfo info;
      if (info.ParseFromString(reply)) render(GroupRecord(info));
      break;
    }
  }
  return 0;
}
