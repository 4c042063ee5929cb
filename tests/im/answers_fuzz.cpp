// Every answer and push body through deciphering, parsing and the client's
// handling of it: the first byte picks the command, the rest is the plain
// body, enciphered with the session key the module holds (or sent empty).
// The module is never connected; nothing reaches a socket or a database.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/crypto.h"
#include "crypto/keys.h"
#include "im/im_module_impl.h"
#include "im/quiet_push_owner.h"

namespace {

class NoStorage : public ImServices {
 public:
  uint32_t userId() override { return 1001; }
  std::string webSessionId() override { return "s"; }
  std::string displayName() override { return "fuzz"; }
  int oaMajorVersion() override { return version; }
  std::string autoReplyText() override { return ""; }
  std::string imHost() override { return "127.0.0.1"; }
  uint16_t imPort() override { return 1; }
  bool storeMessages(const std::vector<MessageEntity>&) override { return true; }
  uint64_t newestStoredMessageId() override { return 0; }
  void markSynced(const SyscInfo&) override {}
  void mergeReadMarks(const std::string&, const google::protobuf::RepeatedPtrField<syn::Read>&) override {}
  uint32_t storedPushTime() override { return 0; }
  void storePushTime(uint32_t) override {}
  void setRecentLoadBound(uint32_t) override {}
  std::string mergeSessions(const syn::PushRsp&, bool) override { return "{}"; }
  void setGroupList(const GroupRecordMap&) override {}
  bool loadGroupList() override { return false; }
  bool loadGroupInfo(const std::string&, GroupRecord&) override { return false; }
  bool onAck(uint64_t, uint64_t, uint32_t) override { return false; }
  int version = 12;
};

class Owner : public QuietPushOwner {
 public:
  void msgNotify(std::vector<MessageEntity>& messages, const StoredReport& stored) override {
    for (const MessageEntity& m : messages) (void)m.getUbbText();
    stored(std::vector<bool>(messages.size(), true));
  }
  void autoReplyNotify(MessageEntity& m) override { (void)m.getUbbText(); }
};

struct World {
  World()
      : keys(crypto::deploymentKeys()),
        client(keys.gcmIv, keys.gcmAad),
        server(keys.gcmIv, keys.gcmAad) {
    std::string a, b;
    client.GetPubkey(a);
    server.GetPubkey(b);
    client.ComputeKey(b);
    server.ComputeKey(a);
    ImOptions options;
    options.crypto = &client;
    options.watchAddressChanges = false;
    options.watchdogTick = std::chrono::hours(24);
    im = std::make_unique<ImModule_Impl>(services, options);
    push = std::make_unique<ImPush>(&owner, im.get());
  }
  const crypto::DeploymentKeys& keys;
  module::CryptMoudle_Impl client;
  module::CryptMoudle_Impl server;
  NoStorage services;
  Owner owner;
  std::unique_ptr<ImModule_Impl> im;
  std::unique_ptr<ImPush> push;
};

// The answers the client reads (the key exchange and the login address are
// left out: one changes the session key, the other points the link at a host).
std::unique_ptr<CGITask> answerTask(uint8_t pick, ImModule_Impl& im) {
  MsgClient& c = im.msgClient();
  switch (pick % 7) {
    case 0: return std::make_unique<LoginCGITask>(&c);
    case 1: return std::make_unique<GroupListCGITask>(&c);
    case 2: return std::make_unique<SynPushCGITask>(CID_PBMSG_SYN_PUSH, &c);
    case 3: return std::make_unique<SynPushCGITask>(CID_PBMSG_SYN_INCR_PUSH, &c);
    case 4: return std::make_unique<SynCGITask>(&im);
    case 5: return std::make_unique<MsgCGITask>(&im);
    default: return std::make_unique<GroupInfoCGITask>(nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  world.services.version = (data[1] & 1) ? 13 : 12;
  const std::string plain(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string cipher;
  if (!plain.empty() && !world.server.Encrypt(plain, cipher)) return 0;
  const kit::AutoBuffer body((data[1] & 2) ? plain : cipher);  // sometimes not enciphered at all
  NetworkService& service = world.im->service();
  if (pick < 128) {
    const auto& ids = ImPush::commandIds();
    service.onPush(0, ids[pick % ids.size()], 0, body, {});
  } else {
    const uint32_t id = service.StartTask(answerTask(pick, *world.im));
    int err = 0;
    service.decodeResponse(id, nullptr, body, {}, err, 2);
    service.onTaskFinished(id, nullptr, 0, 0);
  }
  service.clearTasks();
  return 0;
}
