// The update package: ten ASCII characters of version, then RSA blocks of the
// key's length, each a private-key operation with PKCS#1 type-1 padding over
// at most key length - 11 bytes: the header that binds the package's blocks,
// then the archive.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/file/replace_file.h"
#include "updater/updater.h"
#include "util/charset.h"

namespace updater {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Empties the thread's OpenSSL error queue, oldest entry first, into one text with a line per
// error. The result is empty when nothing was queued.
std::string sslErrors() {
  std::string out;
  while (const unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "\r\n";
    out += buf;
  }
  return out;
}

// Parses a PEM text into an RSA key. Empty text, text that does not parse and a key of another
// type all give a null key, so callers have one check to make. The BIO reads directly from `pem`,
// which must outlive it.
PKey readKey(const std::string& pem, bool isPrivate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  if (!bio || pem.empty()) return PKey(nullptr, EVP_PKEY_free);
  EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                            : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return PKey(key, EVP_PKEY_free);
}

// Puts `a` in the first "%s" of the pattern and `b` in the second. A pattern with a single
// placeholder ignores `b`.
std::string format(const char* pattern, const std::string& a, const std::string& b = {}) {
  std::string out(pattern);
  size_t from = 0;
  for (const std::string* arg : {&a, &b}) {
    const size_t at = out.find("%s", from);
    if (at == std::string::npos) break;
    out.replace(at, 2, *arg);
    // Goes on behind the inserted text, so a "%s" inside a path is not taken for the next
    // placeholder.
    from = at + arg->size();
  }
  return out;
}

// The length of the block recovered into `plain`; nothing when the block is
// not one of the key's.
std::optional<size_t> recoverBlock(EVP_PKEY* key, const std::string& sealed, std::string& plain) {
  PKeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  // Goes in as the room in `plain` and comes back as the number of bytes recovered. `plain` itself
  // keeps its size, so what lies past that length is left over and must not be read.
  size_t length = plain.size();
  const bool ok = ctx && EVP_PKEY_verify_recover_init(ctx.get()) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                                          reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size()) > 0;
  return ok ? std::optional<size_t>(length) : std::nullopt;
}

// The counterpart of recoverBlock: pads `data` and applies the private key. No digest is set on
// the context, so the bytes themselves go into the block and can be recovered from it. `data` may
// hold at most key length - 11 bytes; more makes the signing fail.
std::optional<std::string> sealBlock(EVP_PKEY* key, std::string_view data) {
  PKeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  std::string out(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
  size_t length = out.size();
  const bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                                reinterpret_cast<const unsigned char*>(data.data()), data.size()) > 0;
  // The reader cuts the package at fixed distances, so only a block of exactly the key's length
  // will do.
  return ok && length == out.size() ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

// SHA-256 over the blocks as they are stored.
class Digest {
 public:
  Digest() { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  // Ends the calculation: call it once, after the last add. The buffer has room for the longest
  // digest OpenSSL knows and is then cut to the 32 bytes of SHA-256.
  std::string finish() {
    std::string out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &length);
    out.resize(length);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

// The header names `blocks` archive blocks; their digest goes to `digest`.
bool readHeader(std::string_view header, uint64_t blocks, std::string& digest) {
  // The exact size is 6 + 8 + 32 = 46 bytes; a shorter or longer header is refused before its
  // fields are read.
  if (header.size() != kHeaderMagic.size() + 8 + 32 || header.substr(0, kHeaderMagic.size()) != kHeaderMagic)
    return false;
  uint64_t count = 0;
  // Most significant byte first: six zero bytes, then 1 and 2, give 1 * 256 + 2 = 258. The cast
  // keeps bytes above 127 from being sign-extended.
  for (size_t i = 0; i < 8; ++i) count = count << 8 | static_cast<unsigned char>(header[kHeaderMagic.size() + i]);
  digest = std::string(header.substr(kHeaderMagic.size() + 8));
  return count == blocks;
}

bool readWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

CryptMoudle_Impl::CryptMoudle_Impl(std::string publicKeyPem, std::string privateKeyPem)
    : publicPem_(std::move(publicKeyPem)), privatePem_(std::move(privateKeyPem)) {}

// The file name is appended as it is, so `programDir` must end with a separator.
std::string installedPublicKey(const std::string& programDir) {
  std::string pem;
  return readWhole(programDir + kPublicKeyFile, pem) ? pem : std::string();
}

// Streams the recovered archive into a replacement for `outputPath`. The block digest can only be
// compared after the last block was written, so the commit has to wait until recoverStream has
// returned true.
bool CryptMoudle_Impl::DecryptFile(const std::string& packagePath, const std::string& outputPath,
                                   std::string& error, const PhaseProgress& progress) {
  std::ifstream in(packagePath, std::ios::binary);
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(packagePath, ec);
  if (!in || ec) return error = format("打开文件[%s]失败。", packagePath), false;
  platform::FileReplacer out(outputPath, platform::creationMode());
  if (!out.ok()) return error = format("打开文件[%s]失败。", outputPath), false;
  const Sink sink = [&out](const char* data, size_t n) { return out.write(data, n); };
  if (!recoverStream(in, size, packagePath, sink, error, progress)) return false;
  if (!out.ok() || !out.commit()) return error = format("打开文件[%s]失败。", outputPath), false;
  return true;
}

bool CryptMoudle_Impl::recover(std::string_view package, const std::string& packagePath, std::string& archive,
                               std::string& error, const PhaseProgress& progress) const {
  std::istringstream in{std::string(package)};
  archive.clear();
  const Sink sink = [&archive](const char* data, size_t n) { return archive.append(data, n), true; };
  if (recoverStream(in, package.size(), packagePath, sink, error, progress)) return true;
  // Blocks were appended before the digest was checked, so a failure must not leave them with the
  // caller.
  archive.clear();
  return false;
}

// Reads the version, then the header block, then the archive blocks, passing each on as soon as it
// is recovered. On false, `out` may already have received data, even the whole archive, and the
// caller must discard it.
bool CryptMoudle_Impl::recoverStream(std::istream& in, uint64_t size, const std::string& packagePath,
                                     const Sink& out, std::string& error, const PhaseProgress& progress) const {
  const auto lost = [&] { return error = format("文件[%s]数据丢失。", packagePath), false; };
  const auto broken = [&](const std::string& why) {
    return error = format("文件[%s]解密失败，%s。", packagePath, why), false;
  };
  if (size <= kKeyVersionBytes) return lost();
  std::string version(kKeyVersionBytes, '\0');
  if (!in.read(version.data(), static_cast<std::streamsize>(version.size()))) return lost();
  if (version == kKeyVersion) return broken("a package of the old format, whose blocks nothing binds together");
  // An unknown version leaves the key null and ends in the same error as a missing key.
  PKey key = version == kSignedVersion ? readKey(publicPem_, false) : PKey(nullptr, EVP_PKEY_free);
  if (!key) {
    // Drops what a failed key parse queued, so that it does not turn up in a later sslErrors().
    ERR_clear_error();
    error = format("获得版本[%s]密钥失败。", util::gbToUtf8(version));
    if (version == kSignedVersion) error += " (no update key is installed)";
    return false;
  }
  const size_t block = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  const uint64_t body = size - kKeyVersionBytes;
  // The body must be whole blocks, at least the header and one archive block. With a 2048-bit key
  // a block is 256 bytes: a package of 778 bytes has a body of 768, so three blocks, two of them
  // archive.
  if (body % block != 0 || body / block < 2) return lost();
  std::string sealed(block, '\0');
  std::string plain(block, '\0');
  // One block from the package, recovered into `plain`; its length, or nothing.
  const auto next = [&]() -> std::optional<size_t> {
    if (!in.read(sealed.data(), static_cast<std::streamsize>(block))) return std::nullopt;
    return recoverBlock(key.get(), sealed, plain);
  };
  const std::optional<size_t> header = next();
  if (!header) return broken(sslErrors());
  // Counted from the package's size, not taken from the header; readHeader then compares the two,
  // so a missing or extra block is noticed before any archive byte is passed on.
  const uint64_t blocks = body / block - 1;
  std::string expected;
  if (!readHeader(std::string_view(plain).substr(0, *header), blocks, expected))
    return broken("the header does not describe these blocks");
  // PKCS#1 padding takes at least 11 bytes: a 256-byte block carries up to 245.
  const size_t full = block - 11;
  Digest digest;
  int reported = -1;
  for (uint64_t k = 0; k < blocks; ++k) {
    const std::optional<size_t> length = next();
    if (!length) return broken(sslErrors());
    // Hashes the stored form of the block, as seal does, not the recovered bytes.
    digest.add(sealed);
    // Only the last block may be short.
    if (k + 1 < blocks && *length != full) return broken("short block inside the package");
    if (!out(plain.data(), *length)) return error = "write failed", false;
    // k + 2 counts the header and the current block. In the 778-byte example the two archive
    // blocks give 65 and 98; the version bytes belong to the size but to no block, so the result
    // stays below 100.
    const int percent = static_cast<int>((k + 2) * block * 100 / size);
    if (progress && percent > reported) progress(reported = percent);
  }
  // Recovering with the key only shows that each block was made with it; the digest ties the
  // blocks to this header and to their order.
  if (digest.finish() != expected) return broken("blocks that do not belong to this package");
  return true;
}

bool CryptMoudle_Impl::seal(std::string_view archive, std::string& package, std::string& error) const {
  PKey key = readKey(privatePem_, true);
  if (!key) return error = format("获得版本[%s]密钥失败。", kSignedVersion), false;
  const size_t block = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  const size_t chunk = block - 11;
  std::string blocks;
  Digest digest;
  // Every block but the last is filled, as recoverStream demands: 500 bytes under a 2048-bit key
  // become blocks of 245, 245 and 10.
  for (size_t at = 0; at < archive.size(); at += chunk) {
    const std::optional<std::string> sealed = sealBlock(key.get(), archive.substr(at, std::min(chunk, archive.size() - at)));
    if (!sealed) return error = sslErrors(), false;
    digest.add(*sealed);
    blocks += *sealed;
  }
  // The header comes first in the package but is built last, because it needs the count and the
  // digest of the finished blocks.
  std::string header(kHeaderMagic);
  const uint64_t count = blocks.size() / block;
  // Writes the count most significant byte first, the order readHeader expects.
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((count >> shift) & 0xFF);
  header += digest.finish();
  const std::optional<std::string> sealedHeader = sealBlock(key.get(), header);
  if (!sealedHeader) return error = sslErrors(), false;
  package = std::string(kSignedVersion) + *sealedHeader + blocks;
  return true;
}

bool CryptMoudle_Impl::EncryptFile(const std::string& inputPath, const std::string& packagePath,
                                   std::string& error) {
  std::string input;
  if (!readWhole(inputPath, input)) return error = format("打开文件[%s]失败。", inputPath), false;
  // An empty archive would yield no archive block, and recoverStream refuses a package without
  // one.
  if (input.empty()) return error = format("文件[%s]为空。", inputPath), false;
  std::string package;
  if (!seal(input, package, error)) {
    // The missing-key message names the version and is already a full sentence; other errors are
    // bare OpenSSL text and get the file's name around them.
    if (error.find(kSignedVersion) == std::string::npos) error = format("文件[%s]加密失败，%s。", inputPath, error);
    return false;
  }
  if (!platform::replaceFile(packagePath, package, platform::creationMode()))
    return error = format("打开文件[%s]失败。", packagePath), false;
  return true;
}

}  // namespace updater
