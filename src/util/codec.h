#pragma once
// Base64, MD5, printf-style formatting and the keyed authcode encoder that
// hands short texts to servers which decode them with the same key.
// Reentrant: every call works on its own objects and buffers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Standard Base64 (RFC 4648 alphabet) with "=" padding.
[[nodiscard]] std::string Base64Encode(const unsigned char* bytes, size_t length);
[[nodiscard]] std::string Base64Encode(std::string_view bytes);
// Decodes up to the first "=" or the first character outside the alphabet;
// never fails.
[[nodiscard]] std::string Base64Decode(std::string_view text);

// The 16 bytes as 32 lower-case hex digits, high nibble first.
[[nodiscard]] std::string HexLower(const unsigned char (&bytes)[16]);

// MD5 through the crypto library's digest interface.
class CMD5 {
 public:
  CMD5();
  CMD5(const CMD5&) = delete;
  CMD5& operator=(const CMD5&) = delete;
  virtual ~CMD5();

  // False when the digest cannot be computed; `out` is then untouched.
  [[nodiscard]] bool digest(const void* data, size_t length, unsigned char (&out)[16]) const;
  // 32 lower-case hex digits of the text's bytes; 32 zero digits on failure.
  [[nodiscard]] std::string Md5Hex(std::string_view text) const;

 private:
  struct evp_md_st* md_ = nullptr;
};

// 64 lower-case hex digits of the SHA-256 of the text's bytes: names derived
// from outside text (lock files, user folders) that must stay plain.
namespace util {
[[nodiscard]] std::string sha256Hex(std::string_view text);
}  // namespace util

// printf-style formatting; empty for a null format or an empty result.
[[nodiscard]] std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A heap byte array with one zero byte behind its data.
class ByteBuffer {
 public:
  // False, with no change, when length is 0 or memory runs out. Copies the
  // data when it is given, else leaves the bytes zeroed.
  [[nodiscard]] bool assign(const void* data, size_t length);
  [[nodiscard]] unsigned char* data() { return bytes_.get(); }
  [[nodiscard]] const unsigned char* data() const { return bytes_.get(); }
  [[nodiscard]] size_t size() const { return size_; }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  size_t size_ = 0;
};

// The keyed encoding servers decode with the standard authcode algorithm: 4
// hex digits of salt, then unpadded Base64 of the RC4-enciphered block
// (expiry as ten digits, 16 hex digits of check value, the text). expiry is
// in seconds from now, 0 for none. Empty for an empty key: there is no
// built-in key.
[[nodiscard]] std::string AuthcodeEncode(std::string_view text, std::string_view key, int expiry);
// The same with the salt (4 hex digits) and the clock (Unix seconds) given.
[[nodiscard]] std::string AuthcodeEncodeWith(std::string_view text, std::string_view key, int expiry,
                                             std::string_view salt, std::int64_t now);
