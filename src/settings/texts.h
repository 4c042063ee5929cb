#pragma once
// Private to the settings module: UI texts of the record defaults.
#include <string>

namespace settings {

// The UTF-8 text of `id` in the UI language table, else `fallback`.
[[nodiscard]] std::string uiText(const char* id, const char* fallback);

}  // namespace settings
