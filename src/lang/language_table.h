#pragma once
// The UI language table: every text the client shows natively is looked up
// by id with a UTF-8 default given at the call site, so the client works
// without the language file. Loaded once at start on the main thread; lookups
// may run on any thread.
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "lang/xml_node.h"

// The language file of a UI locale, relative to the program's folder: any
// English locale ("en", "en-GB", "en_US.UTF-8") reads "language/en-US.xml",
// every other locale "language/zh-CN.xml".
[[nodiscard]] std::string languageFileFor(std::string_view locale);

// The process table's UTF-8 text of `id`, else `utf8Default`.
[[nodiscard]] std::string uiTextUtf8(const std::string& id, std::string_view utf8Default);

class LanguageTable {
 public:
  static LanguageTable& instance();

  // Adds the "Text" entries (attributes "id" and "value") of the language
  // file's root element; an id already present keeps its text. False, with
  // nothing added, when the file is missing or not well-formed XML.
  bool load(const std::string& path);
  // Stores the UTF-8 value under id unless the id is present.
  void addText(const std::string& id, std::string_view utf8Value);
  void parseTextNode(const XmlNode& node);

  // The stored text; empty when the id is absent.
  [[nodiscard]] std::u16string findText(const std::string& id) const;
  // The stored text when not empty, else the default, in the form asked for.
  [[nodiscard]] std::u16string getText(const std::string& id, std::string_view utf8Default) const;
  [[nodiscard]] std::string getTextUtf8(const std::string& id, std::string_view utf8Default) const;
  [[nodiscard]] std::string getTextGb(const std::string& id, std::string_view utf8Default) const;

  // Why the last load failed; nothing in the client reads it.
  [[nodiscard]] std::string lastError() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::u16string> texts_;
  std::string lastError_;
};
