#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <vector>

#include "lang/xml_node.h"
#include "log/log.h"
#include "org/org_module.h"

namespace {

// Deeper nesting than any real organisation; the XML parser recurses per
// level, so a hostile file must not reach it.
constexpr size_t kMaxDepth = 10000;

// An upper bound of the element nesting, found without parsing: tags are
// counted open and closed; comments, CDATA, declarations and quoted attribute
// values are skipped.
size_t nestingDepth(std::string_view x) {
  size_t depth = 0;
  size_t deepest = 0;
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
      if (j >= x.size() || x[j - 1] != '/') deepest = std::max(deepest, ++depth);
      i = j + 1;
    }
  }
  return deepest;
}

// Leading decimal digits; 0 when there are none or they do not fit 32 bits.
uint32_t attrNumber(const XmlNode& node, const char* name) {
  const std::string text = XmlAttrString(node, name);
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

bool named(const rapidxml::xml_node<char>* node, const char* name) {
  return node->type() == rapidxml::node_element && node->name_size() == std::strlen(name) &&
         std::memcmp(node->name(), name, node->name_size()) == 0;
}

void loadUser(const XmlNode& x, uint32_t selfId, CElementBranch& branch, OrgDataStore& store) {
  if (attrNumber(x, "p1") == 1) return;
  const uint32_t id = attrNumber(x, "a");
  const bool furtherMembership = attrNumber(x, "o") == 1;
  UserPtr user = store.users.find(id);
  if (user) {
    if (!furtherMembership) user->parentId = attrNumber(x, "i");
  } else {
    user = std::make_shared<CElementUser>();
    user->id = id;
    user->name = XmlAttrStringUtf8(x, "b");
    user->setRoleIds(XmlAttrStringUtf8(x, "c1") + "," + XmlAttrStringUtf8(x, "c"));
    user->sex = attrNumber(x, "d") == 1;
    user->tel = XmlAttrStringUtf8(x, "j");
    // A withheld number is dropped before anything can store or show it.
    if (attrNumber(x, "mobile_is_hidden") != 1 || id == selfId) user->mobile = XmlAttrStringUtf8(x, "k");
    user->email = XmlAttrStringUtf8(x, "l");
    user->qq = XmlAttrStringUtf8(x, "m");
    user->parentId = furtherMembership ? 0 : attrNumber(x, "i");
    user->avatar = XmlAttrStringUtf8(x, "AVATAR");
    user->avatarTime = attrNumber(x, "avatar_time");
    store.users.insert(user);
  }
  branch.addUser(user);
}

}  // namespace

bool parseOrgXml(std::string_view bytes, uint32_t selfId, CElementUnit& root, OrgDataStore& store) {
  if (nestingDepth(bytes) > kMaxDepth) {
    QLOG_ERROR("parse xml error,%_", "nesting too deep");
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
  const rapidxml::xml_node<char>* first = doc.first_node();
  const rapidxml::xml_node<char>* top = doc.last_node();
  if (!first || !top) {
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
      loadUser(x, selfId, *branch, store);
    }
  }
  return true;
}
