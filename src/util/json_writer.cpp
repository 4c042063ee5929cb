// The client's JSON writer. jsoncpp's own writers escape every non-ASCII
// character and its styled-string conversion indents with tabs; pages, the
// server and stored message bodies expect raw UTF-8 in the classic layouts.
#include <json/writer.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "util/json.h"

namespace util {
namespace {

// Arrays of scalars stay on one line while "[ a, b ]" is shorter than this.
constexpr size_t kRightMargin = 74;
constexpr std::string_view kIndent = "   ";

void appendQuoted(std::string& out, const char* begin, const char* end) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char* c = begin; c != end; ++c) {
    // Runs of bytes that need no escape go in at once: most text is such a run.
    const char* plain = c;
    while (plain != end && *plain != '"' && *plain != '\\' && static_cast<unsigned char>(*plain) >= 0x20) ++plain;
    if (plain != c) {
      out.append(c, plain);
      c = plain;
      if (c == end) break;
    }
    switch (*c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        } else {
          out += *c;
        }
      }
    }
  }
  out += '"';
}

template <class Int>
void appendInt(std::string& out, Int value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// Everything but a non-empty array or object.
void appendScalar(std::string& out, const Json::Value& v) {
  switch (v.type()) {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: appendInt(out, v.asLargestInt()); break;
    case Json::uintValue: appendInt(out, v.asLargestUInt()); break;
    case Json::realValue: out += Json::valueToString(v.asDouble()); break;
    case Json::booleanValue: out += v.asBool() ? "true" : "false"; break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (v.getString(&begin, &end)) appendQuoted(out, begin, end);
      break;
    }
    case Json::arrayValue: out += "[]"; break;
    case Json::objectValue: out += "{}"; break;
  }
}

void writeCompact(std::string& out, const Json::Value& v) {
  if (v.isArray() && !v.empty()) {
    out += '[';
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      writeCompact(out, v[i]);
    }
    out += ']';
  } else if (v.isObject() && !v.empty()) {
    out += '{';
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it != v.begin()) out += ',';
      const char* end = nullptr;
      const char* key = it.memberName(&end);
      appendQuoted(out, key, end);
      out += ':';
      writeCompact(out, *it);
    }
    out += '}';
  } else {
    appendScalar(out, v);
  }
}

// The classic styled layout, line breaks and all.
class StyledWriter {
 public:
  std::string write(const Json::Value& root) {
    writeValue(root);
    doc_ += '\n';
    return std::move(doc_);
  }

 private:
  void writeValue(const Json::Value& v) {
    if (v.isObject() && !v.empty()) {
      writeObject(v);
    } else if (v.isArray() && !v.empty()) {
      writeArray(v);
    } else if (collecting_) {
      appendScalar(childValues_.emplace_back(), v);
    } else {
      appendScalar(doc_, v);
    }
  }

  void writeObject(const Json::Value& v) {
    writeIndent();
    doc_ += '{';
    indent_ += kIndent;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it != v.begin()) doc_ += ',';
      writeIndent();
      const char* end = nullptr;
      const char* key = it.memberName(&end);
      appendQuoted(doc_, key, end);
      doc_ += " : ";
      writeValue(*it);
    }
    indent_.resize(indent_.size() - kIndent.size());
    writeIndent();
    doc_ += '}';
  }

  void writeArray(const Json::Value& v) {
    const Json::ArrayIndex size = v.size();
    if (!isMultiline(v)) {
      doc_ += "[ ";
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (i > 0) doc_ += ", ";
        doc_ += childValues_[i];
      }
      doc_ += " ]";
      return;
    }
    writeIndent();
    doc_ += '[';
    indent_ += kIndent;
    // Scalars already rendered by isMultiline are reused.
    const std::vector<std::string> rendered = std::move(childValues_);
    childValues_.clear();
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      if (i > 0) doc_ += ',';
      writeIndent();
      if (rendered.empty()) {
        writeValue(v[i]);
      } else {
        doc_ += rendered[i];
      }
    }
    indent_.resize(indent_.size() - kIndent.size());
    writeIndent();
    doc_ += ']';
  }

  // An array goes on several lines when it is long, holds a non-empty array
  // or object, or would not fit the margin. Renders its elements into
  // childValues_ when it has only scalars.
  bool isMultiline(const Json::Value& v) {
    const Json::ArrayIndex size = v.size();
    childValues_.clear();
    if (size * 3 >= kRightMargin) return true;
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      const Json::Value& child = v[i];
      if ((child.isArray() || child.isObject()) && !child.empty()) return true;
    }
    childValues_.reserve(size);
    collecting_ = true;
    size_t lineLength = 4 + (size - 1) * 2;
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      writeValue(v[i]);
      lineLength += childValues_[i].size();
    }
    collecting_ = false;
    return lineLength >= kRightMargin;
  }

  // A new line at the current indent, unless the line is already indented
  // (a value after " : " stays on the key's line).
  void writeIndent() {
    if (!doc_.empty()) {
      const char last = doc_.back();
      if (last == ' ') return;
      if (last != '\n') doc_ += '\n';
    }
    doc_ += indent_;
  }

  std::string doc_;
  std::string indent_;
  std::vector<std::string> childValues_;
  bool collecting_ = false;
};

}  // namespace

std::string jsonToStyledString(const Json::Value& value) { return StyledWriter().write(value); }

std::string jsonToString(const Json::Value& value) {
  std::string out;
  writeCompact(out, value);
  return out;
}

void appendJsonString(std::string& out, std::string_view utf8) {
  appendQuoted(out, utf8.data(), utf8.data() + utf8.size());
}

void appendJson(std::string& out, const Json::Value& value) { writeCompact(out, value); }

void appendStyledValue(std::string& out, const Json::Value& value, size_t depth) {
  const std::string text = jsonToStyledString(value);
  // Texts escape their line breaks, so every one left is the layout's own.
  const std::string_view body(text.data(), text.size() - 1);
  size_t from = 0;
  for (size_t lf = body.find('\n'); lf != std::string_view::npos; lf = body.find('\n', from)) {
    out.append(body.substr(from, lf + 1 - from));
    for (size_t level = 0; level < depth; ++level) out += kIndent;
    from = lf + 1;
  }
  out.append(body.substr(from));
}

void appendStyledMembers(std::vector<StyledMember>& members, const Json::Value& object, size_t depth) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    StyledMember& m = members.emplace_back();
    m.key = it.name();
    appendStyledValue(m.text, *it, depth);
  }
}

void appendStyledObject(std::string& out, std::vector<StyledMember>& members, size_t depth) {
  if (members.empty()) {
    out += "{}";
    return;
  }
  std::stable_sort(members.begin(), members.end(),
                   [](const StyledMember& a, const StyledMember& b) { return a.key < b.key; });
  size_t size = 0;
  for (const StyledMember& m : members) size += m.key.size() + m.text.size() + (depth + 1) * kIndent.size() + 8;
  out.reserve(out.size() + size + 2 + depth * kIndent.size());
  out += '{';
  bool first = true;
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (std::next(it) != members.end() && std::next(it)->key == it->key) continue;
    if (!first) out += ',';
    first = false;
    out += '\n';
    for (size_t level = 0; level <= depth; ++level) out += kIndent;
    appendQuoted(out, it->key.data(), it->key.data() + it->key.size());
    out += " : ";
    out += it->text;
  }
  out += '\n';
  for (size_t level = 0; level < depth; ++level) out += kIndent;
  out += '}';
}

void appendStyledTextArray(std::string& out, const std::vector<std::string>& texts, size_t depth) {
  if (texts.empty()) {
    out += "[]";
    return;
  }
  const auto quote = [](std::string& to, const std::string& text) {
    appendQuoted(to, text.data(), text.data() + text.size());
  };
  // The same test as the styled writer's: few enough texts that fit the margin stay on one line.
  std::vector<std::string> quoted;
  if (texts.size() * 3 < kRightMargin) {
    size_t lineLength = 4 + (texts.size() - 1) * 2;
    for (const std::string& text : texts) {
      quote(quoted.emplace_back(), text);
      lineLength += quoted.back().size();
    }
    if (lineLength < kRightMargin) {
      out += "[ ";
      for (size_t i = 0; i < quoted.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted[i];
      }
      out += " ]";
      return;
    }
  }
  out += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += '\n';
    for (size_t level = 0; level <= depth; ++level) out += kIndent;
    if (quoted.empty()) {
      quote(out, texts[i]);
    } else {
      out += quoted[i];
    }
  }
  out += '\n';
  for (size_t level = 0; level < depth; ++level) out += kIndent;
  out += ']';
}

}  // namespace util
