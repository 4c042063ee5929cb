/*
 * Looks up a UI text in the shared LanguageTable singleton.
 */
#include "settings/texts.h"

#include "lang/language_table.h"

namespace settings {

std::string uiText(const char* id, const char* fallback) { return LanguageTable::instance().getTextUtf8(id, fallback); }

}  // namespace settings
