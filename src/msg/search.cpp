/*
 * Turns a message search into SQL and groups the hits by session. toSql reads through the text
 * index, by walking the message table or by a full scan, and puts the same filters on each. The
 * index only proposes candidates; the LIKE condition decides whether the keyword is really there.
 * MessageSearchVector then keeps one entry with a count for each visible session.
 */
#include "msg/search.h"

#include <set>

#include "text/utf.h"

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
    // LIKE wildcards and the escape character itself are escaped, matching the escape clause in
    // toSql. The keyword 50%_a becomes %50\%\_a%.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// Pending rows join the candidates without any match, so the LIKE condition has to filter them.
// SQLite keeps the table order of a cross join, so the candidates drive the lookup in message.
const char kSearchIndexRows[] =
    "(select rowid as id from message_search where message_search match ? "
    "union all select id from message_search_pending) as candidate cross join message on message.id = candidate.id";

std::string searchIndexQuery(std::string_view keyword) {
  // Runs beyond this many add little: any subset of the runs still names every hit.
  constexpr size_t kMaxRuns = 32;
  // An empty result means the index cannot serve this keyword, and toSql then falls back to the
  // scan.
  if (!text::isValidUtf8(keyword) || keyword.find('\0') != std::string_view::npos) return {};
  std::vector<size_t> starts;  // where each character begins
  for (size_t i = 0; i < keyword.size(); ++i) {
    // UTF-8 continuation bytes have 10 as their top bits; any other byte begins a character.
    if ((static_cast<unsigned char>(keyword[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // The end position closes the last run. It makes the list one longer than the character count,
  // so fewer than 4 entries means fewer than three characters.
  starts.push_back(keyword.size());
  if (starts.size() < 4) return {};
  std::set<std::string_view> seen;
  std::string query;
  // Each run is three characters long and starts one after the last: hello gives "hel" AND "ell"
  // AND "llo". Repeated runs are added once.
  for (size_t c = 0; c + 3 < starts.size() && seen.size() < kMaxRuns; ++c) {
    const std::string_view run = keyword.substr(starts[c], starts[c + 3] - starts[c]);
    if (!seen.insert(run).second) continue;
    if (!query.empty()) query += " AND ";
    // A quoted string is one token to the index; a quote inside is doubled.
    query += '"';
    for (char ch : run) {
      query += ch;
      if (ch == '"') query += '"';
    }
    query += '"';
  }
  return query;
}

SearchEntity::Sql SearchEntity::toSql(Read read, std::optional<std::int64_t> bound, unsigned limit) const {
  Sql sql;
  const bool indexed = read == Read::Index && !keyword.empty();
  if (indexed) sql.match = searchIndexQuery(keyword);
  // The "+" keeps the planner off the per-session indexes, whose kind set
  // would make it read and sort every hit: walking the id index newest first,
  // the page ends after its hundredth visible hit.
  if (indexed && !sql.match.empty()) {
    sql.text = std::string("select message.* from ") + kSearchIndexRows + " where";
  } else {
    sql.text = read == Read::Walk ? "select * from message where" : "select * from message not indexed where";
  }
  sql.text += std::string(" +message.sessiontype in ") + chatKinds(chatType) + " and message.msgtype in " +
              messageTypes(msgType) + " and message.msgtime >= " + std::to_string(minMsgTime);
  if (msgId != 0) sql.text += " and message.msgid < " + std::to_string(msgId);
  // The bound is an inclusive lower limit for a walk and an exclusive upper limit otherwise. With
  // 500, a walk covers 500 and up and the other reads cover what lies below, so the two neither
  // overlap nor leave a gap.
  if (bound) sql.text += (read == Read::Walk ? " and message.msgid >= " : " and message.msgid < ") + std::to_string(*bound);
  if (!keyword.empty()) {
    sql.text += " and message.searchText like ? escape '\\'";
    sql.pattern = likeContainsPattern(keyword);
  }
  sql.text += std::string(" and ") + kVisibleFunction +
              "(message.sessiontype, message.sessionid) order by message.msgid desc limit " + std::to_string(limit);
  return sql;
}

void MessageSearchVector::addHits(const MessageEntity& message, std::int32_t count) {
  if (message.isInvisible()) return;
  const std::string key = message.getSessionKey();
  auto it = index_.find(key);
  if (it != index_.end()) {
    // The first message added for a session stays its representative; later ones only raise the
    // count.
    items_[it->second].count += count;
    return;
  }
  // The size before the append is the position the new item will take.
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
