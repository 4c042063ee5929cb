#include "settings/texts.h"

namespace settings {

std::string uiText(const char* /*id*/, const char* fallback) { return fallback; }

}  // namespace settings
