// The OA server's note replies (load, save, fetch one) go through the note
// readers. Whatever the server sends, every note read must have a colour the
// ten note colours have, give its page form, and give content whose line
// breaks are all CR LF.
#include <cstddef>
#include <cstdint>
#include <string>

#include "notes/note_module.h"
#include "support/fuzz_env.h"

namespace {

void checkNote(const CNoteEntity& note) {
  FUZZ_CHECK(note.colour >= 0 && note.colour <= 9);
  FUZZ_CHECK(note.toJson().isObject());
  const std::u16string crlf = note.contentCrlf();
  for (size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == u'\r') FUZZ_CHECK(i + 1 < crlf.size() && crlf[i + 1] == u'\n');
    if (crlf[i] == u'\n') FUZZ_CHECK(i > 0 && crlf[i - 1] == u'\r');
  }
  FUZZ_CHECK(toCrlf(crlf) == crlf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& root = testsupport::useFuzzDataRoot();
  (void)root;
  const std::string reply(reinterpret_cast<const char*>(data), size);
  NoteList list;
  for (const CNoteEntity& note : notes::parseLoadReply(reply)) {
    checkNote(note);
    list.upsert(note);
  }
  FUZZ_CHECK(list.toJson().isArray());
  const notes::SaveReply saved = notes::parseSaveReply(reply);
  FUZZ_CHECK(saved.json || !saved.ok);
  if (auto one = notes::parseOneReply(reply)) checkNote(*one);
  return 0;
}
