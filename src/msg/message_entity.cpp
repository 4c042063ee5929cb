#include "msg/message_entity.h"

#include "msg/recall.h"

#include <atomic>
#include <charconv>
#include <chrono>

#include "core/common.h"
#include "db/sqlite.h"
#include "msg/context.h"
#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "msg/read_receipt_cache.h"
#include "util/charset.h"
#include "util/message_id.h"
#include "util/page_reply.h"
#include "session_types/session_types.h"
#include "util/strings.h"

namespace {

bool fromSignedInUser(std::uint32_t talker) { return talker != 0 && talker == msgctx::signedInUserId(); }

MessageBodyPtr parseUbb(const std::string& utf8, std::int64_t type, std::uint32_t talker) {
  return CUbbMessageParser(util::utf8ToWide(utf8), lowTypeBits(type), fromSignedInUser(talker)).parse();
}

std::shared_ptr<CMessageBodyText> systemText(std::u16string text) {
  auto body = std::make_shared<CMessageBodyText>(MT_SYSTEM);
  body->text = std::move(text);
  return body;
}

}  // namespace

std::uint32_t takeLocalMessageNumber() {
  static std::atomic<std::uint32_t> counter{0};
  return counter++;
}

MessageEntity::MessageEntity(const msg::Msg& wire, const TSessionType& inSession)
    : talkerId(wire.talker_id()), msgId(wire.id()), time(wire.time()), session(inSession) {
  body = parseUbb(wire.text(), wire.type(), talkerId);
  for (std::uint32_t user : wire.file_unrecv_list()) addFileUnrecv(user);
  refMsgId = wire.ref_id();
}

MessageEntity::MessageEntity(const TJson& json)
    : talkerId(json.getInt("talker_id")),
      msgId(json.getUInt64("id")),
      time(json.getInt("time")),
      session(json.getString("session")) {
  body = parseUbb(json.getString("text"), json.getInt("type"), talkerId);
  addFileUnrecvText(json.getString("file_unrecv_list"));
  refMsgId = json.getUInt64("ref_id");
}

MessageEntity::MessageEntity(db::Query& row)
    : talkerId(row.uint32(2)), msgId(row.uint64(1)), time(row.uint32(6)) {
  session.id = row.uint32(3);
  session.kind = row.int32(4);
  body = CDbMessageParser(util::utf8ToWide(row.text(5)), lowTypeBits(row.int64(7))).parse();
  playMark = row.int64(9) != 0;
  forwardSysc = row.int64(8) != 0;
  addFileUnrecvText(row.text(10));
  refMsgId = row.uint64(11);
}

void MessageEntity::setFromSmsRow(db::Query& row) {
  msgId = row.uint64(2);
  session = TSessionType();
  session.kind = 1;
  session.id = row.uint32(3);
  talkerId = session.id;
  body = CDbMessageParser(util::utf8ToWide(row.text(4)), lowTypeBits(MT_NOTICE)).parse();
  time = row.uint32(5);
  playMark = row.int64(6) != 0;
  refMsgId = 0;
  forwardSysc = true;
}

void MessageEntity::setJsonBody(const TJson& content, std::int32_t type) {
  setBody(CJsonMessageParser(content, type).parse());
}

MessageEntity MessageEntity::createRecallMessage(const TSessionType& inSession, std::uint32_t recallerId,
                                                 std::uint64_t recalledId) {
  MessageEntity m;
  m.body = systemText(msgctx::recallText(recallerId));
  m.session = inSession;
  m.msgId = recalledId;
  m.time = static_cast<std::uint32_t>(msgctx::serverTime());
  return m;
}

MessageEntity MessageEntity::createFlashMessage(const TSessionType& inSession, std::uint32_t fromId) {
  MessageEntity m;
  m.body = systemText(msgctx::languageText("receiveFlash", "对方给你发了一个闪屏!"));
  m.talkerId = fromId;
  m.session = inSession;
  m.time = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  m.msgId = util::makeMessageId(takeLocalMessageNumber(), m.time);
  return m;
}

// --- forms ---

bool MessageEntity::isOwn() const { return fromSignedInUser(talkerId); }

TJson MessageEntity::contentJson() const { return body ? body->toJson() : TJson(); }

TJson MessageEntity::toJson() const {
  if (!body) return {};
  TJson json;
  Json::Value& v = json.value;
  v["scene"] = session.kindName();
  v["from"] = Json::UInt(talkerId);
  v["to"] = Json::UInt(session.id);
  v["flow"] = isOwn() ? "out" : "in";
  v["time"] = Json::UInt(time);
  v["id"] = std::to_string(msgId);
  v["status"] = "success";
  v["type"] = body->typeName();
  v["playMark"] = playMark;
  v["content"] = body->toJson().value;
  v["fileUnrecvList"] = util::idSetToJson(fileUnrecvList);
  if (const TJson ref = refMsgJson(); !ref.value.isNull()) v["refMsg"] = ref.value;
  if (isOwn()) {
    v[session.kind == 1 ? "isRead" : "unreadUsers"] = ReadReceiptCache::getInstance().toJson(session, msgId).value;
  }
  return json;
}

namespace {

template <class Int>
void appendNumber(std::string& out, Int value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

void MessageEntity::appendPageJson(std::string& out) const {
  if (!body) {
    out += "null";
    return;
  }
  // Members in the byte order of their names, as the value form writes them.
  const bool own = isOwn();
  out += "{\"content\":";
  body->appendJson(out);
  out += ",\"fileUnrecvList\":[";
  for (std::uint32_t user : fileUnrecvList) {
    if (out.back() != '[') out += ',';
    appendNumber(out, user);
  }
  out += own ? "],\"flow\":\"out\",\"from\":" : "],\"flow\":\"in\",\"from\":";
  appendNumber(out, talkerId);
  out += ",\"id\":\"";
  appendNumber(out, msgId);
  out += '"';
  const bool p2p = session.kind == 1;
  if (own && p2p) {
    out += ",\"isRead\":";
    util::appendJson(out, ReadReceiptCache::getInstance().toJson(session, msgId).value);
  }
  out += playMark ? ",\"playMark\":true" : ",\"playMark\":false";
  if (const TJson ref = refMsgJson(); !ref.value.isNull()) {
    out += ",\"refMsg\":";
    util::appendJson(out, ref.value);
  }
  out += ",\"scene\":";
  util::appendJsonString(out, session.kindName());
  out += ",\"status\":\"success\",\"time\":";
  appendNumber(out, time);
  out += ",\"to\":";
  appendNumber(out, session.id);
  out += ",\"type\":";
  util::appendJsonString(out, body->typeName());
  if (own && !p2p) {
    out += ",\"unreadUsers\":";
    util::appendJson(out, ReadReceiptCache::getInstance().toJson(session, msgId).value);
  }
  out += '}';
}

TJson MessageEntity::refMsgJson() const {
  if (refMsgId == 0) return {};
  if (MessageEntity quoted; TDbMessage().sqlGetMessageById(quoted, refMsgId)) return quoted.toRefJson();
  TJson missing;
  missing.value["id"] = "0";
  return missing;
}

TJson MessageEntity::toRefJson() const {
  TJson json;
  json.value["id"] = std::to_string(msgId);
  if (body) {
    json.value["content"] = body->toJson().value;
    json.value["type"] = body->typeName();
  }
  json.value["talkerId"] = Json::UInt(talkerId);
  return json;
}

TJson MessageEntity::toSearchJson() const {
  TJson json;
  json.value["key"] = getSessionKey();
  json.value["time"] = Json::UInt(time);
  json.value["msgType"] = util::msgTypeName(bodyType());
  json.value["content"] = contentJson().value;
  json.value["msgId"] = std::to_string(msgId);
  return json;
}

TJson MessageEntity::toFileJson() const {
  const TJson content = contentJson();
  if (!util::getJsonBool(content.value, "isDownload")) return {};
  TJson json;
  json.value["content"] = content.value;
  json.value["time"] = Json::UInt(time);
  json.value["talkerId"] = Json::UInt(talkerId);
  return json;
}

std::string MessageEntity::toContentJson(std::uint64_t id) const {
  TJson json;
  json.value["sessionId"] = session.idString();
  json.value["scene"] = session.kindName();
  json.value["msgId"] = std::to_string(id != 0 ? id : msgId);
  json.value["content"] = contentJson().value;
  return json.toString();
}

TJson MessageEntity::toSendResultJson(std::uint64_t clientId) const {
  TJson json;
  json.value["clientId"] = std::to_string(clientId);
  json.value["status"] = msgId != 0 ? "success" : "fail";
  json.value["id"] = std::to_string(msgId);
  json.value["time"] = Json::UInt(time);
  json.value["fileUnrecvList"] = util::idSetToJson(fileUnrecvList);
  return json;
}

std::u16string MessageEntity::getSummary() const { return body ? body->summary() : std::u16string(); }
std::string MessageEntity::getDbContent() const { return body ? body->dbContent() : std::string(); }
std::string MessageEntity::getSearchText() const { return body ? util::wideToUtf8(body->searchText()) : std::string(); }
std::string MessageEntity::getUbbText() const { return body ? util::wideToUtf8(body->getText()) : std::string(); }

void MessageEntity::bindInsert(db::Statement& statement) const {
  statement.bind(1, msgId);
  statement.bind(2, talkerId);
  statement.bind(3, session.id);
  statement.bind(4, std::int32_t(session.kind));
  statement.bind(5, getDbContent());
  statement.bind(6, time);
  statement.bind(7, bodyType());
  statement.bind(8, std::int32_t(forwardSysc ? 1 : 0));
  statement.bind(9, util::joinIdSet(fileUnrecvList));
  statement.bind(10, refMsgId);
  statement.bind(11, getSearchText());
}

// --- database and visibility ---

bool MessageEntity::save() {
  if (isOwn() && bodyType() == MT_FILE) initFileUnrecvList();
  return TDbMessage().sqlInsertMessage(*this);
}

void MessageEntity::collectReference(DownReferenceMessage& refs) const {
  if (refMsgId == 0 || RecallMessageMgr::getInstance().isRecalled(refMsgId) || isReferenceUnavailable(refMsgId)) return;
  if (MessageEntity stored; TDbMessage().sqlGetMessageById(stored, refMsgId)) return;
  refs.addReference(refMsgId, session);
}

bool MessageEntity::saveFileUnrecvList() {
  if (!isOwn() || bodyType() != MT_FILE) return false;
  return TDbMessage().sqlUpdateMessageFileUnrecv(msgId, session.kind, util::joinIdSet(fileUnrecvList));
}

void MessageEntity::initFileUnrecvList() {
  if (!fileUnrecvList.empty()) return;
  if (session.kind == 1) {
    if (session.id != 0) fileUnrecvList.insert(session.id);
    return;
  }
  for (std::uint32_t member : session.getMemberIds()) {
    if (member != 0 && member != talkerId) fileUnrecvList.insert(member);
  }
}

void MessageEntity::addFileUnrecv(std::uint32_t userId) {
  if (userId == 0) return;
  // Outside one-to-one chats only members of the chat can be waiting for a file.
  if (session.kind == 1 || session.hasMember(userId)) fileUnrecvList.insert(userId);
}

void MessageEntity::addFileUnrecvText(const std::string& ids) {
  for (const std::string& piece : util::splitString(ids, ",")) {
    const std::uint64_t id = util::toUInt64(piece);
    if (id != 0 && id <= 0xFFFFFFFFu) addFileUnrecv(static_cast<std::uint32_t>(id));
  }
}

bool MessageEntity::isInvisible() const { return !isUserVisible(talkerId) || !isSessionVisible(session); }
