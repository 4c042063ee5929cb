#include "confvideo/capture.h"

#include "confvideo/media_util.h"
#include "confvideo/process.h"

namespace confvideo {

HResult CXDSDevCapture::NonDelegatingQueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return kFail;
  if (iid == kIidXSampleCapture) return give(static_cast<IXSampleCapture*>(this), out);
  if (iid == kIidObjectIdentity) return give(primary(), out);
  return CXApp::NonDelegatingQueryInterface(iid, out);
}

HResult CXDSDevCapture::noChannel() {
  softAssert(false, "FALSE");
  return 1;
}

// Local capture channels are not built yet: no channel is ever opened.
HResult CXDSDevCapture::OpenAndStart(const VideoDesc* desc) {
  softAssert(desc != nullptr, "pVideoDesc");
  return noChannel();
}

HResult CXDSDevCapture::SetProcess(IUnknownX* process) {
  softAssert(process != nullptr, "pZmProcess");
  std::lock_guard guard(lock_);
  process_ = dynamic_cast<CMultMediaProcess*>(process);
  return 0;
}

HResult CXDSDevCapture::SetEventSink(IXMediaEventSink* sink) {
  replaceCounted(lock_, sink_, sink);
  return 0;
}

HResult CXDSDevCapture::Uninitialize() {
  {
    std::lock_guard guard(lock_);
    process_ = nullptr;
  }
  SetEventSink(nullptr);
  return CXApp::Uninitialize();
}

CXDSDevCapture::~CXDSDevCapture() { SetEventSink(nullptr); }

}  // namespace confvideo
