/*
 * Fetches quoted messages and recalls from the OA server and brings the local store into line.
 * Quoted ids are collected by session kind, requested together and saved, and those not returned
 * are remembered in memory. Recalls live in a locked set, backed by the database, that isRecalled
 * consults. Each recall fetch starts from the time stamp the server gave with the last one
 * applied.
 */
#include "msg/recall.h"

#include <vector>

#include "core/main_context.h"
#include "db/recall_table.h"
#include "db/syspara_table.h"
#include "log/log.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "msg/oa_request.h"
#include "settings/url.h"

namespace {

constexpr char kRecallTimeKey[] = "last_recall_sysc_time";

// Quoted ids the server did not return this run. Not recalls (a reply may be
// partial or filtered); remembered so each sync does not ask again.
class Unavailable {
 public:
  static Unavailable& instance() {
    static Unavailable set;
    return set;
  }
  void add(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    ids_.insert(id);
  }
  bool contains(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return ids_.count(id) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::uint64_t> ids_;
};

// The set is ordered, so the ids come out ascending: 7 and 3 give "3,7". An empty set gives an
// empty string.
std::string joinIds(const std::set<std::uint64_t>& ids) {
  std::string out;
  for (std::uint64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

}  // namespace

bool isReferenceUnavailable(std::uint64_t msgId) { return Unavailable::instance().contains(msgId); }

// --- DownReferenceMessage ---

void DownReferenceMessage::addReference(std::uint64_t msgId, const TSessionType& session) {
  // The range check protects the array index below: kind 1 uses slot 0 and kind 4 slot 3, and
  // another kind would fall outside the array.
  if (session.kind < kSessionP2p || session.kind > kSessionDept) return;
  ids_[static_cast<size_t>(session.kind - 1)].insert(msgId);
}

bool DownReferenceMessage::empty() const {
  for (const auto& set : ids_) {
    if (!set.empty()) return false;
  }
  return true;
}

std::set<std::uint64_t> DownReferenceMessage::getAllIds() const {
  std::set<std::uint64_t> all;
  for (const auto& set : ids_) all.insert(set.begin(), set.end());
  return all;
}

void DownReferenceMessage::downFromWeb(MessageVector& out) {
  // With nothing to ask for, no request is made and `out` keeps its contents.
  if (empty()) return;
  Http::HttpRequest request("post", oa::url("/quorvel/interface/interface.php?ACTION=get_msg_by_id"));
  // These names must stay in the order of the slots in ids_, since one index reads both. A kind
  // without ids is still sent, as an empty field.
  const char* names[] = {"p2p", "imgroup", "lsgroup", "dpgroup"};
  for (size_t i = 0; i < ids_.size(); ++i) request.formFields.emplace_back(names[i], joinIds(ids_[i]));
  Http::HttpClient client;
  TJson reply;
  switch (oa::call(client, request, reply)) {
    case oa::Outcome::TransferFailed:
      QLOG_ERROR("download reference msg err:%_", client.getError());
      return;
    case oa::Outcome::NotJson:
      // The body may hold message text: its length only.
      QLOG_ERROR("download reference msg execpt:%_", "reply is not JSON");
      return;
    case oa::Outcome::Refused:
      if (reply.value.isMember("msg")) QLOG_ERROR("download reference msg fail:%_", reply.getString("msg"));
      return;
    case oa::Outcome::Ok:
      break;
  }
  // Reached only on success. After a failed request `out` is untouched and no id is marked
  // unavailable, so the ids can be asked for again.
  out = MessageVector(reply.getChild("data"));
  // What remains is the ids requested minus those received: asking for 3, 5 and 9 and getting 5
  // marks 3 and 9.
  std::set<std::uint64_t> missing = getAllIds();
  for (std::uint64_t id : out.getIds()) missing.erase(id);
  for (std::uint64_t id : missing) Unavailable::instance().add(id);
}

void DownReferenceMessage::downAndSave() {
  MessageVector messages;
  downFromWeb(messages);
  messages.save();
}

// --- RecallMessageMgr ---

RecallMessageMgr& RecallMessageMgr::getInstance() {
  static RecallMessageMgr mgr;
  return mgr;
}

bool RecallMessageMgr::isRecalled(std::uint64_t msgId) {
  std::lock_guard lock(mutex_);
  return ids_.count(msgId) != 0;
}

void RecallMessageMgr::addRecalled(std::uint64_t msgId) {
  std::lock_guard lock(mutex_);
  ids_.insert(msgId);
}

void RecallMessageMgr::loadFromDb() {
  std::set<std::uint64_t> stored;
  // The table is read into a local set first, so the lock is not held during database work. The
  // insert then merges, keeping recalls that were added in the meantime.
  db::TDbRecall().sqlGetAllRecall(stored);
  std::lock_guard lock(mutex_);
  ids_.insert(stored.begin(), stored.end());
}

void RecallMessageMgr::applyRecall(std::uint64_t msgId) {
  // The set is updated before the database, so isRecalled already answers true while the message
  // is being deleted.
  getInstance().addRecalled(msgId);
  TDbMessage().sqlApplyRecalls({msgId});
}

void RecallMessageMgr::downFromWeb() {
  const std::string since = db::TDbSysPara().sqlGetSysStringValue(kRecallTimeKey);
  // Without a stored time stamp the request starts from 0.
  const std::uint64_t timestamp = since.empty() ? 0 : std::strtoull(since.c_str(), nullptr, 10);
  const std::string path = "/quorvel/im/message.php?action=get_recall_message&uid=" +
                           util::urlEncode(std::to_string(module::getMainContext()->getUserId())) +
                           "&timestamp=" + util::urlEncode(std::to_string(timestamp));
  Http::HttpRequest request("get", oa::url(path));
  Http::HttpClient client;
  TJson reply;
  switch (oa::call(client, request, reply)) {
    case oa::Outcome::TransferFailed:
      QLOG_ERROR("download recall info err:%_", client.getError());
      return;
    case oa::Outcome::NotJson:
      QLOG_ERROR("download recall info data execpt:%_", "not JSON");
      return;
    case oa::Outcome::Refused:
      if (reply.value.isMember("msg")) QLOG_ERROR("download recall info fail:%_", reply.getString("msg"));
      return;
    case oa::Outcome::Ok:
      break;
  }
  std::vector<std::uint64_t> ids;
  const TJson data = reply.getChild("data");
  if (data.value.isArray()) {
    for (unsigned i = 0; i < data.value.size(); ++i) {
      const std::uint64_t id = data.getItem(i).getUInt64("msgId");
      if (id != 0) ids.push_back(id);
    }
  }
  // The recalls first: a crash before the time stamp is stored fetches them
  // again instead of losing them.
  {
    std::lock_guard lock(mutex_);
    ids_.insert(ids.begin(), ids.end());
  }
  // If applying fails, the old time stamp stays and the next fetch asks for these recalls again;
  // the ids remain in the set meanwhile. With no ids the database step is skipped and only the
  // time stamp is written.
  if (!ids.empty() && !TDbMessage().sqlApplyRecalls(ids)) return;
  db::TDbSysPara().sqlInsertSysIntValue(kRecallTimeKey, reply.getInt("timestamp"));
}
