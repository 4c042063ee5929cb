// Windows without pages need no OpenGL: with it off, the GL driver (and what
// it leaves allocated at exit) stays out of these tests, also under Xvfb.
#include <cstdlib>

namespace {
const bool kNoGl = [] {
  setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 0);
  setenv("QT_XCB_GL_INTEGRATION", "none", 0);
  return true;
}();
}  // namespace
