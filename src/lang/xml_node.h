#pragma once
// A thin layer over rapidxml shared by the UI language table and the
// organisation file reader: a node together with whether its document is
// UTF-8 (else GB18030, declared as encoding "gbk"), and lenient attribute
// accessors. Attribute names match exactly; the first of a name counts.
#include <rapidxml/rapidxml.hpp>

#include <functional>
#include <string>

struct XmlNode {
  bool utf8 = true;
  const rapidxml::xml_node<char>* node = nullptr;
};

// Read the way atoi reads (leading blanks, sign, digits); 0 when missing.
[[nodiscard]] int XmlAttrInt(const XmlNode& node, const char* name);
// The attribute's bytes as they are; empty when missing.
[[nodiscard]] std::string XmlAttrString(const XmlNode& node, const char* name);
// The attribute as UTF-8, converted from GB18030 unless the document is UTF-8.
[[nodiscard]] std::string XmlAttrStringUtf8(const XmlNode& node, const char* name);
// True when XmlAttrInt gives exactly 1.
[[nodiscard]] bool XmlAttrBool(const XmlNode& node, const char* name);
[[nodiscard]] std::string XmlNodeName(const XmlNode& node);
// The "encoding" attribute of a declaration node; empty when missing.
[[nodiscard]] std::string XmlDeclEncoding(const rapidxml::xml_node<char>* node);
// Calls fn for every child node, first to last, with the same UTF-8 flag.
void XmlForEachChild(const XmlNode& node, const std::function<void(const XmlNode&)>& fn);
