/*
 * Converts UTF-16 strings and language-table texts to QString for the UI code.
 */
#include "ui/qt_text.h"

#include "lang/language_table.h"

QString q16(const std::u16string& s) { return QString::fromStdU16String(s); }

QString uiText(const char* id, const char* fallback) { return q16(LanguageTable::instance().getText(id, fallback)); }
