/*
 * Gives callers attribute, name and child access to rapidxml nodes without null checks: a missing
 * node or attribute reads as empty text or 0. Strings are copied out by their stored length, and
 * the integer and boolean readers build on the string one.
 */
#include "lang/xml_node.h"

#include <climits>

#include "util/charset.h"

namespace {

const rapidxml::xml_attribute<char>* attr(const XmlNode& node, const char* name) {
  // Size 0 lets rapidxml measure the name itself; true makes the match case-sensitive.
  return node.node ? node.node->first_attribute(name, 0, true) : nullptr;
}

}  // namespace

int XmlAttrInt(const XmlNode& node, const char* name) {
  const std::string text = XmlAttrString(node, name);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  // The cap is one above INT_MAX so that "-2147483648" still reaches INT_MIN.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL + INT_MAX);  // saturates instead of overflowing
  // A positive value gives up that extra one: "2147483648" becomes 2147483647.
  value = negative ? -value : std::min<long long>(value, INT_MAX);
  return static_cast<int>(value);
}

std::string XmlAttrString(const XmlNode& node, const char* name) {
  const auto* a = attr(node, name);
  return a ? std::string(a->value(), a->value_size()) : std::string();
}

std::string XmlAttrStringUtf8(const XmlNode& node, const char* name) {
  std::string text = XmlAttrString(node, name);
  return node.utf8 ? text : util::gbToUtf8(text);
}

// Only the number counts: "01" is true, while the word "true" reads as 0 and so is false.
bool XmlAttrBool(const XmlNode& node, const char* name) { return XmlAttrInt(node, name) == 1; }

std::string XmlNodeName(const XmlNode& node) {
  return node.node ? std::string(node.node->name(), node.node->name_size()) : std::string();
}

std::string XmlDeclEncoding(const rapidxml::xml_node<char>* node) {
  const auto* a = node ? node->first_attribute("encoding", 0, true) : nullptr;
  return a ? std::string(a->value(), a->value_size()) : std::string();
}

void XmlForEachChild(const XmlNode& node, const std::function<void(const XmlNode&)>& fn) {
  if (!node.node) return;
  // Children of other kinds, such as text, are passed too, so fn must check the type if it wants
  // elements only.
  for (const auto* child = node.node->first_node(); child; child = child->next_sibling()) fn(XmlNode{node.utf8, child});
}
