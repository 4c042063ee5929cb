#pragma once
// The voice-recording library's one public face: record the microphone into a
// WAV file, play a WAV file, and convert between WAV and AMR-NB files.
//
// Paths are NUL-terminated UTF-8. Recording and playback are called from the
// client's UI thread, one at a time. The conversions keep no state: they run
// on the thread that needs them (a transfer's pool worker) and block it until
// the output file is written.
#include <functional>
#include <string>

#define KXRECORD_EXPORT __attribute__((visibility("default")))

namespace module {

// Receives a failure text meant for the user: "not found wav device!" when no
// sound device can take the format, otherwise the sound server's own text. It
// runs on the thread of the failing call, or on the library's capture or
// playback thread when the failure comes while recording or playing, so the
// client hands the text to its UI thread before showing it. Without a
// callback the text goes to the library's log.
using KXRecordErrorCallback = std::function<void(const std::string& text)>;

class KXRECORD_EXPORT IKXRecordModule {
 public:
  // Ends a recording that is still running (writing its file), then starts
  // recording into wavPath. False when the input device could not be started.
  virtual bool StartRecord(const char* wavPath) = 0;
  // Stops the recording and writes its WAV file. False when nothing was
  // recorded (no recording, or its start failed) or the file could not be written.
  virtual bool StopRecord() = 0;
  // Stops the current playback and starts playing wavPath; returns once the
  // sound is under way. An empty path or a file that is not a WAV file of the
  // accepted form plays nothing, silently.
  virtual void PlayWave(const char* wavPath) = 0;
  virtual void StopPlay() = 0;
  // True when the output file is complete; a failed conversion leaves no output.
  virtual bool AmrToWav(const char* amrPath, const char* wavPath) = 0;
  virtual bool WavToAmr(const char* wavPath, const char* amrPath) = 0;
  // Replaces the error callback; an empty one sends failures to the log again.
  virtual void SetErrorCallback(KXRecordErrorCallback callback) = 0;
  // Whether failures reach a callback (rather than the log alone).
  [[nodiscard]] virtual bool HasErrorCallback() = 0;

 protected:
  // The library owns the one instance: callers never destroy it.
  ~IKXRecordModule() = default;
};

// The process-wide module, made on the first call and destroyed at exit (a
// recording still running then is written to its file). Never null.
extern "C" KXRECORD_EXPORT IKXRecordModule* getKXRecordModule();

}  // namespace module
