#include "session_types/session_types.h"

#include <atomic>
#include <charconv>

namespace {

struct KindWords {
  const char* key;
  const char* users;
  const char* im;
};

constexpr KindWords kWords[] = {
    {"p2p", "users", "im"},
    {"imgroup", "group", "group"},
    {"lsgroup", "discuss", "discuss"},
    {"dpgroup", "dept", "dept"},
};

const KindWords& wordsOf(int32_t kind) { return kWords[kind >= 1 && kind <= 4 ? kind - 1 : 0]; }

// The kind whose key word is exactly `word` (case-sensitive); 0 for none.
int32_t kindOfWord(std::string_view word) {
  for (int32_t i = 0; i < 4; ++i)
    if (word == kWords[i].key) return i + 1;
  return kSessionNone;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Leading blanks, an optional "+", then decimal digits up to the first other
// character. No digits, a "-" or a value beyond 32 bits gives 0.
uint32_t readId(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  return ec == std::errc() ? value : 0;
}

std::atomic<const SessionDirectory*> gDirectory{nullptr};

}  // namespace

void setSessionDirectory(const SessionDirectory* directory) { gDirectory.store(directory); }

TSessionType::TSessionType(std::string_view key) {
  const size_t underscore = key.find('_');
  if (underscore == 0) return;
  const std::string_view idPart = underscore == std::string_view::npos ? key : key.substr(0, underscore);
  const std::string_view kindPart = underscore == std::string_view::npos ? key : key.substr(underscore + 1);
  if (idPart.empty() || kindPart.empty()) return;
  id = readId(idPart);
  if (id == 0) return;
  kind = kindOfWord(kindPart);
}

TSessionType TSessionType::fromKindAndId(std::string_view word, std::string_view idText) {
  TSessionType s(kSessionP2p, 0);
  if (word.empty() || idText.empty()) return s;
  s.id = readId(idText);
  if (s.id == 0) return s;
  s.kind = kindOfWord(word);
  return s;
}

std::string TSessionType::idString() const { return std::to_string(id); }
std::string TSessionType::kindString() const { return std::to_string(kind); }
std::string TSessionType::toKey() const { return isValid() ? idString() + "_" + kindName() : std::string(); }
std::string TSessionType::kindName() const { return wordsOf(kind).key; }
std::string TSessionType::kindNameUsers() const { return wordsOf(kind).users; }
std::string TSessionType::kindNameIm() const { return wordsOf(kind).im; }

Json::Value TSessionType::toJson() const {
  Json::Value v(Json::objectValue);
  v["sessionId"] = idString();
  v["scene"] = kindName();
  return v;
}

util::IdSet TSessionType::getMemberIds() const {
  const SessionDirectory* dir = gDirectory.load();
  if (!dir) return {};
  return kind == kSessionDept ? dir->departmentMembers(id) : dir->groupMembers(toKey());
}

bool TSessionType::hasMember(uint32_t userId) const { return getMemberIds().count(userId) != 0; }

Json::Value TSessionType::getTargetJson() const {
  const SessionDirectory* dir = gDirectory.load();
  if (!dir) return Json::Value();
  return kind == kSessionP2p ? dir->userJson(id) : dir->groupUserJson(toKey());
}

Json::Value TSessionType::getGroupInfoJson() const {
  const SessionDirectory* dir = gDirectory.load();
  if (!dir) return Json::Value();
  if (kind != kSessionDept) return dir->groupJson(toKey());
  const std::optional<SessionDirectory::Department> dept = dir->department(id);
  return dept && !dept->hidden ? dept->groupJson : Json::Value();
}

namespace util {

IdSet parseIdSet(std::string_view text) {
  IdSet ids;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(start, comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (const uint32_t id = item.empty() ? 0 : readId(item)) ids.insert(id);
    start = comma + 1;
  }
  return ids;
}

std::string joinIdSet(const IdSet& ids) {
  std::string out;
  for (const uint32_t id : ids) out += std::to_string(id) + ",";
  return out;
}

Json::Value idSetToJson(const IdSet& ids) {
  Json::Value arr(Json::arrayValue);
  for (const uint32_t id : ids) arr.append(Json::UInt(id));
  return arr;
}

Json::Value idSetToJsonStrings(const IdSet& ids) {
  Json::Value arr(Json::arrayValue);
  for (const uint32_t id : ids) arr.append(std::to_string(id));
  return arr;
}

}  // namespace util
