// The update package: ten ASCII characters of key version, then RSA blocks
// of the key's length, each a private-key operation with PKCS#1 type-1
// padding over at most key length - 11 bytes of the archive.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "updater/updater.h"
#include "util/charset.h"

namespace updater {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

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

std::string format(const char* pattern, const std::string& a, const std::string& b = {}) {
  std::string out(pattern);
  size_t from = 0;
  for (const std::string* arg : {&a, &b}) {
    const size_t at = out.find("%s", from);
    if (at == std::string::npos) break;
    out.replace(at, 2, *arg);
    from = at + arg->size();
  }
  return out;
}

bool readWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes through a temporary name, so a failure leaves no file that looks finished.
bool writeWhole(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
      out.close();
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::remove(temp.c_str());
  return !ec;
}

}  // namespace

CryptMoudle_Impl::CryptMoudle_Impl(std::string publicKeyPem, std::string privateKeyPem)
    : publicPem_(std::move(publicKeyPem)), privatePem_(std::move(privateKeyPem)) {}

std::string installedPublicKey(const std::string& programDir) {
  std::string pem;
  return readWhole(programDir + kPublicKeyFile, pem) ? pem : std::string();
}

bool CryptMoudle_Impl::DecryptFile(const std::string& packagePath, const std::string& outputPath,
                                   std::string& error, const PhaseProgress& progress) {
  std::string package;
  if (!readWhole(packagePath, package)) return error = format("打开文件[%s]失败。", packagePath), false;
  std::string archive;
  if (!recover(package, packagePath, archive, error, progress)) return false;
  if (!writeWhole(outputPath, archive)) return error = format("打开文件[%s]失败。", outputPath), false;
  return true;
}

bool CryptMoudle_Impl::recover(std::string_view package, const std::string& packagePath, std::string& archive,
                               std::string& error, const PhaseProgress& progress) const {
  if (package.size() <= kKeyVersionBytes) return error = format("文件[%s]数据丢失。", packagePath), false;
  const std::string version(package.substr(0, kKeyVersionBytes));
  PKey key = version == kKeyVersion ? readKey(publicPem_, false) : PKey(nullptr, EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    error = format("获得版本[%s]密钥失败。", util::gbToUtf8(version));
    if (version == kKeyVersion) error += " (no update key is installed)";
    return false;
  }
  const size_t block = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  const size_t body = package.size() - kKeyVersionBytes;
  if (body % block != 0) return error = format("文件[%s]数据丢失。", packagePath), false;
  const size_t blocks = body / block;
  const size_t full = block - 11;
  archive.clear();
  archive.reserve(blocks * full);
  int reported = -1;
  for (size_t k = 0; k < blocks; ++k) {
    PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    const auto* in = reinterpret_cast<const unsigned char*>(package.data() + kKeyVersionBytes + k * block);
    std::string out(block, '\0');
    size_t outLength = out.size();
    const bool ok = ctx && EVP_PKEY_verify_recover_init(ctx.get()) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
                    EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength, in,
                                            block) > 0;
    if (!ok) return error = format("文件[%s]解密失败，%s。", packagePath, sslErrors()), false;
    // Only the last block may be short: a shorter one inside means blocks were
    // cut, swapped or put together from other packages.
    if (k + 1 < blocks && outLength != full)
      return error = format("文件[%s]解密失败，%s。", packagePath, "short block inside the package"), false;
    archive.append(out.data(), outLength);
    const int percent = static_cast<int>((k + 1) * block * 100 / package.size());
    if (progress && percent > reported) progress(reported = percent);
  }
  return true;
}

bool CryptMoudle_Impl::EncryptFile(const std::string& inputPath, const std::string& packagePath,
                                   std::string& error) {
  std::string input;
  if (!readWhole(inputPath, input)) return error = format("打开文件[%s]失败。", inputPath), false;
  if (input.empty()) return error = format("文件[%s]为空。", inputPath), false;
  PKey key = readKey(privatePem_, true);
  if (!key) return error = format("获得版本[%s]密钥失败。", kKeyVersion), false;
  const size_t block = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  const size_t chunk = block - 11;
  std::string package(kKeyVersion);
  for (size_t at = 0; at < input.size(); at += chunk) {
    const size_t n = std::min(chunk, input.size() - at);
    PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    std::string out(block, '\0');
    size_t outLength = out.size();
    const bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
                    EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength,
                                  reinterpret_cast<const unsigned char*>(input.data() + at), n) > 0;
    if (!ok || outLength != block) return error = format("文件[%s]加密失败，%s。", inputPath, sslErrors()), false;
    package += out;
  }
  if (!writeWhole(packagePath, package)) return error = format("打开文件[%s]失败。", packagePath), false;
  return true;
}

}  // namespace updater
