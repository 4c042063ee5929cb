/*
 * Forwards each question of the message model to the module that holds the answer: the language
 * table, the main context, the user's data paths or the file helpers. Nothing is kept here, so
 * each call asks anew.
 */
#include "msg/context.h"

#include "core/main_context.h"
#include "fs/file_url.h"
#include "fs/paths.h"
#include "lang/language_table.h"

namespace msgctx {

std::u16string languageText(const char* key, const char* fallback) {
  return LanguageTable::instance().getText(key, fallback);
}

std::uint32_t signedInUserId() { return module::getMainContext()->getUserId(); }

std::u16string recallText(std::uint32_t recallerId) { return module::getMainContext()->getRecallText(recallerId); }

std::int64_t serverTime() { return module::getMainContext()->getServerTime(); }

std::string messageFolder() { return UserDataPaths::getMsgDir(); }

std::string programFolder() { return util::getExeDir(); }

std::string fileUrl(const std::string& path) { return util::fileUrlFromPath(path); }

}  // namespace msgctx
