#pragma once
// Private to the system layer: the runner in effect.
#include "platform/system/system_queries.h"

namespace util {
ProgramRunner& programRunner();
}
