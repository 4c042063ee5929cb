// Converting a minute of speech to AMR-NB and back, beside sox (with the same
// opencore codec behind it) doing the same two conversions in the same run.
// The speech is espeak-ng's, resampled by sox to the recording format.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "record/amr_convert.h"

// POSIX leaves it to the program to declare this variable. It hands the child our environment.
extern char** environ;

namespace {
namespace fs = std::filesystem;

// Runs a program found through PATH, without a shell, so arguments with spaces need no quoting.
// The arguments are taken by value because argv needs writable strings, and its pointers stay
// valid while args is unchanged.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 go to /dev/null, so the tools' output does not mix with the benchmark
  // report.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int status = 0;
  // The order matters: pid is waited for only after a successful spawn, and status is read only
  // after a successful wait. A child killed by a signal counts as failure.
  const bool ok = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                  waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

// This run's files, removed at exit.
struct Scratch {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-bench-record-" + std::to_string(getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A minute of speech at 8 kHz, 16-bit, mono, made once per run.
const std::string& speech() {
  // Constructed first, so the folder exists before the tools write into it.
  static const Scratch scratch;
  static const std::string dir = scratch.dir.string() + "/";
  // sox runs only if espeak-ng succeeded. "repeat 60" adds 60 more copies and "trim 0 60" keeps
  // the first minute: a 10 s voice becomes 610 s, then 60 s.
  static const bool made =
      run({"espeak-ng", "-w", dir + "voice.wav",
           "Voice messages are recorded from the microphone, sent as adaptive multi-rate files and played back. "
           "The quick brown fox jumps over the lazy dog while the organisation's office server keeps every note."}) &&
      run({"sox", dir + "voice.wav", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", dir + "speech.wav",
           "repeat", "60", "trim", "0", "60"});
  static const std::string path = made ? dir + "speech.wav" : "";
  return path;
}

void BM_WavToAmrAndBack(benchmark::State& state) {
  const std::string wav = speech();
  if (wav.empty()) return state.SkipWithError("espeak-ng or sox failed");
  for (auto _ : state) {
    // AMR-NB has one frame per 20 ms, so 60 s make 3000 frames. Any other result from either
    // direction ends the benchmark.
    if (kxrecord::ConvertWavToAmr(wav, wav + ".amr") != 3000 || kxrecord::ConvertAmrToWav(wav + ".amr", wav + ".back.wav") != 3000)
      return state.SkipWithError("conversion failed");
  }
  // kIsRate divides by the elapsed time: 10 iterations in 2 s give 600 / 2 = 300 seconds of audio
  // per second.
  state.counters["audio_s_per_s"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WavToAmrAndBack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Baseline_SoxWavToAmrAndBack(benchmark::State& state) {
  const std::string wav = speech();
  if (wav.empty()) return state.SkipWithError("espeak-ng or sox failed");
  for (auto _ : state) {
    // Each conversion is a separate sox process, so the time includes starting two programs.
    if (!run({"sox", wav, "-C", "7", "-t", "amr-nb", wav + ".sox.amr"}) || !run({"sox", wav + ".sox.amr", wav + ".sox.wav"}))
      return state.SkipWithError("sox failed");
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time is essential here, since the work happens in child processes and not in this process's
// own CPU time.
BENCHMARK(BM_Baseline_SoxWavToAmrAndBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
