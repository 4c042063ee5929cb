// The library's one export: hands the host the factories of its three objects.
#include "confvideo/capture.h"
#include "confvideo/process.h"
#include "confvideo/render.h"

namespace {

template <typename T>
void registerFactory(confvideo::IXExtensionHost* host, const char16_t* name) {
  // Handed over with no reference of ours: the host takes the first one.
  auto* factory = new confvideo::CBaseClassFactory<T>();
  host->RegisterClassFactory(name, u"1", factory);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t LoadConferenceExtension(
    confvideo::IXExtensionHost* host) {
  if (host == nullptr) return 42;
  registerFactory<confvideo::CMultMediaProcess>(host, u"video.videoprocess");
  registerFactory<confvideo::CXDSDevCapture>(host, u"video.capture");
  registerFactory<confvideo::CXDSRender>(host, u"video.render");
  return 42;
}
