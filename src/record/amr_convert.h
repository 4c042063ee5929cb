#pragma once
// Whole-file conversion between recorded WAV files (8 kHz, 16-bit, mono) and
// AMR-NB files ("#!AMR\n" and 12.2 kbit/s frames). One frame is 160 samples,
// 20 ms, on both sides.
#include <optional>
#include <string>

namespace kxrecord {

// Frames written, or nullopt when a file could not be opened, written or
// completed; a failure leaves no output file. A WAV file without a "data"
// chunk gives the bare magic and 0 frames. The WAV format fields are not
// consulted: the samples are taken as the recorder writes them.
[[nodiscard]] std::optional<int> ConvertWavToAmr(const std::string& wavPath, const std::string& amrPath);

// Frames written, or nullopt when the input could not be opened or lacks the
// magic (then no WAV file is made), or the output could not be written or
// completed. The first frame's header byte and size hold for the whole file:
// bytes of frames of another type are skipped.
[[nodiscard]] std::optional<int> ConvertAmrToWav(const std::string& amrPath, const std::string& wavPath);

}  // namespace kxrecord
