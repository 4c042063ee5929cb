// A folder message of 100 MB (a tree of text and incompressible files, names
// in Chinese) packed and unpacked by the zip module, each beside the zip and
// unzip programs doing the same in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "zip/zip.h"

namespace {

namespace fs = std::filesystem;

// Set before main, and so destroyed only after the exit handler that tree() registers has used it.
const fs::path kRoot = fs::temp_directory_path() / "quorvel-bench-zip";

// The tree, made once per run and removed at exit.
const fs::path& tree() {
  static const fs::path folder = [] {
    // Clears what an earlier run left behind. This empties the whole root, so tree() has to run
    // before an archive is written there.
    fs::remove_all(kRoot);
    std::atexit([] {
      // With an error code the removal cannot throw, which during exit would end the program
      // abnormally.
      std::error_code ec;
      fs::remove_all(kRoot, ec);
    });
    const fs::path top = kRoot / "项目资料";
    // The fixed seed gives the same bytes in every run, so figures from different runs compare.
    std::mt19937_64 rng(42);
    std::string random(1 << 20, '\0');
    std::string text;
    while (text.size() < (1 << 20)) text += "会议纪要 line of a report, 第" + std::to_string(text.size()) + "行\n";
    text.resize(1 << 20);
    // 10 folders of 10 files of 1 MiB each make the 100 MiB that the benchmarks report as
    // processed.
    for (int d = 0; d < 10; ++d) {
      const fs::path sub = top / ("子目录" + std::to_string(d));
      fs::create_directories(sub);
      for (int f = 0; f < 10; ++f) {
        // Refilled for each file, so no two random files hold the same bytes. Odd f writes it and
        // even f the text, half of the tree each.
        for (auto& c : random) c = static_cast<char>(rng());
        std::ofstream(sub / ("文件" + std::to_string(f) + ".bin"), std::ios::binary) << (f % 2 ? random : text);
      }
    }
    // The archives and the unpacked copies lie beside this folder, not in it, so packing never
    // picks up its own output.
    return top;
  }();
  return folder;
}

int run(const std::string& command) { return std::system(command.c_str()); }

void BM_ZipFolder(benchmark::State& state) {
  const fs::path archive = kRoot / "module.zip";
  for (auto _ : state) {
    zip::CZipModule packer(nullptr, true);
    if (!packer.ZipFolder(tree().string(), archive.string())) state.SkipWithError("zip failed");
  }
  state.SetBytesProcessed(state.iterations() * (100ll << 20));
}
BENCHMARK(BM_ZipFolder)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Baseline_ZipProgram(benchmark::State& state) {
  const fs::path archive = kRoot / "program.zip";
  for (auto _ : state) {
    // zip adds to an archive that already exists; removing it makes every iteration build a new
    // one.
    fs::remove(archive);
    // Changing into the tree first stores the names relative to it. The cd happens in the shell
    // that std::system starts, so the benchmark's own directory stays as it was.
    if (run("cd '" + tree().string() + "' && zip -qr '" + archive.string() + "' .") != 0)
      state.SkipWithError("zip failed");
  }
  state.SetBytesProcessed(state.iterations() * (100ll << 20));
}
BENCHMARK(BM_Baseline_ZipProgram)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_UnzipFolder(benchmark::State& state) {
  const fs::path archive = kRoot / "module.zip";
  zip::CZipModule packer(nullptr, true);
  // Packs its own archive before the timed loop, so this benchmark also works when it is run
  // alone.
  if (!packer.ZipFolder(tree().string(), archive.string())) state.SkipWithError("zip failed");
  for (auto _ : state) {
    // The previous output goes while the clock is stopped: each iteration unpacks into a folder
    // that does not exist yet, and the deletion is not counted.
    state.PauseTiming();
    fs::remove_all(kRoot / "module-out");
    state.ResumeTiming();
    zip::CZipModule unpacker(nullptr, true);
    if (!unpacker.UnzipFolder(archive.string(), (kRoot / "module-out").string())) state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(state.iterations() * (100ll << 20));
}
BENCHMARK(BM_UnzipFolder)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Baseline_UnzipProgram(benchmark::State& state) {
  // Unpacks the archive that the module benchmarks above leave in the root, so one of them must
  // have run before; both unpackers then read the same file.
  const fs::path archive = kRoot / "module.zip";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(kRoot / "program-out");
    state.ResumeTiming();
    // With -o unzip never stops to ask about overwriting, which would hang the run.
    if (run("unzip -qo '" + archive.string() + "' -d '" + (kRoot / "program-out").string() + "'") != 0)
      state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(state.iterations() * (100ll << 20));
}
BENCHMARK(BM_Baseline_UnzipProgram)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
