#pragma once
// Private to the fs module: the text rules for splitting paths, shared by the
// narrow (UTF-8) and wide (UTF-16) helpers. "/" and "\" both separate.
#include <string>
#include <string_view>

namespace util::detail {

template <class C>
constexpr bool isSep(C c) {
  return c == C('/') || c == C('\\');
}

template <class C>
size_t lastSep(std::basic_string_view<C> path) {
  const C seps[] = {C('/'), C('\\'), C(0)};
  return path.find_last_of(seps);
}

// Position of the extension's dot: the last "." after the last separator.
template <class C>
size_t extensionDot(std::basic_string_view<C> path) {
  const size_t dot = path.rfind(C('.'));
  if (dot == std::basic_string_view<C>::npos) return dot;
  const size_t sep = lastSep(path);
  if (sep != std::basic_string_view<C>::npos && sep > dot) return std::basic_string_view<C>::npos;
  return dot;
}

template <class C>
std::basic_string<C> fileName(std::basic_string_view<C> path) {
  if (!path.empty() && isSep(path.back())) path.remove_suffix(1);
  const size_t sep = lastSep(path);
  return std::basic_string<C>(sep == std::basic_string_view<C>::npos ? path : path.substr(sep + 1));
}

template <class C>
std::basic_string<C> removeExtension(std::basic_string_view<C> path) {
  return std::basic_string<C>(path.substr(0, extensionDot(path)));
}

template <class C>
std::basic_string<C> extension(std::basic_string_view<C> path, bool withDot) {
  const size_t dot = extensionDot(path);
  if (dot == std::basic_string_view<C>::npos) return {};
  return std::basic_string<C>(path.substr(withDot ? dot : dot + 1));
}

// Cuts UTF-8 text to at most maxBytes without splitting a sequence.
inline std::string_view cutUtf8(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// stem + suffix, the stem shortened so the whole fits maxBytes. A suffix that
// leaves no room for a stem is cut as well.
inline std::string fitName(std::string_view stem, std::string_view suffix, size_t maxBytes) {
  if (suffix.size() >= maxBytes) return std::string(cutUtf8(std::string(stem) + std::string(suffix), maxBytes));
  std::string out(cutUtf8(stem, maxBytes - suffix.size()));
  out += suffix;
  return out;
}

}  // namespace util::detail
