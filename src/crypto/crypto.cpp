/*
 * Creates an EC key pair, derives a shared secret with a peer's point and runs AES-GCM over whole
 * strings, all through OpenSSL's EVP interface. The free functions do the cipher work without
 * object state and hand back a result struct; the class methods wrap them, record the outcome for
 * getLastError and write the caller's output only on success. GetPubkey has to succeed before
 * ComputeKey, and the one-argument ComputeKey before the Encrypt and Decrypt forms that take no
 * key, as those use the stored session key. One mutex guards the pair, the session key and the
 * error text, and it is not held while keys are derived or text is ciphered.
 */
#include "crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <string_view>

#include "crypto/keys.h"

namespace module {
namespace {

constexpr int kCurveId = 415;  // NID_X9_62_prime256v1
constexpr const char* kCurveName = "prime256v1";
// One prefix byte for the sign of Y plus the 32-byte X coordinate. ComputeKey also uses it as the
// upper bound for the derived secret, which takes 32 bytes on this curve.
constexpr size_t kPointSize = 33;
constexpr size_t kTagSize = 16;
constexpr size_t kIvSize = 12;
// Eight AES blocks. GCM gives out as many bytes as it takes in, so one offset serves both the
// source and the destination.
constexpr size_t kPiece = 128;

// Every error pending in this thread's OpenSSL queue, oldest first; the queue is emptied.
std::string libraryErrors() {
  std::string out;
  char buf[256];
  // ERR_get_error removes the entry it returns and gives 0 on an empty queue, which ends the loop.
  // A failure that queued nothing yields an empty string.
  while (const unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, buf, sizeof buf);
    out += buf;
    out += "\r\n";
  }
  return out;
}

// Drains the queue as it builds the text, so a second call for the same failure would add no
// details.
std::string withErrors(std::string_view what) { return std::string(what) + libraryErrors(); }

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, module::EvpPkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// 33 is no AES key size but is let through for keys such as the account key, a space followed by
// 32 digits. AES-256 reads 32 bytes, so the last byte has no effect.
bool validKeyLength(size_t n) { return n == 16 || n == 24 || n == 32 || n == 33; }

// Call validKeyLength first: the default case serves 32 and 33, but would also take a shorter key,
// and OpenSSL would then read past its end.
const EVP_CIPHER* cipherFor(size_t keyLength) {
  switch (keyLength) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    default: return EVP_aes_256_gcm();
  }
}

// The peer's compressed point as a public key on our curve.
PkeyPtr peerFromOctets(const std::string& octets) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  // The parameters hold pointers, not copies, so the curve name and the octets must outlive the
  // fromdata call. The length 0 lets OpenSSL measure the name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kCurveName), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(octets.data()),
                                        octets.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* peer = nullptr;
  // Decoding a compressed point solves the curve equation for Y, so an X that belongs to no point
  // on the curve fails here and gives null.
  if (EVP_PKEY_fromdata(ctx.get(), &peer, EVP_PKEY_PUBLIC_KEY, params) <= 0) return nullptr;
  return PkeyPtr(peer);
}

// Either ok with the bytes in out, or not ok with a text in error and out empty.
struct GcmResult {
  bool ok = false;
  std::string error;
  std::string out;
};

// Returns the ciphertext with the tag behind it: 200 bytes of text go through as pieces of 128 and
// 72 and come back as 216 bytes. The iv must hold at least kIvSize bytes, because OpenSSL gets
// only a pointer to it.
GcmResult gcmEncrypt(const std::string& plain, const std::string& key, const std::string& iv,
                     const std::string& aad) {
  const std::string len = std::to_string(key.size());
  if (plain.empty()) return {false, "Encrypt inText is empty.", {}};
  if (!validKeyLength(key.size()))
    return {false, "Encrypt Do not allow the use of secret key length is " + len + ",must be 16 or 24 or 32.", {}};
  const EVP_CIPHER* cipher = cipherFor(key.size());
  if (!cipher) return {false, withErrors("Encrypt EVP_CIPHER " + len + ",init error:"), {}};
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return {false, withErrors("Encrypt EVP_CIPHER_CTX_new error:"), {}};
  // Initialised in two steps because the IV length has to be set after the cipher is chosen and
  // before the IV is read. The second call passes a null cipher to keep this one.
  if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1)
    return {false, withErrors("Encrypt EVP_EncryptInit_ex error:"), {}};
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvSize, nullptr) != 1)
    return {false, withErrors("Encrypt EVP_CIPHER_CTX_ctrl error:"), {}};
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, v) != 1)
    return {false, withErrors("Encrypt EVP_EncryptInit_ex error:"), {}};
  int n = 0;
  // With a null output buffer the update takes its input as additional data, which the tag covers
  // but which is not emitted. It must come before the first byte of text.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1)
    return {false, withErrors("Encrypt EVP_EncryptUpdate error:"), {}};

  std::string out(plain.size() + kTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(plain.data());
  size_t done = 0;
  while (plain.size() - done >= kPiece) {
    if (EVP_EncryptUpdate(ctx.get(), dst + done, &n, src + done, kPiece) != 1)
      return {false, withErrors("Encrypt EVP_EncryptUpdate1 text error:"), {}};
    done += kPiece;
  }
  // The last 1 to 127 bytes; a text whose length is a multiple of 128 has none left and skips the
  // call.
  if (done < plain.size() &&
      EVP_EncryptUpdate(ctx.get(), dst + done, &n, src + done, static_cast<int>(plain.size() - done)) != 1)
    return {false, withErrors("Encrypt EVP_EncryptUpdate2 text error:"), {}};
  // In GCM this writes no text; it completes the tag, which can be fetched only afterwards. The
  // pointer already stands where the tag goes.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + plain.size(), &n) != 1)
    return {false, withErrors("Encrypt EVP_EncryptFinal_ex text error:"), {}};
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plain.size()) != 1)
    return {false, withErrors("Encrypt EVP_CIPHER_CTX_ctrl text error:"), {}};
  return {true, {}, std::move(out)};
}

// Reverses gcmEncrypt: 216 bytes of input are 200 of data and 16 of tag. Text is decrypted piece
// by piece before the tag is checked, so nothing in out may be used until EVP_DecryptFinal_ex has
// succeeded.
GcmResult gcmDecrypt(const std::string& in, const std::string& key, const std::string& iv,
                     const std::string& aad) {
  if (!validKeyLength(key.size()))
    return {false,
            "Decrypt Do not allow the use of secret key length is " + std::to_string(key.size()) +
                ",must be 16 or 24 or 32.",
            {}};
  // The shortest accepted input is 17 bytes, one of data and the tag, matching the encrypting
  // side's refusal of empty text. It also keeps the subtraction below from wrapping.
  if (in.size() <= kTagSize)
    return {false,
            "Decrypt Do not allow the use of inText length is " + std::to_string(in.size()) + ",must be " +
                std::to_string(kTagSize),
            {}};
  const size_t dataSize = in.size() - kTagSize;
  const EVP_CIPHER* cipher = cipherFor(key.size());
  if (!cipher) return {false, withErrors("Decrypt EVP_CIPHER init error:"), {}};
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return {false, withErrors("Decrypt EVP_CIPHER_CTX_new error:"), {}};
  if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1)
    return {false, withErrors("Decrypt EVP_DecryptInit_ex error:"), {}};
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvSize, nullptr) != 1)
    return {false, withErrors("Decrypt EVP_CIPHER_CTX_ctrl error:"), {}};
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k, v) != 1)
    return {false, withErrors("Decrypt EVP_DecryptInit_ex error:"), {}};
  int n = 0;
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1)
    return {false, withErrors("Decrypt EVP_DecryptUpdate1 error:"), {}};

  std::string out(dataSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  size_t done = 0;
  while (dataSize - done >= kPiece) {
    if (EVP_DecryptUpdate(ctx.get(), dst + done, &n, src + done, kPiece) != 1) {
      // This message carries no library details, so the queue is emptied here instead of by
      // withErrors.
      ERR_clear_error();
      return {false, "text len error.", {}};
    }
    done += kPiece;
  }
  if (done < dataSize &&
      EVP_DecryptUpdate(ctx.get(), dst + done, &n, src + done, static_cast<int>(dataSize - done)) != 1)
    return {false, withErrors("Decrypt EVP_DecryptUpdate2 error:"), {}};
  // The expected tag is the last 16 bytes of the input and has to be set before the final call,
  // which compares it with the computed one.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<unsigned char*>(src + dataSize)) != 1)
    return {false, withErrors("Decrypt EVP_CIPHER_CTX_ctrl error:"), {}};
  unsigned char tail[16];
  // Fails when key, IV, additional data, ciphertext or tag do not belong together. The text
  // decrypted so far is then dropped with out.
  if (EVP_DecryptFinal_ex(ctx.get(), tail, &n) <= 0)
    return {false, withErrors("Decrypt EVP_DecryptFinal_ex error:"), {}};
  return {true, {}, std::move(out)};
}

}  // namespace

// The language initialises a local static once, even when several threads call first. The caller
// must not delete the pointer.
ICryptMoudle* getCryptMoudle() {
  static CryptMoudle_Impl instance(crypto::deploymentKeys().gcmIv, crypto::deploymentKeys().gcmAad);
  return &instance;
}

void EvpPkeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

CryptMoudle_Impl::CryptMoudle_Impl(std::string iv, std::string aad) : iv_(std::move(iv)), aad_(std::move(aad)) {}

CryptMoudle_Impl::~CryptMoudle_Impl() = default;

// Success clears the text of an earlier failure. Takes the mutex itself, so it must not be called
// with the lock held: std::mutex is not recursive.
bool CryptMoudle_Impl::finish(bool ok, std::string error) {
  std::lock_guard lock(mutex_);
  lastError_ = ok ? std::string() : std::move(error);
  return ok;
}

// Returns a copy, so a ComputeKey on another thread cannot change the key in the middle of a
// cipher run. Until a key has been agreed it is empty, and validKeyLength refuses length 0.
std::string CryptMoudle_Impl::sessionKey() {
  std::lock_guard lock(mutex_);
  return sessionKey_;
}

std::string CryptMoudle_Impl::getLastError() {
  std::lock_guard lock(mutex_);
  return lastError_;
}

bool CryptMoudle_Impl::GetPubkey(std::string& pubkey) {
  // Errors left by earlier OpenSSL calls on this thread would otherwise end up in this call's
  // text.
  ERR_clear_error();
  {
    // The old pair goes first: a failed call leaves no usable pair.
    std::lock_guard lock(mutex_);
    keyPair_.reset();
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), kCurveName) <= 0)
    return finish(false, withErrors("EC_KEY_new_by_curve_name(" + std::to_string(kCurveId) + ") error:"));
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &raw) <= 0) return finish(false, withErrors("EC_KEY_generate_key error:"));
  PkeyPtr pair(raw);
  // Has to be set before the point is read: the default form is uncompressed, 65 bytes, and would
  // fail the size check.
  if (EVP_PKEY_set_utf8_string_param(pair.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                     OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED) <= 0)
    return finish(false, withErrors("EC_KEY_get0_group error:"));
  // Room for an uncompressed point, so a wrong form shows as a wrong size, not a library error.
  unsigned char point[2 * kPointSize];
  size_t pointSize = 0;
  if (EVP_PKEY_get_octet_string_param(pair.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointSize) <= 0 ||
      pointSize != kPointSize)
    return finish(false, withErrors("EC_POINT_point2oct error:"));
  {
    // The pair is stored only after its public point has been read in the right form, so a stored
    // pair is one whose point could be handed out.
    std::lock_guard lock(mutex_);
    keyPair_ = std::move(pair);
    lastError_.clear();
  }
  pubkey.assign(reinterpret_cast<const char*>(point), pointSize);
  return true;
}

bool CryptMoudle_Impl::ComputeKey(const std::string& peerKey, std::string& sharedKey) {
  ERR_clear_error();
  PkeyPtr own;
  {
    std::lock_guard lock(mutex_);
    if (!keyPair_) {
      lastError_ = "ComputeKey m_ecdh error.";
      return false;
    }
    // A second reference, owned by `own`, keeps the key alive if GetPubkey on another thread
    // resets keyPair_ while the derivation runs without the lock.
    EVP_PKEY_up_ref(keyPair_.get());
    own.reset(keyPair_.get());
  }
  if (peerKey.size() != kPointSize)
    return finish(false, "inPeerkey length error:" + std::to_string(peerKey.size()));
  PkeyPtr peer = peerFromOctets(peerKey);
  if (!peer) return finish(false, withErrors("EC_POINT_oct2point error:"));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  // The first derive call, with a null buffer, only reports the space needed. Checking it against
  // the buffer keeps the second call within `secret`; that call takes size as the capacity and
  // sets it to the real length.
  size_t size = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &size) <= 0 || size == 0 || size > kPointSize)
    return finish(false, withErrors("ECDH_compute_key error:"));
  unsigned char secret[kPointSize];
  if (EVP_PKEY_derive(ctx.get(), secret, &size) <= 0) return finish(false, withErrors("ECDH_compute_key error:"));
  sharedKey.assign(reinterpret_cast<const char*>(secret), size);
  // Wipes the stack copy; unlike a plain memset, the compiler may not drop this call.
  OPENSSL_cleanse(secret, sizeof secret);
  return finish(true, {});
}

// Keeps the secret as the session key instead of handing it out. If the derivation fails, the
// previous session key stays in use.
bool CryptMoudle_Impl::ComputeKey(const std::string& peerKey) {
  std::string shared;
  if (!ComputeKey(peerKey, shared)) return false;
  std::lock_guard lock(mutex_);
  sessionKey_ = std::move(shared);
  return true;
}

// iv_ and aad_ are const and need no lock. The result is moved out only at the end, so plain and
// cipher may be the same string.
bool CryptMoudle_Impl::Encrypt(const std::string& plain, std::string& cipher, const std::string& key) {
  ERR_clear_error();
  GcmResult r = gcmEncrypt(plain, key, iv_, aad_);
  if (r.ok) cipher = std::move(r.out);
  return finish(r.ok, std::move(r.error));
}

bool CryptMoudle_Impl::Encrypt(const std::string& plain, std::string& cipher) {
  return Encrypt(plain, cipher, sessionKey());
}

bool CryptMoudle_Impl::Decrypt(const std::string& cipher, std::string& plain, const std::string& key) {
  ERR_clear_error();
  GcmResult r = gcmDecrypt(cipher, key, iv_, aad_);
  if (r.ok) plain = std::move(r.out);
  return finish(r.ok, std::move(r.error));
}

bool CryptMoudle_Impl::Decrypt(const std::string& cipher, std::string& plain) {
  return Decrypt(cipher, plain, sessionKey());
}

}  // namespace module
