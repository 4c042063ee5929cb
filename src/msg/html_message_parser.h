#pragma once
// The parser of the older product's stored messages: each was a fragment of
// HTML (file links through the page object "external", a voice panel, a
// location link, image tags, transfer and recall notices, later also UBB
// tags). Only the import of old history uses it.
//
// Old files are outside input: every text body it makes has "<" and ">"
// escaped, so no markup of an old fragment reaches a page as markup.
// Stateless apart from the parser's own text; any thread.
#include <cstdint>
#include <string>

#include "msg/message_parser.h"

class CHtmlMessageParser : public MessageParser {
 public:
  // The type and the talker of the old row do not steer the parse: the
  // fragment alone decides which body it becomes.
  CHtmlMessageParser(std::u16string fragment, std::int8_t messageType, std::uint32_t /*talkerId*/)
      : MessageParser(std::move(fragment), messageType) {}
  // Never fails: anything unrecognised becomes a text body.
  MessageBodyPtr parse() override;
};

// The builders of the parse, each over the text it is given.
// Every "<br>" dropped (the text is changed in place). "<" and ">" stay the
// characters the user typed: the pages show message text as text, never as
// markup, so entities would be shown as they are written.
[[nodiscard]] MessageBodyPtr makeHtmlTextBody(std::u16string& text);
// A file this user sent, by its local path.
[[nodiscard]] MessageBodyPtr makeLocalFileBody(const std::u16string& path);
// "aid|name|size" and the like: a file, a voice or an image; a spec of fewer
// than three fields becomes a text body showing it.
[[nodiscard]] MessageBodyPtr makeFileSpecBody(std::u16string spec);
[[nodiscard]] MessageBodyPtr makeVoiceSpecBody(std::u16string spec);
[[nodiscard]] MessageBodyPtr makeImageSpecBody(std::u16string spec);
// An image of an HTML fragment by its source; counted as downloaded.
[[nodiscard]] MessageBodyPtr makeImageUrlBody(const std::u16string& source);
// The images of a fragment with their sources, then one text part with all
// the other text (lower case); a lone part stands alone.
[[nodiscard]] MessageBodyPtr parseHtmlImageText(const std::u16string& text);
