/*
 * Lets the IM code reach the rest of the client: the methods forward to the main context, the
 * system configuration, the session and group list modules, the read receipt cache and the
 * database tables. Nothing is cached here; each getter asks its module again at every call.
 * Synchronised data flows inward, with messages collected into a vector and saved, and pushed
 * sessions merged and handed back as JSON. The push time makes a round trip through the context
 * table as text.
 */
#include <ctime>

#include "core/main_context.h"
#include "core/sys_config.h"
#include "db/context_table.h"
#include "im/im.h"
#include "log/log.h"
#include "msg/message_vector.h"
#include "msg/read_receipt_cache.h"
#include "sessions/session_module.h"
#include "util/strings.h"

namespace {
// storePushTime writes under this key and storedPushTime reads it, so both must use the same one;
// renaming it would leave an already stored time unread.
constexpr const char* kPushTimeKey = "synpushtime";
}

uint32_t ImServices::userId() { return module::getMainContext()->getUid(); }
std::string ImServices::webSessionId() { return module::getMainContext()->getSessionId(); }
std::string ImServices::displayName() { return module::getMainContext()->getByname(); }
int ImServices::oaMajorVersion() { return module::getMainContext()->getLoginRecord().oaVersion[0]; }
std::string ImServices::autoReplyText() { return module::getSysConfigModule()->getAutoReply()->text; }
std::string ImServices::imHost() { return module::getSysConfigModule()->getConfig().getImIp(); }
// The cast keeps only the low 16 bits, so the configured port has to lie between 0 and 65535.
uint16_t ImServices::imPort() { return static_cast<uint16_t>(module::getSysConfigModule()->getConfig().getImPort()); }

bool ImServices::storeMessages(const std::vector<MessageEntity>& messages) {
  MessageVector list;
  for (const MessageEntity& m : messages) list.addMessage(m);
  // Nothing to save counts as success, so false tells the caller one thing only: a save was tried
  // and failed.
  if (list.empty()) return true;
  if (!list.save()) {
    QLOG_ERROR("store %_ synchronised messages failed", list.size());
    return false;
  }
  // Reached only after a successful save; a failed one has already returned above.
  list.downReferences();
  return true;
}

uint64_t ImServices::newestStoredMessageId() {
  MessageEntity newest;
  TDbMessage().sqlGetNewestMessage(newest);
  return newest.msgId;
}

void ImServices::markSynced(const SyscInfo& range) { TDbMessage().sqlUpdateMessageSyscInfo(range); }

void ImServices::mergeReadMarks(const std::string& sessionKey,
                                const google::protobuf::RepeatedPtrField<syn::Read>& marks) {
  ReadReceiptCache::getInstance().updateFromSyn(sessionKey, marks);
}

uint32_t ImServices::storedPushTime() {
  // Parsed as 64 bits so that a number too large for the result is noticed instead of cut:
  // 4294967295 is returned as it is, while 4294967296 gives 0.
  const uint64_t time = util::toUInt64(db::TDbContext().sqlGetContextByName(kPushTimeKey));
  return time > UINT32_MAX ? 0 : static_cast<uint32_t>(time);
}

void ImServices::storePushTime(uint32_t time) {
  db::TDbContext().sqlInsertContext(kPushTimeKey, std::to_string(time));
}

void ImServices::setRecentLoadBound(uint32_t time) { module::getMainContext()->setLastSyncMinTime(time); }

std::string ImServices::mergeSessions(const syn::PushRsp& answer, bool full) {
  SessionVector sessions;
  sessions.loadFromPush(answer.session_list());
  module::getSessionModule()->mergeSessions(sessions, full);
  // Written from the local vector that was loaded from the answer, after the session module has
  // been handed it.
  return sessions.toJsonString();
}

void ImServices::setGroupList(const GroupRecordMap& groups) { module::getGroupListModule()->setGroupList(groups); }

bool ImServices::loadGroupList() { return module::getGroupListModule()->loadGroupList(); }

bool ImServices::loadGroupInfo(const std::string& sessionKey, GroupRecord& out) {
  return module::getGroupListModule()->loadGroupInfo(sessionKey, out);
}

bool ImServices::onAck(uint64_t clientId, uint64_t, uint32_t) {
  QLOG_INFO("no outgoing queue wired: acknowledgement of %_ not matched", clientId);
  return false;
}
