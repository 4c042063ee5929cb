/*
 * Holds the encoders, digests and formatting that the authcode text is built from.
 * AuthcodeEncodeWith derives its keys with CMD5, puts expiry, check value and text into one block,
 * enciphers that with rc4 and writes it as Base64 behind the salt. AuthcodeEncode only supplies a
 * salt and the current time. MD5 and SHA-256 come from OpenSSL, while Base64 and RC4 are written
 * out here.
 */
#include "util/codec.h"

#include <openssl/evp.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "util/strings.h"

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each alphabet character, -1 for every other byte.
constexpr std::array<signed char, 256> kDecode = [] {
  std::array<signed char, 256> table{};
  // "=" keeps -1 as well, which is how Base64Decode stops at the padding.
  table.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return table;
}();

// RC4 keyed by all bytes of key, applied in place.
void rc4(std::string& data, std::string_view key) {
  std::array<unsigned char, 256> box;
  for (int i = 0; i < 256; ++i) box[i] = static_cast<unsigned char>(i);
  for (size_t i = 0, j = 0; i < 256; ++i) {
    // The key must not be empty, or the remainder divides by zero. AuthcodeEncodeWith passes 64
    // hex digits.
    j = (j + box[i] + static_cast<unsigned char>(key[i % key.size()])) % 256;
    std::swap(box[i], box[j]);
  }
  size_t a = 0;
  size_t j = 0;
  // Each byte is XORed with the key stream, so the length stays the same and a second run with the
  // same key restores the data.
  for (char& c : data) {
    a = (a + 1) % 256;
    j = (j + box[a]) % 256;
    std::swap(box[a], box[j]);
    c = static_cast<char>(static_cast<unsigned char>(c) ^ box[(box[a] + box[j]) % 256]);
  }
}

// Milliseconds of a monotonic clock as a signed 32-bit number, the way a tick
// counter wraps.
std::int32_t tickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
  // Going through 32 unsigned bits drops the high part: 2147483648 ms, after about 25 days, comes
  // out as -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

}  // namespace

std::string Base64Encode(const unsigned char* bytes, size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out += kAlphabet[b2 & 63];
  }
  // One or two bytes are left over: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i < length) {
    const unsigned b0 = bytes[i];
    const unsigned b1 = i + 1 < length ? bytes[i + 1] : 0;
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += i + 1 < length ? kAlphabet[(b1 & 15) << 2] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned group = 0;
  int count = 0;
  for (const char c : text) {
    const int v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) break;  // "=" or a foreign character ends the text
    group = (group << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8);
      out += static_cast<char>(group);
      group = 0;
      count = 0;
    }
  }
  // Two leftover characters hold one byte and three hold two; a single one has only 6 bits and is
  // dropped. The shift lines the group up as if it were full: "TQ" is 19 and 16, so 1232, shifted
  // by 12 bits, and its top byte is 77, "M".
  if (count >= 2) {
    group <<= 6 * (4 - count);
    out += static_cast<char>(group >> 16);
    if (count == 3) out += static_cast<char>(group >> 8);
  }
  return out;
}

std::string HexLower(const unsigned char (&bytes)[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

// The fetch gives null when no provider offers MD5; digest then answers false. The fetched object
// is owned here and freed in the destructor, which is why copying is disabled.
CMD5::CMD5() : md_(EVP_MD_fetch(nullptr, "MD5", nullptr)) {}

CMD5::~CMD5() { EVP_MD_free(md_); }

bool CMD5::digest(const void* data, size_t length, unsigned char (&out)[16]) const {
  if (!md_) return false;
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, length, buf, &size, md_, nullptr) != 1 || size != 16) return false;
  std::memcpy(out, buf, 16);
  return true;
}

std::string util::sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string CMD5::Md5Hex(std::string_view text) const {
  unsigned char hash[16] = {};
  if (!digest(text.data(), text.size(), hash)) std::memset(hash, 0, sizeof hash);
  return HexLower(hash);
}

std::string FormatString(const char* format, ...) {
  if (!format) return {};
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  // A negative length is a formatting error and gives an empty text, like a zero length.
  if (length > 0) {
    out.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(std::strlen(out.c_str()));  // up to the terminating zero, as a "%c" of 0 would end it
  }
  va_end(again);
  return out;
}

bool ByteBuffer::assign(const void* data, size_t length) {
  if (length == 0) return false;
  // The trailing parentheses zero the whole array, including the extra byte behind the data.
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length + 1]());
  if (!bytes) {
    // A failed allocation also lets go of the old data, whereas a zero length leaves the buffer as
    // it was.
    bytes_.reset();
    size_ = 0;
    return false;
  }
  if (data) std::memcpy(bytes.get(), data, length);
  // The old array is released only after the copy, so data may point into this same buffer.
  bytes_ = std::move(bytes);
  size_ = length;
  return true;
}

std::string AuthcodeEncodeWith(std::string_view text, std::string_view key, int expiry, std::string_view salt,
                               std::int64_t now) {
  if (key.empty()) return {};
  const CMD5 md5;
  const std::string hashedKey = md5.Md5Hex(key);
  // The first half of the hashed key leads to the cipher key, the second half only to the check
  // value.
  const std::string keyA = md5.Md5Hex(std::string_view(hashedKey).substr(0, 16));
  const std::string keyB = md5.Md5Hex(std::string_view(hashedKey).substr(16));
  // The salt is part of the cipher key, so the same text looks different under another salt. It
  // must travel in clear in front for the decoder to rebuild the key.
  const std::string cryptKey = keyA + md5.Md5Hex(keyA + std::string(salt));
  // Ten digits hold any time up to the year 2286: no 32-bit wrap in 2038.
  const std::int64_t expiresAt = expiry != 0 ? now + expiry : 0;
  // With now 1700000000 and expiry 60 this is "1700000060"; with expiry 0 it is ten zeros. The
  // fixed width lets the decoder find the check value at offset 10 and the text at 26.
  std::string block = FormatString("%010lld", static_cast<long long>(expiresAt));
  // Ties the text to keyB, so a decoder can tell a wrong key or a changed text.
  block += md5.Md5Hex(std::string(text) + keyB).substr(0, 16);
  block += text;
  rc4(block, cryptKey);
  std::string encoded = Base64Encode(block);
  // The text "hi" makes a block of 28 bytes, 40 Base64 characters with two "=", so 38 remain and
  // 42 with a salt of four.
  util::removeChar(encoded, '=');
  return std::string(salt) + encoded;
}

std::string AuthcodeEncode(std::string_view text, std::string_view key, int expiry) {
  // The last four of the 32 hex digits.
  const std::string salt = CMD5().Md5Hex(std::to_string(tickCount())).substr(28);
  return AuthcodeEncodeWith(text, key, expiry, salt, static_cast<std::int64_t>(std::time(nullptr)));
}
