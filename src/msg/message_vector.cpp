/*
 * Gathers chat messages into lists, from server replies, JSON or the client's tables, and turns
 * them into JSON for replies. Messages enter a list through one gate that drops recalled ones, so
 * a list can end up shorter than its source. A process-wide, mutex-guarded record of sync flags
 * per session decides whether stored history may answer a load: a false result tells the caller
 * that the session still needs syncing, and a repeat with fromServer set clears that flag before
 * reading. The chat map spreads recent messages over size-limited buckets, one per session key.
 */
#include "msg/message_vector.h"

#include <algorithm>
#include <ctime>

#include "core/main_context.h"
#include "msg/message_table.h"
#include "msg/notice_table.h"
#include "msg/recall.h"
#include "util/page_reply.h"

namespace {

bool newerFirst(const MessageEntity& a, const MessageEntity& b) { return a.msgId > b.msgId; }
bool olderFirst(const MessageEntity& a, const MessageEntity& b) { return a.msgId < b.msgId; }

}  // namespace

// Answers false while there is no directory. Kinds without a case of their own fall to the
// default, which looks the id up as a user.
bool isSessionVisible(const TSessionType& session) {
  const SessionDirectory* directory = sessionDirectory();
  if (!directory) return false;
  switch (session.kind) {
    case kSessionGroup:
    case kSessionDiscuss:
      return !directory->groupJson(session.toKey()).isNull();
    case kSessionDept:
      return directory->department(session.id).has_value();
    default:
      return !directory->userJson(session.id).isNull();
  }
}

bool isUserVisible(std::uint32_t userId) {
  const SessionDirectory* directory = sessionDirectory();
  return directory && !directory->userJson(userId).isNull();
}

// --- MessageVector ---

MessageVector::MessageVector(const google::protobuf::RepeatedPtrField<syn::Session>& sessions) {
  // Each session's messages are sorted on their own, while the sessions stay in the order of the
  // reply.
  for (const syn::Session& s : sessions) {
    const TSessionType session(s.session());
    if (!session.isValid()) continue;
    appendMsgs(session, s.msg_list());
  }
}

MessageVector::MessageVector(const TJson& array) {
  // Anything but an array leaves the list empty. Items keep the array's order, as no sort follows.
  if (!array.value.isArray()) return;
  for (const Json::Value& item : array.value) addMessage(MessageEntity(TJson(item)));
}

void MessageVector::appendMsgs(const TSessionType& session,
                               const google::protobuf::RepeatedPtrField<msg::Msg>& msgs) {
  // Servers differ in the order of msg_list; the ids say which is newest.
  const size_t from = size();
  for (const msg::Msg& m : msgs) addMessage(MessageEntity(m, session));
  // Sorts only the part added by this call, so messages already in the list keep their places. The
  // start is kept as an index because push_back may reallocate and invalidate iterators.
  std::stable_sort(begin() + static_cast<std::ptrdiff_t>(from), end(), newerFirst);
}

// The recall check lives here, so code that fills a list by push_back directly would bypass it.
// Callers can't assume that the size grew.
void MessageVector::addMessage(MessageEntity message) {
  if (RecallMessageMgr::getInstance().isRecalled(message.msgId)) return;
  push_back(std::move(message));
}

std::vector<std::uint64_t> MessageVector::getIds() const {
  std::vector<std::uint64_t> ids;
  ids.reserve(size());
  for (const MessageEntity& m : *this) ids.push_back(m.msgId);
  return ids;
}

Json::Value MessageVector::toJson() const {
  Json::Value array(Json::arrayValue);
  for (const MessageEntity& m : *this) array.append(m.toJson().value);
  return array;
}

// Changes the list itself: it is left sorted newest first and cut to the bucket size.
Json::Value MessageVector::toIdMapJson() {
  sortNewestFirst();
  if (size() > MessageChatMap::kBucketSize) resize(MessageChatMap::kBucketSize);
  Json::Value map(Json::objectValue);
  for (const MessageEntity& m : *this) map[std::to_string(m.msgId)] = m.toJson().value;
  return map;
}

std::string MessageVector::toReplyJson() const {
  std::string out = "{\"data\":{\"data\":";
  appendPageJson(out);
  out += "},\"status\":1}";
  return out;
}

void MessageVector::appendPageJson(std::string& out) const {
  out += '[';
  for (const MessageEntity& m : *this) {
    // The bracket written above is the last character only before the first message, so this works
    // even when out already held text.
    if (out.back() != '[') out += ',';
    m.appendPageJson(out);
  }
  out += ']';
}

void MessageVector::appendIdMapJson(std::string& out) {
  sortNewestFirst();
  if (size() > MessageChatMap::kBucketSize) resize(MessageChatMap::kBucketSize);
  // Members go in the byte order of the id texts, and a repeated id keeps the
  // message that comes last in the list, as in the value form.
  std::vector<std::pair<std::string, const MessageEntity*>> members;
  members.reserve(size());
  // The pointers lead into this list, which must not change until the members are written.
  for (const MessageEntity& m : *this) members.emplace_back(std::to_string(m.msgId), &m);
  // Ids are compared as text, so "10" comes before "9". The sort must be stable, or the message
  // kept for a repeated id would be arbitrary.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out += '{';
  for (size_t i = 0; i < members.size(); ++i) {
    // Equal ids are neighbours after the sort; skipping all but the last of a run leaves one
    // member per id. With ids 7, 7, 8 the first 7 is passed over.
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    if (out.back() != '{') out += ',';
    util::appendJsonString(out, members[i].first);
    out += ':';
    members[i].second->appendPageJson(out);
  }
  out += '}';
}

std::string MessageVector::toReplyJsonDesc() {
  sortNewestFirst();
  return toReplyJson();
}

std::string MessageVector::toReplyJsonAsc() {
  sortOldestFirst();
  return toReplyJson();
}

void MessageVector::sortNewestFirst() { std::stable_sort(begin(), end(), newerFirst); }
void MessageVector::sortOldestFirst() { std::stable_sort(begin(), end(), olderFirst); }

// The highest value among the messages with a body, or 0 when there are none.
int MessageVector::getAtMeType() const {
  int highest = 0;
  for (const MessageEntity& m : *this) {
    if (m.body) highest = std::max(highest, m.body->atMeType());
  }
  return highest;
}

std::uint32_t MessageVector::getMinTime() const {
  // Starting from the current time means an empty list answers "now", and message times in the
  // future never count.
  std::uint32_t earliest = static_cast<std::uint32_t>(std::time(nullptr));
  for (const MessageEntity& m : *this) earliest = std::min(earliest, m.time);
  return earliest;
}

Json::Value MessageVector::toFileListJson() const {
  Json::Value array(Json::arrayValue);
  for (const MessageEntity& m : *this) {
    const Json::Value file = m.toFileJson().value;
    if (file.isNull() || ((file.isArray() || file.isObject()) && file.empty())) continue;
    array.append(file);
  }
  return array;
}

Json::Value MessageVector::toImageListJson() const {
  Json::Value array(Json::arrayValue);
  auto add = [&](const Json::Value& url, std::uint32_t time) {
    Json::Value item(Json::objectValue);
    item["url"] = url;
    item["time"] = time;
    array.append(item);
  };
  for (const MessageEntity& m : *this) {
    const Json::Value content = m.contentJson().value;
    // An image message carries its url at the top of its content, whereas other messages may hold
    // image parts in a "msg" array. Both are listed only when marked as downloaded.
    if (m.body && m.body->type == MT_IMAGE) {
      if (util::getJsonBool(content, "isDownload")) add(content["url"], m.time);
      continue;
    }
    // The object test must come first, because jsoncpp rejects a member lookup by name on a
    // string, number or array.
    if (!content.isObject() || !content["msg"].isArray()) continue;
    for (const Json::Value& part : content["msg"]) {
      if (part.isObject() && part["type"].isString() && part["type"].asString() == "image" &&
          util::getJsonBool(part, "isDownload")) {
        add(part["url"], m.time);
      }
    }
  }
  return array;
}

// Stops at the first unsynced message and marks only that message's session, so a list mixing
// sessions doesn't get each of them marked. The chat map therefore calls this per bucket.
bool MessageVector::allForwardSynced() const {
  for (const MessageEntity& m : *this) {
    if (!m.forwardSysc) {
      HistorySyncState::getInstance().markNeedSync(m.getSessionKey());
      return false;
    }
  }
  return true;
}

bool MessageVector::save() const {
  if (empty()) return true;
  // The batch is stored whole or not at all, so a failure returns before any unreceived-file list
  // is saved.
  if (!TDbMessage().sqlBatchInsertMessage(*this, nullptr)) return false;
  for (const MessageEntity& m : *this) {
    MessageEntity copy = m;
    copy.saveFileUnrecvList();
  }
  return true;
}

bool MessageVector::updateSearchText() const { return TDbMessage().sqlUpdateMessageSearchTexts(*this); }

void MessageVector::downReferences() const {
  // References of the whole list are collected first and then handled by a single downAndSave
  // call.
  DownReferenceMessage refs;
  for (const MessageEntity& m : *this) m.collectReference(refs);
  refs.downAndSave();
}

// False means the session needs a sync, but messages read before that was found out stay in the
// list. For example, the first local load of a session without rows gets an empty page, sets
// needSync and answers false; the repeat with fromServer marks the session synced, and later empty
// pages are then accepted as the end of history.
bool MessageVector::loadMessages(const TSessionType& session, std::uint64_t msgId, unsigned count, bool older,
                                 bool fromServer) {
  HistorySyncState& state = HistorySyncState::getInstance();
  const std::string key = session.toKey();
  if (fromServer) {
    state.markSynced(key);
  } else if (state.needsSync(key)) {
    return false;
  }
  const size_t before = size();
  std::vector<MessageEntity> page;
  TDbMessage().sqlGetMessageBySession(page, session, msgId, count, older);
  for (MessageEntity& m : page) addMessage(std::move(m));
  // Compares sizes rather than testing the page, so a page of nothing but recalled messages counts
  // as empty too.
  if (!fromServer && size() == before && state.noteEmptyResult(key)) return false;
  allForwardSynced();
  // An unsynced message may just have set needSync again. The call still succeeds, and the next
  // local load is the one that answers false.
  if (fromServer) return true;
  return !state.needsSync(key);
}

bool MessageVector::loadChatHistory(const TSessionType& session, std::uint64_t msgId, bool fromServer) {
  if (!loadMessages(session, msgId, 10, true, fromServer)) return false;
  if (session.kind == kSessionP2p) {
    std::vector<MessageEntity> notices;
    TDbSms().sqlGetSms(notices, session.id, static_cast<std::int64_t>(msgId));
    for (MessageEntity& m : notices) addMessage(std::move(m));
    // Messages and notices are merged by id before the cut. With 10 messages and 3 notices, the 13
    // are sorted and the 3 lowest ids drop out, whichever kind they are.
    sortNewestFirst();
    if (size() > 10) resize(10);
  }
  return true;
}

bool MessageVector::loadNewer(const TSessionType& session, std::uint64_t msgId) {
  std::vector<MessageEntity> rows;
  // A limit of 0 fetches everything from msgId upward. No sort follows here, so the caller gets
  // the rows in the order they were read.
  TDbMessage().sqlGetMessageBySession(rows, session, msgId, 0, false);
  // Notices come from users: a group that shares a user's number must not show them.
  if (session.kind == kSessionP2p) TDbSms().sqlGetSmsByMinId(rows, session.id, static_cast<std::int64_t>(msgId));
  for (MessageEntity& m : rows) addMessage(std::move(m));
  return true;
}

// --- HistorySyncState ---

HistorySyncState& HistorySyncState::getInstance() {
  static HistorySyncState state;
  return state;
}

void HistorySyncState::markNeedSync(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Leaves synced as it is, so a session can be both synced before and in need of another sync.
  map_[key].needSync = true;
}

void HistorySyncState::markSynced(const std::string& key) {
  std::lock_guard lock(mutex_);
  Flags& f = map_[key];
  f.synced = true;
  f.needSync = false;
}

// True when an empty page can't be trusted because the session was never marked synced; needSync
// is then set. Once synced, an empty page is a real answer and the flags stay untouched.
bool HistorySyncState::noteEmptyResult(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) {
    map_[key].needSync = true;
    return true;
  }
  if (it->second.synced) return false;
  it->second.needSync = true;
  return true;
}

bool HistorySyncState::needsSync(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  return it != map_.end() && it->second.needSync;
}

// --- MessageChatMap ---

void MessageChatMap::addMessage(MessageEntity message) {
  // Checked before the bucket lookup, since operator[] would create an empty bucket for a recalled
  // message and toJson would then list that session.
  if (RecallMessageMgr::getInstance().isRecalled(message.msgId)) return;
  MessageVector& bucket = buckets_[message.getSessionKey()];
  // A full bucket drops what comes later, so the order of adding decides what is kept. The table
  // reads newest first, which keeps the newest messages.
  if (bucket.size() < kBucketSize) bucket.addMessage(std::move(message));
}

bool MessageChatMap::isFull(const TSessionType& session) const {
  // Uses find so that asking about a session doesn't create a bucket for it.
  const auto it = buckets_.find(session.toKey());
  return it != buckets_.end() && it->second.size() >= kBucketSize;
}

bool MessageChatMap::loadRecent() {
  const std::uint32_t since = module::getMainContext()->getLoginRecord().lastSyncMinTime;
  TDbMessage().sqlGetMessageByTime(since, *this);
  // Runs before the notices are loaded, so only chat messages decide which sessions need a sync.
  checkForwardSync();
  return TDbSms().sqlGetSmsByTime(since, *this);
}

void MessageChatMap::checkForwardSync() const {
  for (const auto& [key, bucket] : buckets_) bucket.allForwardSynced();
}

std::string MessageChatMap::toJson() {
  // The buckets' map orders its keys by bytes, as a JSON object's members go.
  std::string out = "{";
  // The buckets are taken by non-const reference because writing one also sorts and trims it.
  for (auto& [key, bucket] : buckets_) {
    if (out.size() > 1) out += ',';
    util::appendJsonString(out, key);
    out += ':';
    bucket.appendIdMapJson(out);
  }
  out += '}';
  return out;
}
