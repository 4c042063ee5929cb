#include "record/sound_test_support.h"

#include <fcntl.h>
#include <pulse/simple.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <stdexcept>

#include "support/test_env.h"

extern char** environ;

namespace soundtest {
namespace {

std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts a program whose stdout and stderr go to `outputFile`.
int spawn(const std::vector<std::string>& args, const std::string& outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  auto argv = argvOf(args);
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int waitFor(int pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits up to `ms` for a process that is not our child to end.
void awaitExit(int pid, int ms) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // already gone
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, ms);
  close(fd);
}

// Blocks until the default source hands over its first few milliseconds.
bool awaitFirstSound() {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
  const pa_buffer_attr attr{static_cast<uint32_t>(-1), 0, 0, 0, 256};
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "test", PA_STREAM_RECORD, nullptr, "warm-up", &spec, nullptr, &attr, &error);
  char piece[256];
  const bool ok = s && pa_simple_read(s, piece, sizeof piece, &error) == 0;
  if (s) pa_simple_free(s);
  return ok;
}

std::string setEnv(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
  return value;
}

}  // namespace

RunResult run(const std::vector<std::string>& args) {
  const std::string out = testsupport::makeTempDir("run") + "output";
  RunResult r;
  r.exitCode = waitFor(spawn(args, out));
  r.output = testsupport::readFile(out);
  return r;
}

Background::Background(const std::vector<std::string>& args)
    : pid_(spawn(args, testsupport::makeTempDir("bg") + "output")) {}

Background::~Background() { wait(); }

int Background::wait() {
  const int code = waitFor(pid_);
  pid_ = -1;
  return code;
}

PulseServer::PulseServer() : dir_(testsupport::makeTempDir("pulse")) {
  // The server and every client of this test keep their files in here, never
  // in the real home or runtime folders.
  setEnv("HOME", dir_);
  setEnv("XDG_RUNTIME_DIR", dir_);
  setEnv("XDG_CONFIG_HOME", dir_ + "config");
  setEnv("PULSE_RUNTIME_PATH", dir_ + "runtime");
  setEnv("PULSE_STATE_PATH", dir_ + "state");
  setEnv("PULSE_COOKIE", dir_ + "cookie");
  const std::string socket = dir_ + "native";
  // -D returns once the server is ready. A server left behind by a crashed
  // test ends by itself when it has had no client for a while.
  const RunResult start = run({"pulseaudio", "-D", "-n", "--exit-idle-time=20", "--log-target=file:" + dir_ + "server.log",
                               "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                               "--load=module-null-sink sink_name=vnull"});
  log_ = start.output;
  if (start.exitCode != 0) return;
  pid_ = std::atoi(testsupport::readFile(dir_ + "runtime/pid").c_str());
  setEnv("PULSE_SERVER", "unix:" + socket);
  const RunResult source = run({"pactl", "set-default-source", "vnull.monitor"});
  log_ += source.output;
  if (source.exitCode != 0) return;
  // An idle null sink renders in blocks of two seconds, so a stream on its
  // monitor would wait that long for its first sound. A listener asking for
  // low latency keeps it rendering in small blocks for the whole test; one
  // read here waits until it does.
  keepAlive_ = std::make_unique<Background>(
      std::vector<std::string>{"parec", "--latency-msec=10", "--raw", "-d", "vnull.monitor", "/dev/null"});
  ready_ = awaitFirstSound();
}

PulseServer::~PulseServer() {
  if (pid_ > 0 && kill(pid_, SIGTERM) == 0) awaitExit(pid_, 5000);
  keepAlive_.reset();  // ends with its server
  unsetenv("PULSE_SERVER");
}

void useUnreachableServer() {
  setEnv("PULSE_SERVER", "unix:" + testsupport::makeTempDir("nopulse") + "native");
}

std::vector<int16_t> pcmOf(const std::string& bytes) {
  std::vector<int16_t> pcm(bytes.size() / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

double rms(const std::vector<int16_t>& pcm) {
  double sum = 0;
  for (const int16_t s : pcm) sum += static_cast<double>(s) * s;
  return pcm.empty() ? 0 : std::sqrt(sum / static_cast<double>(pcm.size()));
}

double dominantFrequency(const std::vector<int16_t>& pcm, double sampleRate) {
  // Goertzel's recurrence: one multiply and two adds a sample and frequency.
  double best = 0, bestPower = -1;
  for (double f = 5; f < 4000; f += 5) {
    const double coeff = 2 * std::cos(2 * std::numbers::pi * f / sampleRate);
    double s1 = 0, s2 = 0;
    for (const int16_t x : pcm) {
      const double s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (power > bestPower) bestPower = power, best = f;
  }
  return best;
}

std::string wavBytes(const std::vector<int16_t>& pcm) {
  std::string out;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i)); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) out += static_cast<char>(v >> (8 * i)); };
  const auto dataBytes = static_cast<uint32_t>(pcm.size() * 2);
  out += "RIFF";
  u32(dataBytes + 36);
  out += "WAVEfmt ";
  u32(16);
  u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
  out += "data";
  u32(dataBytes);
  out.append(reinterpret_cast<const char*>(pcm.data()), dataBytes);
  return out;
}

std::vector<int16_t> sine(double frequency, double seconds, double amplitude, double sampleRate) {
  std::vector<int16_t> pcm(static_cast<size_t>(seconds * sampleRate));
  for (size_t n = 0; n < pcm.size(); ++n)
    pcm[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / sampleRate)));
  return pcm;
}

}  // namespace soundtest
