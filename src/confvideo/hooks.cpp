#include "confvideo/hooks.h"

#include <mutex>

namespace confvideo {

namespace {
std::mutex gHooksLock;
MediaHooks& hooks() {
  static MediaHooks instance;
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
