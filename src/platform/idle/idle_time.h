#pragma once
// How long the user has not touched keyboard or mouse, from the X server's
// screen-saver extension (X11 and XWayland sessions).
//
// Thread: the UI thread.
#include <cstdint>
#include <optional>

namespace platform {

// Milliseconds since the last input; none without an X display or the extension.
[[nodiscard]] std::optional<uint64_t> idleMilliseconds();

}  // namespace platform
