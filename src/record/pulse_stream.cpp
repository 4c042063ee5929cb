/*
 * Turns a WaveFormat into a PulseAudio sample spec and runs one blocking stream on it. A
 * successful open has to come before read or write, which pass the stream handle on without
 * checking it. Failures come back as text: open folds the codes that amount to having no usable
 * device into one fixed text, while read and write give PulseAudio's own wording.
 */
#include "record/pulse_stream.h"

#include <pulse/error.h>

namespace kxrecord {
namespace {

// The sample format the server calls `format`, or PA_SAMPLE_INVALID.
pa_sample_format_t sampleFormat(const WaveFormat& format) {
  // The block align must equal channels times whole bytes per sample: 16-bit stereo needs 2 * (16
  // / 8) = 4. Mono 12-bit with align 1 gets through here, as 12 / 8 is 1, and is turned down by
  // the switch.
  if (format.formatTag != 1 || format.channels == 0 ||
      format.blockAlign != format.channels * (format.bitsPerSample / 8))
    return PA_SAMPLE_INVALID;
  switch (format.bitsPerSample) {
    case 8: return PA_SAMPLE_U8;
    case 16: return PA_SAMPLE_S16LE;
    case 24: return PA_SAMPLE_S24LE;
    case 32: return PA_SAMPLE_S32LE;
    default: return PA_SAMPLE_INVALID;
  }
}

// No server, no device or no such format all mean the same to the user.
std::string errorText(int error) {
  switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_NOENTITY:
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_INVALID:
    case PA_ERR_TIMEOUT:
    case PA_ERR_ACCESS:
    case PA_ERR_CONNECTIONTERMINATED: return kNoDeviceText;
    default: return pa_strerror(error);
  }
}

}  // namespace

bool PulseStream::open(Direction direction, const WaveFormat& format, size_t fragmentBytes, std::string& error) {
  close();
  pa_sample_spec spec{};
  spec.format = sampleFormat(format);
  spec.rate = format.samplesPerSec;
  spec.channels = static_cast<uint8_t>(format.channels);
  // The channel count is tested in its 16-bit form because the cast above can wrap: 257 channels
  // would reach the spec as 1.
  if (spec.format == PA_SAMPLE_INVALID || format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    error = kNoDeviceText;
    return false;
  }
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  // PulseAudio reads fragsize for recording and tlength for playback, so both can hold the same
  // value whatever the direction.
  attr.fragsize = static_cast<uint32_t>(fragmentBytes);
  attr.tlength = static_cast<uint32_t>(fragmentBytes);
  attr.prebuf = 0;  // play as soon as anything is queued: a short sound needs no drain to start
  attr.minreq = static_cast<uint32_t>(-1);
  const bool capture = direction == Direction::Capture;
  int code = 0;
  stream_.reset(pa_simple_new(nullptr, "quorvel", capture ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK, nullptr,
                              capture ? "voice message recording" : "voice message", &spec, nullptr, &attr, &code));
  if (!stream_) error = errorText(code);
  return stream_ != nullptr;
}

bool PulseStream::read(void* data, size_t bytes, std::string& error) {
  int code = 0;
  if (pa_simple_read(stream_.get(), data, bytes, &code) == 0) return true;
  error = pa_strerror(code);
  return false;
}

bool PulseStream::write(const void* data, size_t bytes, std::string& error) {
  int code = 0;
  if (pa_simple_write(stream_.get(), data, bytes, &code) == 0) return true;
  error = pa_strerror(code);
  return false;
}

}  // namespace kxrecord
