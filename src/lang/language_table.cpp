/*
 * Holds the UI texts by id and answers lookups in UTF-16, UTF-8 or GB form. Loading parses the
 * whole file, passes the root's children through parseTextNode and stores each text as UTF-16
 * through addText. The getters share findText and fall back to the caller's default when it
 * returns nothing. One shared mutex guards both the texts and the last error: writers take it
 * exclusively, readers together.
 */
#include "lang/language_table.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "fs/paths.h"
#include "util/charset.h"

std::string languageFileFor(std::string_view locale) {
  // OR-ing with 0x20 folds ASCII capitals, so "EN_us" counts as English. The check of the third
  // character keeps longer language codes out: "eng" gets the Chinese file.
  const bool english = locale.size() >= 2 && (locale[0] | 0x20) == 'e' && (locale[1] | 0x20) == 'n' &&
                       (locale.size() == 2 || locale[2] == '-' || locale[2] == '_' || locale[2] == '.');
  return english ? "language/en-US.xml" : "language/zh-CN.xml";
}

LanguageTable& LanguageTable::instance() {
  static LanguageTable table;
  return table;
}

std::string uiTextUtf8(const std::string& id, std::string_view utf8Default) {
  return LanguageTable::instance().getTextUtf8(id, utf8Default);
}

bool LanguageTable::load(const std::string& path) {
  if (!util::isPathExist(path)) {
    std::unique_lock lock(mutex_);
    lastError_ = "load language fail," + path;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  std::string buffer = os.str();
  buffer.push_back('\0');  // rapidxml parses in place up to the terminator

  // The parsed nodes point into buffer, so buffer must stay unchanged and outlive doc.
  rapidxml::xml_document<char> doc;
  try {
    // Without this flag rapidxml drops the declaration, and the encoding tested below would never
    // be seen.
    doc.parse<rapidxml::parse_declaration_node>(buffer.data());
  } catch (const rapidxml::parse_error& e) {
    std::unique_lock lock(mutex_);
    lastError_ = std::string("parse xml error,") + e.what();
    return false;
  }
  // The declaration comes first and the root element last; comments are not kept under these
  // flags, so one after the root does not take its place. Only the exact text "gbk" turns
  // conversion on.
  const XmlNode root{XmlDeclEncoding(doc.first_node()) != "gbk", doc.last_node()};
  // No lock may be held here: addText takes the mutex for each entry, and it is not recursive.
  XmlForEachChild(root, [this](const XmlNode& node) { parseTextNode(node); });
  return true;
}

void LanguageTable::parseTextNode(const XmlNode& node) {
  if (node.node->type() == rapidxml::node_element && XmlNodeName(node) == "Text")
    addText(XmlAttrString(node, "id"), XmlAttrStringUtf8(node, "value"));
}

void LanguageTable::addText(const std::string& id, std::string_view utf8Value) {
  std::unique_lock lock(mutex_);
  texts_.emplace(id, util::utf8ToWide(utf8Value));
}

std::u16string LanguageTable::findText(const std::string& id) const {
  std::shared_lock lock(mutex_);
  const auto it = texts_.find(id);
  // Returns a copy, because a reference would be used after the lock is released.
  return it == texts_.end() ? std::u16string() : it->second;
}

std::u16string LanguageTable::getText(const std::string& id, std::string_view utf8Default) const {
  std::u16string text = findText(id);
  return text.empty() ? util::utf8ToWide(utf8Default) : text;
}

std::string LanguageTable::getTextUtf8(const std::string& id, std::string_view utf8Default) const {
  const std::u16string text = findText(id);
  return text.empty() ? std::string(utf8Default) : util::wideToUtf8(text);
}

std::string LanguageTable::getTextGb(const std::string& id, std::string_view utf8Default) const {
  const std::u16string text = findText(id);
  return text.empty() ? util::utf8ToGb(utf8Default) : util::wideToGb(text);
}

std::string LanguageTable::lastError() const {
  std::shared_lock lock(mutex_);
  return lastError_;
}
