#pragma once
// Every form a body gives of itself, for the fuzz targets of the parsers:
// none may crash, the page text written directly must be the page value's
// text, and the stored form must be a fixed point, since a message
// is stored again each time it is changed: what the content column holds,
// read back and stored again, is the same text.
#include "msg/message_parser.h"
#include "support/fuzz_env.h"
#include "util/charset.h"

namespace fuzzsupport {

inline void exerciseBody(const MessageBodyPtr& body) {
  FUZZ_CHECK(body);
  (void)body->summary();
  (void)body->searchText();
  (void)body->atMeType();
  (void)body->hasImage();
  (void)body->typeName();
  (void)body->toJson().toString();
  // The text that long lists write must say what the value says.
  std::string appended;
  body->appendJson(appended);
  FUZZ_CHECK(appended == util::jsonToString(body->toJson().value));
  (void)body->toJson2().toString();
  const std::string stored = body->dbContent();
  const MessageBodyPtr again = CDbMessageParser(util::utf8ToWide(stored), lowTypeBits(body->type)).parse();
  FUZZ_CHECK(again && again->dbContent() == stored);
}

}  // namespace fuzzsupport
