// The update package reader over hostile bytes: a key made at start-up stands
// for the installed one. Inputs starting with "P" are first packed with the
// matching private key, so the block splitting and recovery round trip is
// fuzzed too; everything else goes to the reader as it is.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "updater/updater.h"

namespace {

struct Keys {
  std::string publicPem, privatePem;
};

const Keys& keys() {
  static const Keys k = [] {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    const auto pem = [&](bool priv) {
      std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
      if (priv) PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      else PEM_write_bio_PUBKEY(bio.get(), key.get());
      char* data = nullptr;
      const long n = BIO_get_mem_data(bio.get(), &data);
      return std::string(data, static_cast<size_t>(n));
    };
    return Keys{pem(false), pem(true)};
  }();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const updater::CryptMoudle_Impl reader(keys().publicPem);
  std::string archive, error;
  if (!input.empty() && input[0] == 'P' && input.size() > 1 && input.size() < 4096) {
    const std::string payload = input.substr(1);
    std::string package = updater::kKeyVersion;
    // Pack the same way the packer does, block by block, in memory.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(keys().privatePem.data(), static_cast<int>(keys().privatePem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    const size_t block = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    for (size_t at = 0; at < payload.size(); at += block - 11) {
      std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                      EVP_PKEY_CTX_free);
      std::string out(block, '\0');
      size_t n = out.size();
      EVP_PKEY_sign_init(ctx.get());
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
      EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(payload.data() + at),
                    std::min(block - 11, payload.size() - at));
      package += out.substr(0, n);
    }
    if (!reader.recover(package, "p.kx", archive, error) || archive != payload) std::abort();
    return 0;
  }
  (void)reader.recover(input, "p.kx", archive, error);
  return 0;
}
