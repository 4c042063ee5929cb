#pragma once
// The client's one place of public-key and symmetric cryptography: the key
// pair and session key of the long link's key exchange, and AES-GCM for the
// long link's bodies and the settings files.
//
// Byte forms: public keys are 33-byte compressed P-256 points; the shared key
// is the raw 32-byte X coordinate of the ECDH point (no KDF); a ciphertext is
// the AES-GCM ciphertext (as long as the plaintext) followed by the 16-byte
// tag. Keys of 16, 24 or 32 bytes select AES-128/192/256-GCM; a 33-byte key
// selects AES-256-GCM with its first 32 bytes. IV and additional data are the
// deployment's fixed values (crypto/keys.h).
//
// A failed operation returns false, leaves its output argument as it was and
// leaves a text for getLastError; nothing here logs.
#include <memory>
#include <mutex>
#include <string>

struct evp_pkey_st;

namespace module {
// Frees an OpenSSL key; the owner of every key this module holds.
struct EvpPkeyFree {
  void operator()(evp_pkey_st* key) const;
};
}  // namespace module

namespace module {

// Any thread: the key pair, the session key and the last error are guarded
// by the implementation's lock.
class ICryptMoudle {
 public:
  virtual bool GetPubkey(std::string& pubkey) = 0;
  virtual bool ComputeKey(const std::string& peerKey, std::string& sharedKey) = 0;
  virtual bool ComputeKey(const std::string& peerKey) = 0;
  virtual bool Encrypt(const std::string& plain, std::string& cipher, const std::string& key) = 0;
  virtual bool Encrypt(const std::string& plain, std::string& cipher) = 0;
  virtual bool Decrypt(const std::string& cipher, std::string& plain, const std::string& key) = 0;
  virtual bool Decrypt(const std::string& cipher, std::string& plain) = 0;
  virtual std::string getLastError() = 0;

 protected:
  ~ICryptMoudle() = default;
};

// The process-wide instance, built on first use with the deployment's IV and
// additional data.
ICryptMoudle* getCryptMoudle();

class CryptMoudle_Impl final : public ICryptMoudle {
 public:
  // iv: 12 bytes, aad: 16 bytes.
  CryptMoudle_Impl(std::string iv, std::string aad);
  ~CryptMoudle_Impl();
  CryptMoudle_Impl(const CryptMoudle_Impl&) = delete;
  CryptMoudle_Impl& operator=(const CryptMoudle_Impl&) = delete;

  bool GetPubkey(std::string& pubkey) override;
  bool ComputeKey(const std::string& peerKey, std::string& sharedKey) override;
  bool ComputeKey(const std::string& peerKey) override;
  bool Encrypt(const std::string& plain, std::string& cipher, const std::string& key) override;
  bool Encrypt(const std::string& plain, std::string& cipher) override;
  bool Decrypt(const std::string& cipher, std::string& plain, const std::string& key) override;
  bool Decrypt(const std::string& cipher, std::string& plain) override;
  std::string getLastError() override;

 private:
  bool finish(bool ok, std::string error);
  std::string sessionKey();

  const std::string iv_;
  const std::string aad_;
  std::mutex mutex_;  // guards the three members below
  std::unique_ptr<evp_pkey_st, EvpPkeyFree> keyPair_;
  std::string sessionKey_;
  std::string lastError_;
};

}  // namespace module
