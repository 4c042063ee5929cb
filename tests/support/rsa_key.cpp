/*
 * Makes an RSA key in memory and either writes it out as PEM text or packs single blocks with it.
 * Both PEM getters pass a write function to one helper, which collects the output in a memory BIO.
 * Key, BIO and context are each held with their own free function, so a throw on a failed OpenSSL
 * call leaks none of them.
 */
#include "support/rsa_key.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace testsupport {
namespace {

template <class Write>
std::string pemOf(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || write(bio.get()) != 1) throw std::runtime_error("cannot write the test key");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the bytes are copied out before `bio` is freed.
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

RsaKey::RsaKey(int bits) : key_(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free) {
  if (!key_) throw std::runtime_error("cannot make the test key");
}

std::string RsaKey::publicPem() const {
  return pemOf([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key_.get()); });
}

std::string RsaKey::privatePem() const {
  return pemOf([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

// A 2048-bit key gives 256, which leaves room for 245 bytes of data.
size_t RsaKey::blockBytes() const { return static_cast<size_t>(EVP_PKEY_get_size(key_.get())); }

std::string RsaKey::privateBlock(std::string_view data) const {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  std::string out(blockBytes(), '\0');
  // In: the room in `out`. Out: the bytes written, to which `out` is cut below.
  size_t n = out.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("cannot pack a test block");
  out.resize(n);
  return out;
}

}  // namespace testsupport
