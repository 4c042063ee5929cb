#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lang/xml_node.h"
#include "log/log.h"
#include "org/org_module.h"
#include "util/charset.h"

namespace {

// Deeper nesting than any real organisation; the XML parser recurses per
// level, so a hostile file must not reach it.
constexpr size_t kMaxDepth = 10000;
// Far above any real organisation (50,000 users are some 100,000 elements in
// 8 MB), and still small enough that the parsed tree stays within memory.
constexpr size_t kMaxElements = 2'000'000;
constexpr size_t kMaxXmlBytes = size_t{64} << 20;

struct Shape {
  size_t deepest = 0;
  size_t elements = 0;
};

// Upper bounds of the element nesting and count, found without parsing: tags
// are counted open and closed; comments, CDATA, declarations and quoted
// attribute values are skipped.
Shape measure(std::string_view x) {
  Shape shape;
  size_t depth = 0;
  const auto skipTo = [&](size_t from, std::string_view end) {
    const size_t at = x.find(end, from);
    return at == std::string_view::npos ? x.size() : at + end.size();
  };
  size_t i = 0;
  while ((i = x.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = x.substr(i);
    if (rest.starts_with("<!--")) {
      i = skipTo(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skipTo(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skipTo(i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      i = skipTo(i + 2, ">");
    } else if (rest.starts_with("</")) {
      if (depth > 0) --depth;
      i = skipTo(i + 2, ">");
    } else {
      char quote = 0;
      size_t j = i + 1;
      for (; j < x.size(); ++j) {
        const char c = x[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      ++shape.elements;
      if (j >= x.size() || x[j - 1] != '/') shape.deepest = std::max(shape.deepest, ++depth);
      i = j + 1;
    }
  }
  return shape;
}

// Why a file is refused before parsing; null when it may be parsed.
const char* beyondBounds(std::string_view bytes) {
  if (bytes.size() > kMaxXmlBytes) return "file too large";
  const Shape shape = measure(bytes);
  if (shape.deepest > kMaxDepth) return "nesting too deep";
  if (shape.elements > kMaxElements) return "too many elements";
  return nullptr;
}

// Leading decimal digits; 0 when there are none or they do not fit 32 bits.
uint32_t leadingNumber(std::string_view text) {
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

uint32_t attrNumber(const XmlNode& node, const char* name) { return leadingNumber(XmlAttrString(node, name)); }

bool named(const rapidxml::xml_node<char>* node, const char* name) {
  return node->type() == rapidxml::node_element && node->name_size() == std::strlen(name) &&
         std::memcmp(node->name(), name, node->name_size()) == 0;
}

// The attributes of a "u" element, read in one pass (the first of a name counts).
struct UserAttributes {
  enum Index { p1, a, b, c, c1, d, j, k, hidden, l, m, o, i, avatar, avatarTime, count };
  std::string_view value[count];
  bool seen[count] = {};

  explicit UserAttributes(const rapidxml::xml_node<char>* node) {
    static constexpr std::string_view names[count] = {"p1", "a", "b", "c", "c1", "d", "j", "k", "mobile_is_hidden",
                                                      "l",  "m", "o", "i", "AVATAR", "avatar_time"};
    for (auto* attr = node->first_attribute(); attr; attr = attr->next_attribute()) {
      const std::string_view name(attr->name(), attr->name_size());
      for (int n = 0; n < count; ++n) {
        if (!seen[n] && names[n] == name) {
          seen[n] = true;
          value[n] = std::string_view(attr->value(), attr->value_size());
          break;
        }
      }
    }
  }
  [[nodiscard]] uint32_t number(Index n) const { return leadingNumber(value[n]); }
  [[nodiscard]] std::string text(Index n, bool utf8) const {
    return utf8 ? std::string(value[n]) : util::gbToUtf8(value[n]);
  }
};

// The users met so far by id; hashed, since the ordered store is filled once at the end.
using UserIndex = std::unordered_map<uint32_t, UserPtr>;

void loadUser(const XmlNode& x, uint32_t selfId, CElementBranch& branch, UserIndex& index) {
  const UserAttributes at(x.node);
  if (at.number(at.p1) == 1) return;
  const uint32_t id = at.number(at.a);
  const bool furtherMembership = at.number(at.o) == 1;
  UserPtr& user = index[id];
  if (user) {
    if (!furtherMembership) user->parentId = at.number(at.i);
  } else {
    user = std::make_shared<CElementUser>();
    user->id = id;
    user->name = at.text(at.b, x.utf8);
    user->setRoleIds(at.text(at.c1, x.utf8) + "," + at.text(at.c, x.utf8));
    user->sex = at.number(at.d) == 1;
    user->tel = at.text(at.j, x.utf8);
    // A withheld number is dropped before anything can store or show it.
    if (at.number(at.hidden) != 1 || id == selfId) user->mobile = at.text(at.k, x.utf8);
    user->email = at.text(at.l, x.utf8);
    user->qq = at.text(at.m, x.utf8);
    user->parentId = furtherMembership ? 0 : at.number(at.i);
    user->avatar = at.text(at.avatar, x.utf8);
    user->avatarTime = at.number(at.avatarTime);
  }
  branch.addUser(user);
}

}  // namespace

bool parseOrgXml(std::string_view bytes, uint32_t selfId, CElementUnit& root, OrgDataStore& store) {
  if (const char* refused = beyondBounds(bytes)) {
    QLOG_ERROR("parse xml error,%_", refused);
    return false;
  }
  std::vector<char> text(bytes.begin(), bytes.end());
  text.push_back('\0');
  rapidxml::xml_document<char> doc;
  try {
    doc.parse<rapidxml::parse_declaration_node>(text.data());
  } catch (const rapidxml::parse_error& e) {
    QLOG_ERROR("parse xml error,%_", e.what());
    return false;
  }
  // last_node is only defined on a document that has a node.
  const rapidxml::xml_node<char>* first = doc.first_node();
  const rapidxml::xml_node<char>* top = first ? doc.last_node() : nullptr;
  if (!top) {
    QLOG_ERROR("parse xml error,%_", "no root element");
    return false;
  }
  const bool utf8 = !(first->type() == rapidxml::node_declaration && XmlDeclEncoding(first) == "gbk");

  store.clear();
  root.childDepartments.clear();
  root.childUsers.clear();
  const XmlNode rootNode{utf8, top};
  root.id = attrNumber(rootNode, "a");
  root.name = XmlAttrStringUtf8(rootNode, "c");

  // The file's nesting, walked with a stack of its own, in document order.
  struct Frame {
    const rapidxml::xml_node<char>* next;
    CElementBranch* branch;
  };
  UserIndex index;
  std::vector<Frame> stack{{top->first_node(), &root}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const rapidxml::xml_node<char>* node = frame.next;
    if (!node) {
      stack.pop_back();
      continue;
    }
    frame.next = node->next_sibling();
    CElementBranch* branch = frame.branch;
    const XmlNode x{utf8, node};
    if (named(node, "d")) {
      auto department = std::make_shared<CElementDepartment>();
      department->id = attrNumber(x, "a");
      department->name = XmlAttrStringUtf8(x, "b");
      department->parentId = branch->id;
      branch->childDepartments.push_back(department);
      store.departments.insert(department);
      stack.push_back({node->first_node(), department.get()});
    } else if (named(node, "u")) {
      loadUser(x, selfId, *branch, index);
    }
  }
  std::vector<UserPtr> users;
  users.reserve(index.size());
  for (auto& [id, user] : index) users.push_back(std::move(user));
  std::sort(users.begin(), users.end(), [](const UserPtr& a, const UserPtr& b) { return a->id < b->id; });
  for (const UserPtr& user : users) store.users.insert(user);
  return true;
}
