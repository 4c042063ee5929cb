/*
 * Points the one long link at a login server or a message server and carries each new connection
 * through its opening requests. On a message server every answer handler starts the next request:
 * public key, login, group list, push synchronisation, whose answer is stored and merged before
 * the login is reported as succeeded. On a login server a single request asks for the message
 * server's address, which goes back through the callback. Both clients become the service's
 * connected observer when they connect, so the one pointed last gets the link's reports.
 */
#include <algorithm>
#include <chrono>
#include <ctime>

#include "crypto/crypto.h"
#include "im/im_module_impl.h"
#include "log/log.h"
#include "util/time_text.h"

namespace {

// Both clients point the one long link at their server the same way.
// Without connectNow the kit's next reconnect, after its back-off, goes there.
void pointLinkAt(NetworkService& service, ConnectedObserver* observer, const std::string& host, uint16_t port,
                 bool connectNow) {
  net::setExpectedLongLinkVersion(net::kWireVersion);
  service.SetLongLinkAddress(host, port, "");
  // The observer is in place before the kit can report the connection.
  service.setConnectedObserver(observer);
  // Up to here only the address and the observer have changed; a link that is already up is not
  // touched.
  if (!connectNow) return;
  service.kit().onForeground(true);
  service.kit().makesureLongLinkConnected();
}

// Takes a steady_clock start, so a change of the system time cannot distort the logged durations.
int64_t millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The lowest and highest id of a message list, whatever its order.
std::pair<uint64_t, uint64_t> idRange(const google::protobuf::RepeatedPtrField<msg::Msg>& list) {
  // minmax_element returns the end iterator for an empty list, which must not be dereferenced.
  if (list.empty()) return {0, 0};
  const auto [lo, hi] =
      std::minmax_element(list.begin(), list.end(), [](const msg::Msg& a, const msg::Msg& b) { return a.id() < b.id(); });
  // Ids 7, 3, 9 give {3, 9}; a single message gives its own id twice.
  return {lo->id(), hi->id()};
}

}  // namespace

// ---- MsgClient ----

void MsgClient::connect(const std::string& host, uint16_t port, bool connectNow) {
  pointLinkAt(ctx_.service, this, host, port, connectNow);
}

void MsgClient::ConnectSucceed() {
  QLOG_INFO("msg connected succeed.");
  sendSecretCGITask();
}

void MsgClient::ConnectFail() { callback_.OnConnectFail(); }

void MsgClient::sendSecretCGITask() {
  std::string pubkey;
  module::ICryptMoudle& crypto = ctx_.service.crypto();
  if (!crypto.GetPubkey(pubkey)) {
    QLOG_ERROR("GetPubkey fail %_.", crypto.getLastError());
    return;
  }
  auto task = std::make_unique<SecretCGITask>(this);
  task->request.set_pubkey(pubkey);
  task->request.set_name(ctx_.services.displayName());
  ctx_.service.StartTask(std::move(task));
}

void MsgClient::OnResponse(CGITask*, const login::SecretRsp& answer) {
  module::ICryptMoudle& crypto = ctx_.service.crypto();
  // The key has to be in place before the login task starts, because the login goes out under it.
  if (!crypto.ComputeKey(answer.pubkey())) {
    QLOG_ERROR("ComputeKey fail %_.", crypto.getLastError());
    callback_.OnConnectFail();
    return;
  }
  sendLoginCGITask();
}

void MsgClient::sendLoginCGITask() {
  auto task = std::make_unique<LoginCGITask>(this);
  task->request.set_uid(ctx_.services.userId());
  task->request.set_session_id(ctx_.services.webSessionId());
  task->request.set_version(util::getBuildNumber());
  task->request.set_client(CT_WINDOWS);
  ctx_.service.StartTask(std::move(task));
}

void MsgClient::OnResponse(CGITask*, const login::LoginRsp& answer) {
  const bool ok = answer.type() == LT_SUCCEED;
  if (ok) {
    // The service clears this flag whenever a link is connecting or connected, so each new link
    // needs its own login answer to set it again.
    ctx_.service.setAuthed(true);
    QLOG_INFO("im login succeed, get grouplist.");
    if (ctx_.services.oaMajorVersion() < 13) {
      sendGroupListCGITask();
    } else {
      // The HTTP load blocks; it runs off the kit's threads and the push
      // synchronisation follows it, whether it succeeded or not.
      ctx_.runBlocking([this] {
        if (!ctx_.services.loadGroupList()) QLOG_ERROR("group list over HTTP failed; the old list stays");
        sendSynPushCGITask();
      });
    }
  } else {
    QLOG_ERROR("im login fail:%_,%_.", static_cast<int>(answer.type()), answer.message());
    callback_.OnLoginFail();
  }
  callback_.OnLoginStatus(ok);
}

// One handler serves every request of this client, so the command id tells them apart. The last
// branch takes both push synchronisation commands; there the first-sync flag and the stored push
// time stay as they were, and the next synchronisation asks for the same span again.
void MsgClient::OnFailure(CGITask* task) {
  if (task->cmdid == CID_PBLOGIN_REQ) {
    // An unreadable login answer is no refusal: the link goes and comes back.
    QLOG_ERROR("login answer unreadable; reconnecting");
    ctx_.service.kit().dropLongLink();
  } else if (task->cmdid == CID_PBGROUP_LIST_REQ) {
    QLOG_ERROR("group list answer unreadable; the old list stays");
    // The chain goes on without a new group list, otherwise this connection would never fetch its
    // missed messages.
    sendSynPushCGITask();
  } else if (task->cmdid == CID_PBLOGIN_SECRET_REQ) {
    QLOG_ERROR("key exchange answer unreadable");
    callback_.OnConnectFail();
  } else {
    QLOG_ERROR("push synchronisation answer unreadable; nothing merged");
  }
}

void MsgClient::sendGroupListCGITask() {
  auto task = std::make_unique<GroupListCGITask>(this);
  task->request.set_user_id(ctx_.services.userId());
  ctx_.service.StartTask(std::move(task));
}

void MsgClient::OnResponse(CGITask*, const group::ListRsp& answer) {
  const auto started = std::chrono::steady_clock::now();
  QLOG_INFO("ListRsp size:%_.", answer.group_info_size());
  GroupRecordMap groups;
  for (const group::GroupInfo& g : answer.group_info()) {
    GroupRecord record(g);
    // If a group appears twice in the answer, the later record replaces the earlier one.
    if (record.session.isValid()) groups[record.key()] = std::move(record);
  }
  ctx_.services.setGroupList(groups);
  QLOG_INFO("parse grouplist take time:%_", millisSince(started));
  sendSynPushCGITask();
}

void MsgClient::sendSynPushCGITask() {
  // The flag lives as long as the client, not the link: after one full answer, reconnects ask for
  // the increment only.
  const uint32_t cmd = firstSyncDone_.load() ? CID_PBMSG_SYN_INCR_PUSH : CID_PBMSG_SYN_PUSH;
  auto task = std::make_unique<SynPushCGITask>(cmd, this);
  task->request.set_user_id(ctx_.services.userId());
  task->request.set_time(ctx_.services.storedPushTime());
  ctx_.service.StartTask(std::move(task));
}

void MsgClient::OnResponse(CGITask* task, const syn::PushRsp& answer) {
  const auto started = std::chrono::steady_clock::now();
  // Taken from the request that was answered, not from the flag, which may have changed since it
  // was sent.
  const bool full = task->cmdid == CID_PBMSG_SYN_PUSH;
  std::vector<MessageEntity> messages;
  uint32_t minTime = 0;
  for (const syn::Session& s : answer.session_list()) {
    const TSessionType session(s.session());
    if (!session.isValid()) continue;
    for (const msg::Msg& m : s.msg_list()) {
      messages.emplace_back(m, session);
      // Zero means no time seen yet: times 50, 20, 90 leave 20.
      if (minTime == 0 || m.time() < minTime) minTime = m.time();
    }
  }
  // Messages that could not be stored are fetched again: neither their ranges
  // nor the push time may move past them.
  const bool stored = ctx_.services.storeMessages(messages);
  // The id is read back from the store rather than taken from the answer, so messages that failed
  // to store do not count.
  raiseMaxMessageId(ctx_.services.newestStoredMessageId());
  // The rest always runs: read marks, sync ranges, sessions and the push time
  // of an answer must not be lost because its messages were known already.
  for (const syn::Session& s : answer.session_list()) {
    const TSessionType session(s.session());
    if (!session.isValid()) continue;
    ctx_.services.mergeReadMarks(session.toKey(), s.max_read_list());
    // An empty list has no range to mark; idRange would return {0, 0} for it.
    if (stored && !s.msg_list().empty()) {
      const auto [lower, upper] = idRange(s.msg_list());
      ctx_.services.markSynced(SyscInfo{session, lower, upper});
    }
  }
  const std::string sessions = ctx_.services.mergeSessions(answer, full);
  if (full)
    firstSyncDone_.store(true);
  else
    callback_.OnRecentSessions(sessions);
  // The next synchronisation request carries this time, so leaving it unchanged after a failed
  // store makes the server's answer start from the old point again.
  if (stored) ctx_.services.storePushTime(answer.time());
  // Without any valid message there is no oldest time, so the current time serves as the bound.
  ctx_.services.setRecentLoadBound(messages.empty() ? static_cast<uint32_t>(std::time(nullptr)) : minTime);
  callback_.OnLoginSucceed();
  QLOG_INFO("SynPushCGITask parse takes time:%_", millisSince(started));
}

// ---- LoginClient ----

void LoginClient::connect(const std::string& host, uint16_t port, bool connectNow) {
  {
    // The host is set before the link is pointed at it, so ConnectSucceed, which may run on
    // another thread, reads the new one.
    std::lock_guard lock(mutex_);
    host_ = host;
  }
  pointLinkAt(ctx_.service, this, host, port, connectNow);
}

void LoginClient::ConnectSucceed() {
  QLOG_INFO("msg connected succeed.");
  auto task = std::make_unique<LoginAddrCGITask>(this);
  {
    std::lock_guard lock(mutex_);
    task->request.set_ip(host_);
  }
  ctx_.service.StartTask(std::move(task));
}

void LoginClient::ConnectFail() { callback_.OnLoginConnectFail(); }

void LoginClient::OnResponse(CGITask*, const login::LoginAddrRsp& answer) {
  // The port arrives as 32 bits but a link address takes 16: 70000 would wrap to 4464, so anything
  // outside 1 to 65535 counts as no server named.
  if (answer.type() == LAT_SUCCEED && !answer.ip().empty() && answer.port() != 0 && answer.port() <= 0xFFFF) {
    callback_.OnLoginConnectSuccess(answer.ip(), answer.port());
    return;
  }
  QLOG_ERROR("login server named no message server (type %_)", static_cast<int>(answer.type()));
  callback_.OnLoginConnectFail();
  // Asked again on a new link after the back-off.
  ctx_.service.kit().dropLongLink();
}

void LoginClient::OnFailure(CGITask*) {
  callback_.OnLoginConnectFail();
  ctx_.service.kit().dropLongLink();
}
