#include "msg/search.h"

namespace {

const char* chatKinds(std::int32_t chatType) {
  switch (chatType) {
    case 1: return "(1)";
    case 2: return "(2,3,4)";
    default: return "(1,2,3,4)";
  }
}

const char* messageTypes(std::int32_t msgType) {
  switch (msgType) {
    case 1: return "(1,6,10)";
    case 2: return "(2)";
    default: return "(1,2,5,6,10)";
  }
}

}  // namespace

std::string likeContainsPattern(std::string_view keyword) {
  std::string pattern = "%";
  for (char c : keyword) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

SearchEntity::Sql SearchEntity::toSql(Read read, std::optional<std::int64_t> bound, unsigned limit) const {
  Sql sql;
  // The "+" keeps the planner off the per-session indexes, whose kind set
  // would make it read and sort every hit: walking the id index newest first,
  // the page ends after its hundredth visible hit.
  sql.text = std::string(read == Read::Walk ? "select * from message" : "select * from message not indexed") +
             " where +sessiontype in " + chatKinds(chatType) +
             " and msgtype in " + messageTypes(msgType) + " and msgtime >= " + std::to_string(minMsgTime);
  if (msgId != 0) sql.text += " and msgid < " + std::to_string(msgId);
  if (bound) sql.text += (read == Read::Walk ? " and msgid >= " : " and msgid < ") + std::to_string(*bound);
  if (!keyword.empty()) {
    sql.text += " and searchText like ? escape '\\'";
    sql.pattern = likeContainsPattern(keyword);
  }
  sql.text += std::string(" and ") + kVisibleFunction + "(sessiontype, sessionid) order by msgid desc limit " +
              std::to_string(limit);
  return sql;
}

void MessageSearchVector::addHits(const MessageEntity& message, std::int32_t count) {
  if (message.isInvisible()) return;
  const std::string key = message.getSessionKey();
  auto it = index_.find(key);
  if (it != index_.end()) {
    items_[it->second].count += count;
    return;
  }
  index_.emplace(key, items_.size());
  items_.push_back({message, count});
}

Json::Value MessageSearchVector::toJson() const {
  Json::Value array(Json::arrayValue);
  for (const MessageSearchItem& item : items_) {
    Json::Value hit = item.message.toSearchJson().value;
    hit["count"] = item.count;
    array.append(hit);
  }
  return array;
}
