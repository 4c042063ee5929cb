#include "record/wave_recorder.h"

#include <cstdio>

#include "log/log.h"
#include "record/file.h"

namespace kxrecord {
namespace {

bool saveWave(const CWave& wave, const std::string& path) {
  File file = openFile(path, "wb");
  if (!file) return false;
  const bool written = wave.Save(file.get());
  if (closeFile(std::move(file)) && written) return true;
  removeOutput(path);
  return false;
}

bool loadWave(CWave& wave, const std::string& path) {
  File file = openFile(path, "rb");
  return file && wave.Load(file.get());
}

}  // namespace

CWaveRecorder::CWaveRecorder(ErrorReport report, size_t maxRecordingBytes)
    : report_(std::move(report)), in_(report_, maxRecordingBytes), out_(report_) {}

bool CWaveRecorder::StartRecording() {
  out_.Stop();
  std::string error;
  if (in_.Record(kRecordingFormat, error)) return true;
  report_(error);
  return false;
}

bool CWaveRecorder::StopRecording() {
  if (!in_.isOpen()) return false;
  in_.Stop();
  CWave wave;
  wave.format = kRecordingFormat;
  wave.samples = in_.MakeWave();
  if (!saveWave(wave, recordPath_)) {
    QLOG_ERROR("recording discarded: cannot write %_", recordPath_);
    return false;
  }
  QLOG_INFO("recorded %_ samples into %_", wave.sampleCount(), recordPath_);
  return true;
}

void CWaveRecorder::Play() {
  if (playPath_.empty()) return;
  out_.Stop();
  CWave wave;
  if (!loadWave(wave, playPath_)) {
    QLOG_INFO("nothing to play in %_", playPath_);
    return;
  }
  std::string error;
  if (!out_.Play(wave, error)) report_(error);
}

void CWaveRecorder::StopPlaying() { out_.Stop(); }

}  // namespace kxrecord
