// Settings files and AES-GCM, each beside OpenSSL's raw EVP call on the same data:
//  - one save and load of "global.kx" (archive, encryption, Base64, temp file and rename, and back)
//    beside encrypting and decrypting the same archive bytes with EVP directly;
//  - AES-256-GCM of 1 MiB through the crypto module beside one EVP encryption of it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "crypto/crypto.h"
#include "crypto/keys.h"
#include "settings/archive.h"
#include "settings/records.h"

namespace {

const std::string& dataRoot() {
  static const std::string root = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    setenv("QUORVEL_DATA_ROOT", tmpl.c_str(), 1);
    return tmpl;
  }();
  return root;
}

// One EVP AES-256-GCM pass (encrypt, or decrypt and check the tag) of `in` into `out`.
bool rawGcm(bool encrypt, const std::string& in, std::string& out, const std::string& key) {
  const auto& k = crypto::deploymentKeys();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const auto* key8 = reinterpret_cast<const unsigned char*>(key.data());
  const auto* iv8 = reinterpret_cast<const unsigned char*>(k.gcmIv.data());
  const auto* aad8 = reinterpret_cast<const unsigned char*>(k.gcmAad.data());
  const size_t dataSize = encrypt ? in.size() : in.size() - 16;
  out.resize(encrypt ? in.size() + 16 : dataSize);
  auto* out8 = reinterpret_cast<unsigned char*>(out.data());
  const auto* in8 = reinterpret_cast<const unsigned char*>(in.data());
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key8, iv8, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &n, aad8, static_cast<int>(k.gcmAad.size())) == 1 &&
            EVP_CipherUpdate(ctx, out8, &n, in8, static_cast<int>(dataSize)) == 1;
  if (ok && !encrypt)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(in8 + dataSize)) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out8 + dataSize, &n) == 1;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out8 + dataSize) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

OaConfig sampleConfig() {
  OaConfig c;
  c.urls = {{1, "ours", "https://oa.example.cn/", "im.example.cn", 1188}, {2, "b", "http://b/", "b", 9}};
  c.userName = "alice";
  return c;
}

void BM_SettingsSaveLoad(benchmark::State& state) {
  dataRoot();
  OaConfig c = sampleConfig();
  for (auto _ : state) {
    c.save();
    OaConfig back;
    back.load();
    benchmark::DoNotOptimize(back.userName);
  }
}
BENCHMARK(BM_SettingsSaveLoad)->Iterations(1000);

void BM_Baseline_RawEvpOnTheSameArchive(benchmark::State& state) {
  settings::ArchiveWriter w;
  sampleConfig().write(w);
  const std::string& key = crypto::deploymentKeys().settingsKey;
  std::string cipher, plain;
  for (auto _ : state) {
    if (!rawGcm(true, w.bytes(), cipher, key) || !rawGcm(false, cipher, plain, key)) state.SkipWithError("EVP");
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(BM_Baseline_RawEvpOnTheSameArchive)->Iterations(1000);

const std::string kMiB(1 << 20, 'q');
const std::string kKey = "0123456789abcdef0123456789abcdef";

void BM_CryptoModuleGcm1MiB(benchmark::State& state) {
  module::CryptMoudle_Impl crypt(crypto::deploymentKeys().gcmIv, crypto::deploymentKeys().gcmAad);
  std::string cipher;
  for (auto _ : state)
    if (!crypt.Encrypt(kMiB, cipher, kKey)) state.SkipWithError("Encrypt");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMiB.size()));
}
BENCHMARK(BM_CryptoModuleGcm1MiB);

void BM_Baseline_RawEvpGcm1MiB(benchmark::State& state) {
  std::string cipher;
  for (auto _ : state)
    if (!rawGcm(true, kMiB, cipher, kKey)) state.SkipWithError("EVP");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMiB.size()));
}
BENCHMARK(BM_Baseline_RawEvpGcm1MiB);

}  // namespace
