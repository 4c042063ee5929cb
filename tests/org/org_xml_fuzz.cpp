// Feeds arbitrary organisation files (the first byte chooses a "gbk"
// declaration or none) and arbitrary archives to the readers, then renders
// what they built; any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "org/org_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 2) {
    static const std::string path = "/tmp/quorvel-fuzz-org-" + std::to_string(getpid()) + ".zip";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::string xml;
    const bool read = readOrgArchive(path, xml);
    std::remove(path.c_str());
    if (!read) return 0;
    bytes = xml;
  }
  if (mode & 1) bytes = "<?xml version=\"1.0\" encoding=\"gbk\"?>" + bytes;
  CElementUnit root;
  OrgDataStore store;
  if (!parseOrgXml(bytes, 1, root, store)) return 0;
  TJson reply;
  (void)reply.parse(R"({"is_group":1,"group_no_show_dept_str":"1,3","group_no_op_dept_str":"2","group_op_role_str":"1"})");
  store.applyVisibility(OrgConfig(reply));
  std::string tree;
  root.appendTreeJson(tree);
  store.appendTreeJson(tree);
  return 0;
}
