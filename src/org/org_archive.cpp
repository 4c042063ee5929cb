#include "org/org_module.h"
#include "zip/zip.h"

namespace {

// Far above any organisation file (50,000 users take some 8 MB).
constexpr uint64_t kMaxOrgFileBytes = uint64_t{256} << 20;

}  // namespace

bool readOrgArchive(const std::string& zipPath, std::string& xml) {
  // Read straight into memory: nothing of the organisation is written out,
  // and no file left from an earlier run can stand in for this archive's.
  for (const char* name : {"orgutf8.xml", "org.xml"}) {
    zip::EntryRead entry = zip::readEntry(zipPath, name, kMaxOrgFileBytes, true);
    if (entry.status == zip::EntryStatus::NotFound) continue;
    if (entry.status != zip::EntryStatus::Ok) return false;
    xml = std::move(entry.data);
    return true;
  }
  return false;
}
