// From starting the web-page companion to its page having loaded (the page's
// load handler reports to the simulated OA server), beside the bare engine
// started for the same page in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/oa_sim.h"
#include "support/test_env.h"

extern char** environ;

namespace {

// The simulator's files and the programs' logs live under a temporary data root: gone at exit.
struct RemoveDataRoot {
  ~RemoveDataRoot() {
    std::error_code ec;
    std::filesystem::remove_all(testsupport::dataRoot(), ec);
  }
} removeDataRoot;

bool loaded(const testsupport::OaSim& sim, const std::string& path) {
  for (const auto& r : sim.requests())
    if (r["path"].asString() == path) return true;
  return false;
}

// Starts `program` for the bench page of iteration n and answers the seconds
// until the page reported its load; -1 when it never did within a minute.
double startToLoaded(const std::string& program, int n) {
  const testsupport::OaSim& sim = testsupport::OaSim::get();
  const std::string query = "?n=" + std::to_string(n) + "-" + program.substr(program.rfind('/') + 1);
  const std::string url = sim.url("/general/bench.php" + query);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("OA_PHP_ADDR=" + sim.url(""));
  env.push_back("OA_PHP_SESSION=bench");
  env.push_back("QUORVEL_DATA_ROOT=" + testsupport::dataRoot());
  if (!std::getenv("DISPLAY")) env.push_back("QT_QPA_PLATFORM=offscreen");
  if (getuid() == 0) env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  // The engine's chatter stays out of the figures.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  double seconds = -1;
  const std::string done = "/general/loaded.php" + query;
  while (std::chrono::steady_clock::now() - start < std::chrono::minutes(1)) {
    if (loaded(sim, done)) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return seconds;
}

void run(benchmark::State& state, const std::string& program) {
  int n = 0;
  for (auto _ : state) {
    const double s = startToLoaded(program, n++);
    if (s < 0) {
      state.SkipWithError("the page never reported its load");
      return;
    }
    state.SetIterationTime(s);
  }
}

void BM_CompanionStartToPageLoaded(benchmark::State& state) { run(state, testsupport::programDir() + "quorvelIE"); }
BENCHMARK(BM_CompanionStartToPageLoaded)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_Baseline_BareEngineStartToPageLoaded(benchmark::State& state) { run(state, BARE_ENGINE); }
BENCHMARK(BM_Baseline_BareEngineStartToPageLoaded)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
