/*
 * Implements the shared reference count and the interface lookup. A class answers its own ids
 * first and passes the rest down to CXObject, which knows only kIidUnknown. Initialize,
 * Uninitialize and the destructor change the held host application through setHostApp.
 */
#include "confvideo/object.h"

#include <algorithm>

#include "confvideo/media_util.h"

namespace confvideo {

HResult CXObject::NonDelegatingQueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return kFail;
  if (iid == kIidUnknown) return give(primary(), out);
  *out = nullptr;
  return kNoInterface;
}

std::uint32_t CXObject::NonDelegatingAddRef() {
  const std::int32_t ref = ++refs_;
  softAssert(ref > 0, "lRef > 0");
  return static_cast<std::uint32_t>(std::max(ref, 1));
}

std::uint32_t CXObject::NonDelegatingRelease() {
  const std::int32_t ref = --refs_;
  softAssert(ref >= 0, "lRef >= 0");
  if (ref != 0) return static_cast<std::uint32_t>(std::max(ref, 1));
  // A reference taken and dropped by the destructor must not delete twice.
  refs_ = 1;
  delete this;
  return 0;
}

HResult CXApp::NonDelegatingQueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return kFail;
  if (iid == kIidXApplication) return give(static_cast<IXApplication*>(this), out);
  return CXObject::NonDelegatingQueryInterface(iid, out);
}

void CXApp::setHostApp(IUnknownX* app) { replaceCounted(lock_, hostApp_, app); }

IUnknownX* CXApp::hostAppRef() {
  // AddRef runs under the same lock as setHostApp's swap, so the pointer cannot be released
  // between the read and the new reference.
  std::lock_guard guard(lock_);
  if (hostApp_ != nullptr) hostApp_->AddRef();
  return hostApp_;
}

HResult CXApp::Initialize(IUnknownX* app) {
  setHostApp(app);
  return 0;
}

HResult CXApp::Uninitialize() {
  setHostApp(nullptr);
  return 0;
}

CXApp::~CXApp() { setHostApp(nullptr); }

}  // namespace confvideo
