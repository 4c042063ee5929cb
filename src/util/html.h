#pragma once
// Small conversions of HTML text: to plain text for native labels, and old
// messages' emoticon images back to bracket codes. Stateless; any thread.
#include <string>
#include <string_view>

namespace util {

// Removes each "<" through the next ">"; a "<" without a later ">" ends the
// stripping there. Linear in the text, however many tags it holds.
[[nodiscard]] std::u16string stripTagsW(std::u16string_view html);

// Removes tags, then decodes "&nbsp;", "&lt;", "&gt;", "&amp;" and "&quot;"
// (in that order, each once); nothing else changes.
[[nodiscard]] std::u16string htmlToTextW(const std::u16string& html);

// Turns image tags whose "src" starts with an emoticon code (21100 to 21189,
// 21200 to 21269) into "[name]" or "[sinaname]", lower-case "<img" tags
// first; stops at the first image tag that is not an emoticon.
void replaceEmoticonImgTags(std::u16string& text);

// Text made safe to stand inside HTML, also inside a quoted attribute: "&",
// "<", ">" and the double quote become character references.
[[nodiscard]] std::string escapeHtml(std::string_view text);

}  // namespace util
