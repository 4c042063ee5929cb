// A decrypted settings file is outside input: anyone who can write the config
// folder (or a launcher of another version) decides its bytes. Both records
// read every input; whatever a read keeps must survive a save and a load
// unchanged, and the getters and page forms must cope with any values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/archive.h"
#include "settings/records.h"
#include "support/fuzz_env.h"
#include "util/json.h"

namespace {

template <class Record>
std::string archiveOf(const Record& record) {
  settings::ArchiveWriter w;
  record.write(w);
  return w.bytes();
}

template <class Record>
Record readArchive(std::string_view bytes) {
  Record record;
  settings::ArchiveReader r(bytes);
  if (r.header()) record.read(r);
  return record;
}

// Once saved and loaded whole, a record saves and loads unchanged. (The
// first load may still normalise: an archive cut short before the end keeps
// a capture key of several letters that a whole one would shorten to "A".)
template <class Record>
void expectStableRoundTrip(const Record& record) {
  const std::string loaded = archiveOf(readArchive<Record>(archiveOf(record)));
  FUZZ_CHECK(archiveOf(readArchive<Record>(loaded)) == loaded);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  testsupport::useFuzzDataRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const OaConfig config = readArchive<OaConfig>(bytes);
  expectStableRoundTrip(config);
  (void)config.getOaAddress();
  (void)config.getOaHost();
  (void)config.getAllOaHosts();
  (void)config.getImIp();
  (void)config.getImPort();
  (void)config.getDownloadPath();
  for (const TJson& form : {config.toJson(), config.toLoginJson(), config.toChatJson()}) (void)form.toString();

  const AccountMap accounts = readArchive<AccountMap>(bytes);
  expectStableRoundTrip(accounts);
  (void)accounts.toJson().toString();
  return 0;
}
