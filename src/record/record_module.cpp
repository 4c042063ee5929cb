// The exported module: one recorder per recording, one player for the
// module's lifetime, so a recording and a playback never share a device.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "log/log.h"
#include "record/amr_convert.h"
#include "record/kx_record_module.h"
#include "record/wave_recorder.h"

namespace kxrecord {
namespace {

std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The client's data root ("" when it cannot be told); the library keeps its
// own daily log in the root's logs folder, beside the client's.
std::string dataRoot() {
  if (const char* root = std::getenv("QUORVEL_DATA_ROOT"); root && *root) return withSlash(root);
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = withSlash(xdg);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = withSlash(home) + ".local/share/";
  } else {
    return "";
  }
  return base + "belmor/quorvel/";
}

std::string orEmpty(const char* path) { return path ? path : ""; }

class KXRecordModule_Impl final : public module::IKXRecordModule {
 public:
  KXRecordModule_Impl() : player_([this](const std::string& text) { report(text); }) {
    // Without a usable folder the library's lines are dropped; it works on.
    if (const std::string root = dataRoot(); !root.empty()) (void)qlog::openFileSink(root + "logs/", "KXRecord");
  }

  // At exit nobody is left to show a failure: it is only logged.
  ~KXRecordModule_Impl() {
    SetErrorCallback(nullptr);
    (void)StopRecord();
  }

  // UI thread: recording and playback; the conversions run on any thread.
  bool StartRecord(const char* wavPath) override {
    (void)StopRecord();
    recorder_ = std::make_unique<CWaveRecorder>([this](const std::string& text) { report(text); });
    recorder_->SetRecordPath(orEmpty(wavPath));
    return recorder_->StartRecording();
  }

  bool StopRecord() override {
    if (!recorder_) return false;
    const bool written = recorder_->StopRecording();
    recorder_.reset();
    return written;
  }

  void PlayWave(const char* wavPath) override {
    player_.StopPlaying();
    player_.SetPlayPath(orEmpty(wavPath));
    player_.Play();
  }

  void StopPlay() override { player_.StopPlaying(); }

  bool AmrToWav(const char* amrPath, const char* wavPath) override {
    return ConvertAmrToWav(orEmpty(amrPath), orEmpty(wavPath)).has_value();
  }

  bool WavToAmr(const char* wavPath, const char* amrPath) override {
    return ConvertWavToAmr(orEmpty(wavPath), orEmpty(amrPath)).has_value();
  }

  void SetErrorCallback(module::KXRecordErrorCallback callback) override {
    std::lock_guard lock(callbackMutex_);
    callback_ = std::move(callback);
  }

  bool HasErrorCallback() override {
    std::lock_guard lock(callbackMutex_);
    return static_cast<bool>(callback_);
  }

 private:
  // Any thread: the UI thread, the capture thread or the playback thread.
  void report(const std::string& text) {
    QLOG_ERROR("sound device: %_", text);
    module::KXRecordErrorCallback callback;
    {
      std::lock_guard lock(callbackMutex_);
      callback = callback_;
    }
    if (!callback) return;
    try {
      callback(text);
    } catch (...) {
      QLOG_ERROR("error callback threw");
    }
  }

  std::mutex callbackMutex_;
  module::KXRecordErrorCallback callback_;
  std::unique_ptr<CWaveRecorder> recorder_;  // null while nothing is recorded
  CWaveRecorder player_;                      // plays only
};

}  // namespace
}  // namespace kxrecord

namespace module {

extern "C" IKXRecordModule* getKXRecordModule() {
  static kxrecord::KXRecordModule_Impl module;
  return &module;
}

}  // namespace module
