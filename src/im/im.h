#pragma once
// The IM module: the client's one connection to the message server. It keeps
// the long link up (directly, or in cluster mode through a login server that
// names the message server), runs key exchange, login, group list and push
// synchronisation on every new connection, turns the IM operations of pages
// and windows into request tasks, and hands the server's pushes to their
// owner (ImPush).
//
// Threads: the operations may be called from any thread. Every callback
// (IMarsCallback, ImPushCallback, ImServices, PendingSyncMap's done) runs on
// the network kit's callback thread, or for the watchdog, the
// address-change watcher and ImPushCallback::msgNotify (ImPush's receiving
// thread) on their own threads; owners move UI work to their UI thread
// themselves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "groups/group_list.h"
#include "msg/message_entity.h"
#include "msg/message_table.h"
#include "msg/outgoing_queue.h"
#include "net/kit/timings.h"
#include "proto/group.pb.h"
#include "proto/syn.pb.h"
#include "session_types/session_types.h"
#include "util/json.h"

namespace module {
class ICryptMoudle;
}

// The main window's side of the module.
class IMarsCallback {
 public:
  virtual ~IMarsCallback() = default;
  // The message server refused the login: renew the web session, then login().
  virtual void onReLogin() = 0;
  // An incremental push synchronisation brought these recent sessions (JSON).
  virtual void reConUpdRecent(const std::string& json) = 0;
  virtual void onImLoginSucceed() = 0;
  virtual void onNetworkChange(bool online) = 0;
};

// What the module needs of the signed-in session and of its neighbouring
// modules. The defaults read the main context and the settings, store into
// the signed-in user's database and call the session and group-list modules;
// the client program overrides what it wires in otherwise (the outgoing
// queue).
class ImServices {
 public:
  virtual ~ImServices() = default;
  // --- the signed-in user ---
  virtual uint32_t userId();
  virtual std::string webSessionId();
  virtual std::string displayName();
  // The first number of the OA server's version ("dezo_version").
  virtual int oaMajorVersion();
  virtual std::string autoReplyText();
  // The configured message server (host, port).
  virtual std::string imHost();
  virtual uint16_t imPort();

  // --- storage of what the server brings (kit callback thread) ---
  // Stores the messages (batch insert, recalled ones left out) and fetches
  // the quoted messages missing locally (blocking HTTP); false when they
  // could not be stored.
  virtual bool storeMessages(const std::vector<MessageEntity>& messages);
  // The highest stored message id, 0 with none.
  virtual uint64_t newestStoredMessageId();
  virtual void markSynced(const SyscInfo& range);
  virtual void mergeReadMarks(const std::string& sessionKey,
                              const google::protobuf::RepeatedPtrField<syn::Read>& marks);
  virtual uint32_t storedPushTime();
  virtual void storePushTime(uint32_t time);
  virtual void setRecentLoadBound(uint32_t time);

  // --- neighbouring modules ---
  // Merges a synchronisation's sessions into the recent list and answers
  // them as page JSON; `full` for the first synchronisation of the process.
  virtual std::string mergeSessions(const syn::PushRsp& answer, bool full);
  // Replaces the whole group list (keys are valid session keys).
  virtual void setGroupList(const GroupRecordMap& groups);
  // OA 13 and later: the group list and one group over HTTP; blocking.
  virtual bool loadGroupList();
  virtual bool loadGroupInfo(const std::string& sessionKey, GroupRecord& out);
  // A sent message was acknowledged; false when none waits under the client
  // id. The default only logs: the outgoing queue is the client's to wire.
  virtual bool onAck(uint64_t clientId, uint64_t msgId, uint32_t time);
};

// The process-wide highest message id seen (acknowledgements,
// synchronisations) is the message model's: maxMessageId, raiseMaxMessageId.

namespace module {

class IImModule {
 public:
  virtual ~IImModule() = default;
  // "is_cluster" of the login reply.
  virtual void init(const TJson& config) = 0;
  virtual void start() = 0;
  virtual void setCallback(IMarsCallback* callback) = 0;
  virtual void setForeground(bool foreground) = 0;
  virtual void stop() = 0;
  // Starts the key exchange again on the current link (after a renewed web session).
  virtual void login() = 0;
  // Task-creating operations answer the task id.
  virtual uint32_t sendMsg(uint64_t clientId, const MessageEntity& message) = 0;
  virtual uint32_t sendAutoReply(const std::string& sessionKey) = 0;
  virtual uint32_t sendMsgRead(const std::string& sessionKey, uint64_t maxMsgId) = 0;
  virtual uint32_t sendShake(uint32_t toId) = 0;
  virtual uint32_t sendRecall(const std::string& sessionKey, uint64_t msgId, bool isFile) = 0;
  virtual uint32_t sendFileRecv(const MessageEntity& message) = 0;
  virtual uint32_t sendTransMsg(const std::vector<std::string>& sessionKeys, const std::string& text,
                                uint8_t type) = 0;
  virtual uint32_t synMsg(const std::string& sessionKey, uint64_t msgId, uint32_t count) = 0;
  virtual void onHeartbeat() = 0;
  virtual bool isOnline() = 0;
};

// The process-wide module, with the process's crypto module and the services
// installed before its first use (the defaults otherwise).
IImModule* getImModule();
// The client program wires its modules in here, before getImModule's first
// call; `services` must live until exit.
void installImServices(ImServices& services);

}  // namespace module

// Options of a module made by makeImModule (tests and tools).
struct ImOptions {
  kit::Timings kitTimings;
  // One tick of the connection watchdog (30 ticks without a sign of life
  // schedule a reconnect, checked every 10 ticks).
  std::chrono::milliseconds watchdogTick{1000};
  bool watchAddressChanges = true;
  module::ICryptMoudle* crypto = nullptr;  // none: the process's crypto module
};
// A module of its own, with its own network kit. `services` must outlive it.
std::unique_ptr<module::IImModule> makeImModule(ImServices& services, const ImOptions& options = {});

// Callbacks of history requests made for pages: each request completes
// exactly once (answer, failure, time-out, undecipherable answer or cleared
// tasks). Any thread.
class PendingSyncMap {
 public:
  static PendingSyncMap& instance();
  // Asks the module for history and keeps done under the task id.
  void request(const std::string& sessionKey, uint64_t msgId, uint32_t count, std::function<void(uint32_t)> done,
               module::IImModule* im = module::getImModule());
  void add(uint32_t taskId, std::function<void(uint32_t)> done);
  void complete(uint32_t taskId);
  [[nodiscard]] size_t size();

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::function<void(uint32_t)>> pending_;
};

// One user's online state from push 2308.
struct UserOnlineStatus {
  uint32_t userId = 0;
  int32_t status = 1;   // 1 to 3
  int32_t client = -1;  // 0 to 9, -1 for 10 or more
};

// The owner of the push dispatcher (the main window).
class ImPushCallback {
 public:
  // What msgNotify reports once the messages are stored: per message, whether
  // it is in the database (stored now or before). Only those are acknowledged
  // to the server, so one lost before it was stored is sent again.
  using StoredReport = std::function<void(const std::vector<bool>& inDatabase)>;

  virtual ~ImPushCallback() = default;
  virtual void offlineNotify() = 0;
  virtual void shakeNotify(uint32_t fromId) = 0;
  virtual void avatarNotify(const std::string& attr, const TSessionType& user) = 0;
  virtual void clientNotify(const std::string& attr, const TSessionType& user) = 0;
  virtual void statusNotify(const std::vector<UserOnlineStatus>& list) = 0;
  virtual void closeAlertNotify(uint32_t smsId, uint32_t userId) = 0;
  virtual void smsNotify() = 0;
  // New messages pushed together, in the order they came: stored together,
  // then `stored` is called once, then the rest of the work is done.
  virtual void msgNotify(std::vector<MessageEntity>& messages, const StoredReport& stored) = 0;
  virtual void autoReplyNotify(MessageEntity& message) = 0;
  virtual void fileRecvNotify(const TSessionType& session, uint32_t recvId, uint64_t msgId) = 0;
  virtual void msgDelNotify(const TSessionType& session, const std::vector<uint64_t>& msgIds) = 0;
  virtual void recallNotify(const TSessionType& session, uint32_t talkerId, uint64_t msgId) = 0;
  virtual void msgReadNotify(const TSessionType& session, uint32_t readerId, uint64_t maxMsgId) = 0;
  virtual void groupDelNotify(const TSessionType& session) = 0;
  virtual void groupInfoNotify(GroupRecord& group) = 0;
  virtual void forbidNotify(const TSessionType& session, uint32_t userId, uint32_t endTime) = 0;
  virtual void liftBanNotify(const TSessionType& session, uint32_t userId) = 0;
};

// The push dispatcher: registered for the server's 16 push command ids while
// it lives. The owner and the module must outlive it.
//
// New messages (2100) go from the kit's callback thread to a receiving thread
// of the dispatcher, which hands them to the owner in batches: what is queued,
// up to kBatchMessages, waiting at most kBatchLinger after the first for more.
// Every other push waits until the messages before it were handed on, so the
// owner hears everything in the order the server sent it. The queue is
// bounded: a full one holds the callback thread back.
class ImPush {
 public:
  explicit ImPush(ImPushCallback* owner, module::IImModule* im = module::getImModule());
  ~ImPush();
  ImPush(const ImPush&) = delete;
  ImPush& operator=(const ImPush&) = delete;

  // The 16 command ids, in the order they are registered.
  static const std::vector<uint32_t>& commandIds();

  static constexpr size_t kBatchMessages = 500;
  static constexpr std::chrono::milliseconds kBatchLinger{50};

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
