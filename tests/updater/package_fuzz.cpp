// The update package reader over hostile bytes: a key made at start-up stands
// for the installed one. Inputs starting with "P" are first packed with the
// matching private key, so the block splitting and recovery round trip is
// fuzzed too; everything else goes to the reader as it is.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/rsa_key.h"
#include "updater/updater.h"

namespace {

const testsupport::RsaKey& key() {
  static const testsupport::RsaKey k(1024);
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  static const std::string publicPem = key().publicPem();
  const updater::CryptMoudle_Impl reader(publicPem);
  std::string archive, error;
  if (!input.empty() && input[0] == 'P' && input.size() > 1 && input.size() < 4096) {
    const std::string payload = input.substr(1);
    std::string package = updater::kKeyVersion;
    // Pack the same way the packer does, block by block, in memory.
    const size_t chunk = key().blockBytes() - 11;
    for (size_t at = 0; at < payload.size(); at += chunk)
      package += key().privateBlock(std::string_view(payload).substr(at, chunk));
    if (!reader.recover(package, "p.kx", archive, error) || archive != payload) std::abort();
    return 0;
  }
  (void)reader.recover(input, "p.kx", archive, error);
  return 0;
}
