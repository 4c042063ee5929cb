#pragma once
// What the voice-library tests share: a private sound server with a null sink,
// running programs, and looking at recorded sound.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace soundtest {

// A program started in the background; waited for on destruction.
class Background {
 public:
  explicit Background(const std::vector<std::string>& args);
  ~Background();
  int wait();  // exit code

 private:
  int pid_ = -1;
};

// A PulseAudio server of this test alone: its own runtime folder, a null sink
// "vnull" whose monitor is the default source, and PULSE_SERVER pointing at
// it (for this process and the programs it starts). Stopped on destruction.
class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  [[nodiscard]] bool started() const { return ready_; }
  [[nodiscard]] const std::string& log() const { return log_; }

 private:
  std::string dir_;
  std::string log_;
  int pid_ = 0;
  std::unique_ptr<Background> keepAlive_;
  bool ready_ = false;
};

// Points PULSE_SERVER at a socket nobody listens on.
void useUnreachableServer();

struct RunResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// Runs a program (looked up on PATH) with `args`; waits for it.
RunResult run(const std::vector<std::string>& args);

// 16-bit little-endian mono samples.
std::vector<int16_t> pcmOf(const std::string& bytes);
double rms(const std::vector<int16_t>& pcm);
// The frequency (in steps of 5 Hz up to 4000 Hz) with the most energy.
double dominantFrequency(const std::vector<int16_t>& pcm, double sampleRate);

// A canonical WAV file's bytes: 8 kHz mono 16-bit unless told otherwise.
std::string wavBytes(const std::vector<int16_t>& pcm);
std::vector<int16_t> sine(double frequency, double seconds, double amplitude = 12000, double sampleRate = 8000);

}  // namespace soundtest
