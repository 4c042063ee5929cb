// The reference-counted object base, the application base and the class
// factory that every registered object of the library is built on.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "confvideo/confvideo.h"

namespace confvideo {

// Asks `unknown` for `iid`; the result carries its own reference.
template <typename T>
T* queryAs(IUnknownX* unknown, const Guid& iid) {
  void* out = nullptr;
  if (unknown == nullptr || unknown->QueryInterface(iid, &out) != kOk) return nullptr;
  return static_cast<T*>(out);
}

// Puts `next` (with a reference of its own) in `slot` under `lock` and drops
// the reference of what was there, outside the lock.
template <typename T, typename Lock>
void replaceCounted(Lock& lock, T*& slot, T* next) {
  if (next != nullptr) next->AddRef();
  T* old = nullptr;
  {
    std::lock_guard guard(lock);
    old = slot;
    slot = next;
  }
  if (old != nullptr) old->Release();
}

class CXObject {
 public:
  CXObject() = default;
  CXObject(const CXObject&) = delete;
  CXObject& operator=(const CXObject&) = delete;

  virtual HResult NonDelegatingQueryInterface(const Guid& iid, void** out);
  std::uint32_t NonDelegatingAddRef();
  std::uint32_t NonDelegatingRelease();
  virtual ~CXObject() = default;
  IUnknownX* primaryPointer() { return primary(); }

 protected:
  // The pointer handed out for kIidUnknown: the object's first interface.
  virtual IUnknownX* primary() = 0;
  // Hands out `itf` with one more reference.
  HResult give(IUnknownX* itf, void** out) {
    NonDelegatingAddRef();
    *out = itf;
    return kOk;
  }

 private:
  std::atomic<std::int32_t> refs_{0};
};

// The three IUnknown slots of every interface a CXObject implements forward
// to the object, so all of its interfaces share one count.
#define CONFVIDEO_FORWARD_UNKNOWN                                                            \
  HResult QueryInterface(const confvideo::Guid& iid, void** out) override {                  \
    return NonDelegatingQueryInterface(iid, out);                                            \
  }                                                                                          \
  std::uint32_t AddRef() override { return NonDelegatingAddRef(); }                          \
  std::uint32_t Release() override { return NonDelegatingRelease(); }

class CXApp : public CXObject, public IXApplication {
 public:
  CONFVIDEO_FORWARD_UNKNOWN
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override;
  HResult Reserved1(std::intptr_t, std::intptr_t) override { return 0; }
  HResult Reserved2(std::intptr_t, std::intptr_t) override { return 0; }
  HResult Initialize(IUnknownX* app) override;
  HResult Uninitialize() override;
  ~CXApp() override;

 protected:
  IUnknownX* primary() override { return static_cast<IXApplication*>(this); }
  // Replaces the held host application (taking a reference on the new one).
  void setHostApp(IUnknownX* app);
  IUnknownX* hostApp() const { return hostApp_; }
  // The host application with a reference of the caller's, or null.
  IUnknownX* hostAppRef();

  std::recursive_mutex lock_;

 private:
  IUnknownX* hostApp_ = nullptr;
};

template <typename T>
class CBaseClassFactory final : public CXObject, public IClassFactoryX {
 public:
  CONFVIDEO_FORWARD_UNKNOWN
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return kFail;
    if (iid == kIidClassFactory) return give(static_cast<IClassFactoryX*>(this), out);
    return CXObject::NonDelegatingQueryInterface(iid, out);
  }
  // The outer object and the identifier are ignored: the caller always gets
  // the primary pointer and asks it for what it wants.
  HResult CreateInstance(IUnknownX*, const Guid&, void** out) override {
    if (out == nullptr) return kFail;
    T* object = new (std::nothrow) T();
    if (object == nullptr) {
      *out = nullptr;
      return kOutOfMemory;
    }
    object->NonDelegatingAddRef();
    *out = object->primaryPointer();
    return kOk;
  }
  HResult LockServer(int) override { return 0; }

 protected:
  IUnknownX* primary() override { return static_cast<IClassFactoryX*>(this); }
};

}  // namespace confvideo

namespace confvideo {

class PictureStream final : public CXObject, public IXByteStream {
 public:
  explicit PictureStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  CONFVIDEO_FORWARD_UNKNOWN
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return kFail;
    if (iid == kIidXByteStream) return give(static_cast<IXByteStream*>(this), out);
    return CXObject::NonDelegatingQueryInterface(iid, out);
  }
  const std::uint8_t* Data() override { return bytes_.data(); }
  std::uint64_t Size() override { return bytes_.size(); }

 protected:
  IUnknownX* primary() override { return static_cast<IXByteStream*>(this); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace confvideo
