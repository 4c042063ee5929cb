// kxpack: makes an update package from a zip archive with the packaging
// side's private key, or recovers the archive of a package with the public
// key, for releases and tests.
//   kxpack pack <private key PEM> <archive.zip> <package.kx>
//   kxpack unpack <public key PEM> <package.kx> <archive.zip>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/updater.h"

namespace {

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: kxpack pack <private.pem> <in.zip> <out.kx> | unpack <public.pem> <in.kx> <out.zip>\n");
    return 2;
  }
  const std::string verb = argv[1];
  std::string error;
  bool ok = false;
  if (verb == "pack") {
    ok = updater::CryptMoudle_Impl({}, readAll(argv[2])).EncryptFile(argv[3], argv[4], error);
  } else if (verb == "unpack") {
    ok = updater::CryptMoudle_Impl(readAll(argv[2])).DecryptFile(argv[3], argv[4], error);
  } else {
    std::fprintf(stderr, "unknown verb %s\n", argv[1]);
    return 2;
  }
  if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
  return ok ? 0 : 1;
}
