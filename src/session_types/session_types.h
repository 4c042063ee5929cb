#pragma once
// A conversation's name: its kind and numeric id (`TSessionType`), its text
// form, the session key "<id>_<word>" that the long link, the database and the
// pages use, and the sets of user ids that member lists travel as.
//
// Everything here is a pure function of its arguments except the member and
// JSON look-ups, which ask the organisation and group-list modules through the
// installed SessionDirectory. Any thread.
#include <json/value.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace util {
using IdSet = std::set<uint32_t>;
}

// The numbers of the wire enum SessionType.
enum : int32_t { kSessionNone = 0, kSessionP2p = 1, kSessionGroup = 2, kSessionDiscuss = 3, kSessionDept = 4 };

class TSessionType {
 public:
  TSessionType() = default;
  TSessionType(int32_t kind, uint32_t id) : kind(kind), id(id) {}
  // Parses a session key; anything malformed gives kind 0 (and usually id 0).
  explicit TSessionType(std::string_view key);
  // From the "scene" and id texts of a page. A scene outside the four words
  // gives kind 0, so a page can never turn a group id into a one-to-one peer.
  [[nodiscard]] static TSessionType fromKindAndId(std::string_view word, std::string_view idText);

  [[nodiscard]] bool isValid() const { return kind >= kSessionP2p && kind <= kSessionDept && id != 0; }
  [[nodiscard]] std::string idString() const;
  [[nodiscard]] std::string kindString() const;
  // "<id>_<word>", or "" when not valid.
  [[nodiscard]] std::string toKey() const;
  // Key word, reminder word and server type word; kinds outside 1 to 4 take
  // the one-to-one words.
  [[nodiscard]] std::string kindName() const;
  [[nodiscard]] std::string kindNameUsers() const;
  [[nodiscard]] std::string kindNameIm() const;
  // {"sessionId": "<id>", "scene": "<word>"}
  [[nodiscard]] Json::Value toJson() const;

  [[nodiscard]] util::IdSet getMemberIds() const;
  [[nodiscard]] bool hasMember(uint32_t userId) const;
  // The peer for pages: the user's JSON (kind 1) or the group's user JSON; null when unknown.
  [[nodiscard]] Json::Value getTargetJson() const;
  // The group for pages: a visible department's group JSON (kind 4) or the group's JSON; null when unknown.
  [[nodiscard]] Json::Value getGroupInfoJson() const;

  friend auto operator<=>(const TSessionType&, const TSessionType&) = default;

  int32_t kind = kSessionNone;
  uint32_t id = 0;
};

// What the session look-ups ask of the organisation module (departments,
// users) and the group-list module (groups by session key). The
// implementations take their own locks; any thread may call.
class SessionDirectory {
 public:
  struct Department {
    bool hidden = false;
    Json::Value groupJson;  // the department shown like a group
  };
  virtual ~SessionDirectory() = default;
  [[nodiscard]] virtual util::IdSet departmentMembers(uint32_t deptId) const = 0;
  [[nodiscard]] virtual std::optional<Department> department(uint32_t deptId) const = 0;
  // The user node's JSON; null when the organisation has no such user.
  [[nodiscard]] virtual Json::Value userJson(uint32_t userId) const = 0;
  [[nodiscard]] virtual util::IdSet groupMembers(const std::string& key) const = 0;
  // The group record's user JSON and page JSON; null when no such group.
  [[nodiscard]] virtual Json::Value groupUserJson(const std::string& key) const = 0;
  [[nodiscard]] virtual Json::Value groupJson(const std::string& key) const = 0;
};

// Start-up, before any look-up; the directory lives until exit (or until it
// is replaced by nullptr, after which the look-ups answer empty and null).
void setSessionDirectory(const SessionDirectory* directory);

namespace util {

// "3, 1,,2 ,0" gives {1, 2, 3}: items are trimmed, 0 and non-numbers skipped.
[[nodiscard]] IdSet parseIdSet(std::string_view text);
// "1,2,3," (every id followed by a comma); "" for the empty set.
[[nodiscard]] std::string joinIdSet(const IdSet& ids);
[[nodiscard]] Json::Value idSetToJson(const IdSet& ids);         // [1,2,3]
[[nodiscard]] Json::Value idSetToJsonStrings(const IdSet& ids);  // ["1","2","3"]

}  // namespace util
