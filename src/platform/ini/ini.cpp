/*
 * Reads and changes INI values by splitting the whole file into lines that each keep their own
 * line break. find() is the shared core: it turns a section and key into line indexes, from which
 * readString() takes the value and writeString() chooses between replacing, inserting and
 * appending. A write joins the lines again and hands the bytes to platform::replaceFile(). Nothing
 * is cached between calls.
 */
#include "platform/ini/ini.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file/replace_file.h"

namespace ini {
namespace {

constexpr std::string_view kBlanks = " \t";

// The result is a view into s and lives only as long as its text does.
std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// Folds ASCII letters only, independent of the locale; other bytes must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One line of the file without its line break, and the break itself.
struct Line {
  std::string text;
  std::string eol;
};

// Joining text and eol of the lines gives the file back byte for byte: "a=1\r\nb=2" becomes "a=1"
// with "\r\n" and "b=2" with an empty eol. A missing file gives no lines.
std::vector<Line> readLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  std::string all = os.str();
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < all.size()) {
    const size_t nl = all.find('\n', pos);
    const size_t end = nl == std::string::npos ? all.size() : nl;
    Line line;
    line.text = all.substr(pos, end - pos);
    if (nl != std::string::npos) {
      line.eol = "\n";
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.eol = "\r\n";
      }
    }
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

// Expects trimmed text; a blank line counts as a comment.
bool isComment(std::string_view t) { return t.empty() || t[0] == ';' || t[0] == '#'; }

// The section name of a "[name]" line.
bool sectionOf(std::string_view text, std::string_view& name) {
  const std::string_view t = trim(text);
  if (t.size() < 2 || t.front() != '[') return false;
  // Text after the first "]" is ignored, so "[ Net ] x" names "Net".
  const size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  name = trim(t.substr(1, close - 1));
  return true;
}

// The key and value of a "key = value" line.
bool entryOf(std::string_view text, std::string_view& key, std::string_view& value) {
  const std::string_view t = trim(text);
  if (isComment(t)) return false;
  // Only the first "=" splits, so "a=b=c" is key "a" with value "b=c".
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(t.substr(0, eq));
  value = trim(t.substr(eq + 1));
  return true;
}

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// Line indexes, with -1 for not found; an entry is only ever set inside a found section.
struct Found {
  long section = -1;  // index of the section's header line
  long lastInSection = -1;  // last non-blank line of the section
  long entry = -1;
};

// Names are found as the file's names are read, blanks around them aside: a
// write under " Setting" must land where a read under " Setting" looks.
Found find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  section = trim(section);
  key = trim(key);
  Found f;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = lines[i].text;
    // A byte order mark would hide a header on the first line. Only the view skips it, so a write
    // keeps it in the file.
    if (i == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string_view name, k, v;
    if (sectionOf(text, name)) {
      if (inSection) break;  // the first section of that name counts
      inSection = equalsNoCase(name, section);
      // Starting at the header lets a section without entries take a new one directly below it.
      if (inSection) f.section = f.lastInSection = static_cast<long>(i);
      continue;
    }
    if (!inSection) continue;
    // Blank lines do not count, so a new entry lands above the gap before the next header.
    if (!trim(text).empty()) f.lastInSection = static_cast<long>(i);
    if (entryOf(text, k, v) && equalsNoCase(k, key)) {
      f.entry = static_cast<long>(i);
      break;
    }
  }
  return f;
}

// An existing file keeps its mode.
bool replaceKeepingMode(const std::string& path, const std::string& bytes) {
  struct stat st{};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  return platform::replaceFile(path, bytes, mode);
}

}  // namespace

std::string readString(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback) {
  const std::vector<Line> lines = readLines(path);
  const Found f = find(lines, section, key);
  std::string_view k, v;
  // The index alone is stored, so the line is split again; the views point into lines, hence the
  // copy on return.
  if (f.entry < 0 || !entryOf(lines[f.entry].text, k, v)) return std::string(fallback);
  return std::string(unquote(v));
}

int readInt(const std::string& path, std::string_view section, std::string_view key, int fallback) {
  const std::string text = readString(path, section, key);
  std::string_view t = text;
  // from_chars accepts a minus sign but no plus.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // "12px" gives 12, while a number too large for int sets ec and gives the fallback.
  return ec == std::errc() ? value : fallback;
}

bool writeString(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
  const auto hasBreak = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  if (hasBreak(section) || hasBreak(key) || hasBreak(value)) return false;
  if (section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos) return false;
  // Refuses keys that would not be read back as written: empty or padded ones, those that would
  // turn into a comment, and those that could pass for a header.
  if (trim(key).empty() || trim(key) != key || isComment(key) || key.front() == '[') return false;

  std::vector<Line> lines = readLines(path);
  // New lines follow the break style of the file's first line.
  const std::string eol = !lines.empty() && !lines[0].eol.empty() ? lines[0].eol : "\n";
  const std::string entry = std::string(key) + "=" + std::string(value);
  const Found f = find(lines, section, key);
  if (f.entry >= 0) {
    lines[f.entry].text = entry;
  } else if (f.section >= 0) {
    // With the header at 0, entries at 1 and 2 and a blank line at 3, lastInSection is 2 and the
    // new line becomes index 3.
    lines.insert(lines.begin() + f.lastInSection + 1, Line{entry, eol});
  } else {
    lines.push_back(Line{"[" + std::string(section) + "]", eol});
    lines.push_back(Line{entry, eol});
  }
  std::string bytes;
  for (size_t i = 0; i < lines.size(); ++i) {
    bytes += lines[i].text;
    // A last line without its break gets one once something follows it.
    bytes += lines[i].eol.empty() && i + 1 < lines.size() ? eol : lines[i].eol;
  }
  return replaceKeepingMode(path, bytes);
}

}  // namespace ini
