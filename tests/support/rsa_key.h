#pragma once
// A throw-away RSA key made at run time, for packing update packages in tests,
// fuzz targets and benchmarks: no private key lives in the repository.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace testsupport {

class RsaKey {
 public:
  explicit RsaKey(int bits);

  [[nodiscard]] std::string publicPem() const;
  [[nodiscard]] std::string privatePem() const;
  // The size of one packed block; a block carries at most blockBytes() - 11 bytes.
  [[nodiscard]] size_t blockBytes() const;
  // One block as the packer writes it: `data` under the private key with
  // PKCS #1 v1.5 padding. Any thread.
  [[nodiscard]] std::string privateBlock(std::string_view data) const;

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace testsupport
