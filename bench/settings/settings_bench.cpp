// Settings files and AES-GCM, each beside the same work done by hand on
// OpenSSL's raw EVP calls (the cipher fed 128 bytes at a time, as the module
// feeds it):
//  - one save and load of "global.kx" (archive, encryption, Base64, temporary
//    file, flush, rename, and back) beside encrypting the same archive bytes,
//    Base64 by EVP, the same temporary-file write, flush and rename, the read
//    and the way back;
//  - AES-256-GCM of 1 MiB through the crypto module beside EVP on the same data.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "crypto/crypto.h"
#include "crypto/keys.h"
#include "settings/archive.h"
#include "settings/records.h"
#include "support/paired.h"

namespace {

// The data root of this run, removed when the program ends.
class DataRoot {
 public:
  static const std::string& get() {
    static DataRoot root;
    return root.path_;
  }
  ~DataRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  DataRoot() {
    path_ = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (!mkdtemp(path_.data())) std::abort();
    setenv("QUORVEL_DATA_ROOT", path_.c_str(), 1);
    path_ += "/";
  }
  std::string path_;
};

// One EVP AES-256-GCM pass (encrypt, or decrypt and check the tag) of `in`
// into `out`, fed 128 bytes at a time.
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
            EVP_CipherUpdate(ctx, nullptr, &n, aad8, static_cast<int>(k.gcmAad.size())) == 1;
  for (size_t at = 0; ok && at < dataSize; at += 128) {
    const int piece = static_cast<int>(std::min<size_t>(128, dataSize - at));
    ok = EVP_CipherUpdate(ctx, out8 + at, &n, in8 + at, piece) == 1;
  }
  if (ok && !encrypt)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(in8 + dataSize)) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out8 + dataSize, &n) == 1;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out8 + dataSize) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

std::string base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string unbase64(const std::string& text) {
  std::string bytes(3 * text.size() / 4 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  bytes.resize(static_cast<size_t>(n) - pad);
  return bytes;
}

// A temporary file beside the target, written, flushed and renamed over it,
// then the folder flushed: what the settings store does for every save.
bool replaceByHand(const std::string& folder, const std::string& target, const std::string& text) {
  std::string temp = folder + ".by-hand-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fsync(fd) == 0;
  ok = close(fd) == 0 && ok && rename(temp.c_str(), target.c_str()) == 0;
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return ok;
}

OaConfig sampleConfig() {
  OaConfig c;
  c.urls = {{1, "ours", "https://oa.example.cn/", "im.example.cn", 1188}, {2, "b", "http://b/", "b", 9}};
  c.userName = "alice";
  return c;
}

void BM_SettingsSaveLoad(benchmark::State& state) {
  const std::string& root = DataRoot::get();
  OaConfig c = sampleConfig();
  settings::ArchiveWriter w;
  c.write(w);
  const std::string& key = crypto::deploymentKeys().settingsKey;
  const std::string target = root + "by-hand.kx";
  bool ok = true;
  benchsupport::timePair(
      state,
      [&] {
        c.save();
        OaConfig back;
        back.load();
        benchmark::DoNotOptimize(back.userName);
      },
      [&] {
        std::string cipher, plain;
        ok = rawGcm(true, w.bytes(), cipher, key) && replaceByHand(root, target, base64(cipher)) && ok;
        std::ifstream in(target, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        ok = rawGcm(false, unbase64(text.str()), plain, key) && plain == w.bytes() && ok;
      });
  if (!ok) state.SkipWithError("the by-hand save and load failed");
}
BENCHMARK(BM_SettingsSaveLoad)->Iterations(300);

const std::string kMiB(1 << 20, 'q');
const std::string kKey = "0123456789abcdef0123456789abcdef";

void BM_CryptoModuleGcm1MiB(benchmark::State& state) {
  module::CryptMoudle_Impl crypt(crypto::deploymentKeys().gcmIv, crypto::deploymentKeys().gcmAad);
  std::string ours, raw;
  bool ok = true;
  benchsupport::timePair(
      state, [&] { ok = crypt.Encrypt(kMiB, ours, kKey) && ok; }, [&] { ok = rawGcm(true, kMiB, raw, kKey) && ok; });
  if (!ok || ours != raw) state.SkipWithError("the module and EVP disagree");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMiB.size()));
}
BENCHMARK(BM_CryptoModuleGcm1MiB);

}  // namespace
