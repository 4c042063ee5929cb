#include "org/org_module.h"

bool readOrgArchive(const std::string&, std::string&) { return false; }
