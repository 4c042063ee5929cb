#include "confvideo/hooks.h"

#include "confvideo/gst_stack.h"

#include <mutex>

namespace confvideo {

namespace {
std::mutex gHooksLock;
MediaHooks& hooks() {
  // The real stack unless a test puts in its own.
  static MediaHooks instance{makeGstVideoStack, makeGstAudioTerminal, false};
  return instance;
}
}  // namespace

void setMediaHooks(MediaHooks next) {
  std::lock_guard guard(gHooksLock);
  hooks() = std::move(next);
}

MediaHooks mediaHooks() {
  std::lock_guard guard(gHooksLock);
  return hooks();
}

}  // namespace confvideo
