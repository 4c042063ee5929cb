// The update package reader over hostile bytes: a key made at start-up stands
// for the installed one. Inputs starting with "P" are first packed with the
// matching private key, so the block splitting and recovery round trip is
// fuzzed too; inputs starting with "S" are packed and then have the rest of
// the input written over the package from a position it names (splices,
// cuts and swaps of genuine blocks), which must never recover into anything
// but the packed archive; everything else goes to the reader as it is.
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
  static const updater::CryptMoudle_Impl packer({}, key().privatePem());
  const updater::CryptMoudle_Impl reader(publicPem);
  std::string archive, error, package;
  if (!input.empty() && input[0] == 'P' && input.size() > 1 && input.size() < 4096) {
    const std::string payload = input.substr(1);
    if (!packer.seal(payload, package, error) || !reader.recover(package, "p.kx", archive, error) ||
        archive != payload)
      std::abort();
    return 0;
  }
  if (input.size() > 3 && input[0] == 'S' && input.size() < 4096) {
    // A fixed archive, then bytes of the input over the package from the named position.
    static const std::string payload(700, 'z');
    if (!packer.seal(payload, package, error)) std::abort();
    const size_t at = (static_cast<unsigned char>(input[1]) << 8 | static_cast<unsigned char>(input[2])) % package.size();
    const std::string patch = input.substr(3);
    package.replace(at, std::min(patch.size(), package.size() - at), patch);
    if (reader.recover(package, "p.kx", archive, error) && archive != payload) std::abort();
    return 0;
  }
  (void)reader.recover(input, "p.kx", archive, error);
  return 0;
}
