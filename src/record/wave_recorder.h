#pragma once
// Records the default input device into a WAV file and plays WAV files on the
// default output device. All calls come from one caller thread; the capture
// and playback threads live inside CWaveIn and CWaveOut.
#include <cstddef>
#include <string>

#include "record/pulse_stream.h"
#include "record/wave.h"
#include "record/wave_in.h"
#include "record/wave_out.h"

namespace kxrecord {

// One hour of the recording format.
inline constexpr size_t kMaxRecordingBytes = size_t{3600} * kRecordingFormat.avgBytesPerSec;

class CWaveRecorder {
 public:
  // `report` gets every failure text meant for the user (the recorder logs
  // none of them itself), on the caller's
  // thread or on the capture or playback thread.
  explicit CWaveRecorder(ErrorReport report, size_t maxRecordingBytes = kMaxRecordingBytes);

  void SetRecordPath(std::string path) { recordPath_ = std::move(path); }
  void SetPlayPath(std::string path) { playPath_ = std::move(path); }

  // Stops this recorder's own playback and starts capturing; false (after
  // reporting why) when the input device could not be started.
  [[nodiscard]] bool StartRecording();
  // Ends the capture and writes the WAV file at the record path. False, and
  // no file, when no capture was running or the file could not be written.
  [[nodiscard]] bool StopRecording();
  // Plays the file at the play path; an empty path, an unreadable file or
  // one not in the accepted form plays nothing, silently.
  void Play();
  void StopPlaying();
  // Any thread: see CWaveIn::waitCaptured.
  [[nodiscard]] bool waitRecorded(size_t bytes, std::chrono::milliseconds timeout) {
    return in_.waitCaptured(bytes, timeout);
  }

 private:
  const ErrorReport report_;
  CWaveIn in_;
  CWaveOut out_;
  std::string recordPath_;
  std::string playPath_;
};

}  // namespace kxrecord
