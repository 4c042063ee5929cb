#include "record/wave_out.h"

#include <algorithm>

namespace kxrecord {

CWaveOut::CWaveOut(ErrorReport report) : report_(std::move(report)) {}

CWaveOut::~CWaveOut() { Stop(); }

bool CWaveOut::Play(const CWave& wave, std::string& error) {
  Stop();
  if (!stream_.open(PulseStream::Direction::Playback, wave.format, kChunkBytes * kQueuedChunks, error)) return false;
  wave_ = wave;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void CWaveOut::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  stream_.close();  // drops what the server still holds
}

void CWaveOut::run() {
  // A write blocks while three chunks are queued, so a stop takes effect within one chunk.
  std::string error;
  const size_t chunk = kChunkBytes / wave_.format.blockAlign * wave_.format.blockAlign;  // whole samples
  for (size_t pos = 0; pos < wave_.samples.size() && !stop_; pos += chunk) {
    const size_t n = std::min(chunk, wave_.samples.size() - pos);
    if (!stream_.write(wave_.samples.data() + pos, n, error)) {
      report_(error);
      return;
    }
  }
  // At the end the device stays open and plays out what is queued until Stop.
}

}  // namespace kxrecord
