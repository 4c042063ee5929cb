#pragma once
// The client's texts in Qt's form: its UTF-16 strings and the texts of the UI
// language table. Any thread.
#include <QString>
#include <string>

[[nodiscard]] QString q16(const std::u16string& s);
// The language table's text of `id`, else the UTF-8 `fallback`.
[[nodiscard]] QString uiText(const char* id, const char* fallback);
