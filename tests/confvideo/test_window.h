// A 640x480 window on the test display whose drawing a test can wait for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace confvideo_test {

// 0xRRGGBB of the picture at (x, y).
using PixelAt = std::function<std::uint32_t(int x, int y)>;

class TestWindow {
 public:
  TestWindow();
  ~TestWindow();
  // False without an X server that reports damage.
  bool ok() const;
  std::uint64_t id() const;
  // Waits (generously) for drawing until `shows` holds for the window's
  // picture. QUORVEL_CONFVIDEO_SHOT names a PPM file that then gets it, for a
  // person to look at.
  bool waitFor(const std::function<bool(const PixelAt&)>& shows);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace confvideo_test
