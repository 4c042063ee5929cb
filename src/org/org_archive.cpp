#include "org/org_module.h"

// No archive is read until the zip module is in: the download then fails
// and the cached organisation stays.
bool readOrgArchive(const std::string&, std::string&) { return false; }
