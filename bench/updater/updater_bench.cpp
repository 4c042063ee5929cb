// The launcher and the updater, each beside the same work done bare:
//  - launcher start -> client started (a stub client) beside starting the
//    stub directly;
//  - applying a 50 MB update package (recovering every RSA block, checking
//    them against the header's digest, then extracting the archive over an
//    installation) beside a plain loop of OpenSSL verify-recover calls over
//    the same blocks, one SHA-256 over them, plus `unzip` of the same archive. (openssl pkeyutl recovers one block per process, so 200,000
//    processes would time process start-up, not the work.)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "support/rsa_key.h"
#include "updater/updater.h"
#include "util/codec.h"
#include "zip/zip.h"

namespace {

namespace stdfs = std::filesystem;

struct Scratch {
  Scratch() {
    std::string tmpl = (stdfs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl + "/";
    setenv("QUORVEL_DATA_ROOT", (dir + "data").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  std::string dir;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string programFolder() {
  const std::string dir = scratch().dir + "prog/";
  if (stdfs::exists(dir)) return dir;
  stdfs::create_directories(dir);
  const std::string bin = stdfs::read_symlink("/proc/self/exe").parent_path().parent_path().string() + "/bin/";
  stdfs::copy_file(bin + "quorvelLauncher", dir + "quorvelLauncher");
  stdfs::copy_file(bin + "quorvel-keys.json", dir + "quorvel-keys.json");
  for (const char* stub : {"quorvel", "quorvelAuth"}) {
    writeFile(dir + stub, "#!/bin/sh\n");
    stdfs::permissions(dir + stub, stdfs::perms::owner_all);
  }
  return dir;
}

// The launcher ends right after the client's start succeeded, so its whole
// run is the time from launcher start to client started.
void BM_LauncherToClientStarted(benchmark::State& state) {
  const std::string dir = programFolder();
  for (auto _ : state)
    if (!platform::runForOutput(dir + "quorvelLauncher", {"-a"}, 10000)) state.SkipWithError("launcher failed");
}
BENCHMARK(BM_LauncherToClientStarted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same program start, of the stub client alone.
void BM_Baseline_ClientStartedDirectly(benchmark::State& state) {
  const std::string dir = programFolder();
  for (auto _ : state)
    if (!platform::runForOutput(dir + "quorvel", {"-a"}, 10000)) state.SkipWithError("stub failed");
}
BENCHMARK(BM_Baseline_ClientStartedDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

// One block recovered with a plain OpenSSL call.
std::string recover(EVP_PKEY* key, std::string_view block) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  unsigned char out[512];
  size_t n = sizeof out;
  EVP_PKEY_verify_recover_init(ctx.get());
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  EVP_PKEY_verify_recover(ctx.get(), out, &n, reinterpret_cast<const unsigned char*>(block.data()), block.size());
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int n = sizeof digest;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), n);
}

struct PackageFixture {
  std::string publicPem, zipPath, package;
  size_t block = 0;
};

const PackageFixture& package() {
  static const PackageFixture f = [] {
    PackageFixture p;
    const testsupport::RsaKey key(2048);
    p.block = key.blockBytes();
    p.publicPem = key.publicPem();
    // 50 files of 1 MB that do not compress, so the package is about 50 MB.
    const std::string tree = scratch().dir + "tree/";
    stdfs::create_directories(tree + "sub");
    uint64_t x = 88172645463325252ull;
    for (int f = 0; f < 50; ++f) {
      std::string bytes(1 << 20, '\0');
      for (char& c : bytes) x ^= x << 13, x ^= x >> 7, x ^= x << 17, c = static_cast<char>(x);
      writeFile(tree + (f % 2 ? "sub/" : "") + "file" + std::to_string(f), bytes);
    }
    p.zipPath = scratch().dir + "payload.zip";
    if (!zip::CZipModule({}, false).ZipFolder(tree, p.zipPath)) std::abort();
    // Packed the packer's way, on every core: private-key blocks are slow to make.
    const std::string zip = readFile(p.zipPath);
    const size_t chunk = p.block - 11, blocks = (zip.size() + chunk - 1) / chunk;
    std::string body(blocks * p.block, '\0');
    std::vector<std::thread> workers;
    const size_t threads = std::max(1u, std::thread::hardware_concurrency());
    for (size_t t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        for (size_t b = t; b < blocks; b += threads) {
          const std::string block = key.privateBlock(std::string_view(zip).substr(b * chunk, chunk));
          std::copy(block.begin(), block.end(), body.begin() + static_cast<std::ptrdiff_t>(b * p.block));
        }
      });
    for (std::thread& w : workers) w.join();
    // The header block binds the blocks: their count and their digest.
    std::string header(updater::kHeaderMagic);
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((blocks >> shift) & 0xFF);
    header += sha256(body);
    p.package = scratch().dir + "payload.kx";
    writeFile(p.package, updater::kSignedVersion + key.privateBlock(header) + body);
    return p;
  }();
  return f;
}

void BM_ApplyPackage50MB(benchmark::State& state) {
  const PackageFixture& p = package();
  const std::string install = scratch().dir + "install/";
  for (auto _ : state) {
    state.PauseTiming();
    stdfs::remove_all(install);
    stdfs::create_directories(install);
    writeFile(install + "quorvel-update-key.pem", p.publicPem);
    stdfs::copy_file(p.package, scratch().dir + "local.kx", stdfs::copy_options::overwrite_existing);
    updater::UpdateParams params;
    if (!updater::parseArgs({"-n", "1", "quorvel_2017071400.kx", "quorvelLauncher",
                             Base64Encode(scratch().dir + "local.kx")},
                            install, params))
      std::abort();
    state.ResumeTiming();
    if (!updater::UpdateIncr(params, {})) {
      state.SkipWithError("update failed");
      break;
    }
  }
}
BENCHMARK(BM_ApplyPackage50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Baseline_VerifyRecoverAndUnzip50MB(benchmark::State& state) {
  const PackageFixture& p = package();
  const std::string install = scratch().dir + "plain/";
  const std::string bytes = readFile(p.package);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(p.publicPem.data(), static_cast<int>(p.publicPem.size())),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
  for (auto _ : state) {
    state.PauseTiming();
    stdfs::remove_all(install);
    stdfs::create_directories(install);
    state.ResumeTiming();
    std::string archive;
    for (size_t at = 10 + p.block; at < bytes.size(); at += p.block)
      archive += recover(key.get(), std::string_view(bytes).substr(at, p.block));
    const std::string header = recover(key.get(), std::string_view(bytes).substr(10, p.block));
    if (header.substr(header.size() - 32) != sha256(std::string_view(bytes).substr(10 + p.block))) {
      state.SkipWithError("blocks do not match the header");
      break;
    }
    writeFile(install + "payload.zip", archive);
    if (!platform::runForOutput("unzip", {"-q", "-o", install + "payload.zip", "-d", install}, 600000)) {
      state.SkipWithError("unzip failed");
      break;
    }
  }
}
BENCHMARK(BM_Baseline_VerifyRecoverAndUnzip50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
