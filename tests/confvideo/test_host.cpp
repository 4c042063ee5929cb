/*
 * Plays the host application for the tests: it takes the class factories a loaded library
 * registers, creates objects from them by name, and records the events, reports and media samples
 * sent back. Classes must be registered before CreateObject can find them. Callbacks may arrive on
 * other threads, so each one appends its record under lock_ and then calls bump(), which wakes
 * waitFor to test its condition again. The getters return copies, so a test can walk them while
 * more records arrive.
 */
#include "confvideo/test_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <tinyxml2.h>

#include "support/test_env.h"

namespace confvideo_test {

// Cuts each UTF-16 unit to one char, so only ASCII text survives: U+0141 would become 'A' (0x41).
// Null gives an empty string.
std::string narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

Library::Library() {
  const std::string path = testsupport::programDir() + "libconfvideo.so";
  // RTLD_NOW makes an unresolved symbol fail here and not at the first call that needs it. After a
  // failure the tests find `entry` null.
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) entry = reinterpret_cast<LoadFn>(dlsym(handle, "LoadConferenceExtension"));
}

Library::~Library() {
  if (handle != nullptr) dlclose(handle);
}

// Drops the references taken in RegisterClassFactory. The factories' code lives in the library, so
// a Library must outlive the host; declaring it first in a fixture does that.
TestHost::~TestHost() {
  for (auto& [name, factory] : factories_) factory->Release();
}

HResult TestHost::QueryInterface(const Guid& iid, void** out) {
  if (iid == kIidXObjectCreator) {
    if (noCreator_) {
      *out = nullptr;
      return kNoInterface;
    }
    *out = static_cast<IXObjectCreator*>(this);
    return kOk;
  }
  if (iid == kIidUnknown) {
    *out = static_cast<IXHostApp*>(this);
    return kOk;
  }
  *out = nullptr;
  return kNoInterface;
}

HResult TestHost::RegisterClassFactory(const char16_t* name, const char16_t* version, IClassFactoryX* factory) {
  std::lock_guard guard(lock_);
  registrations_.emplace_back(narrow(name), narrow(version));
  factory->AddRef();
  factories_[narrow(name)] = factory;
  return 0;
}

HResult TestHost::CreateObject(const char16_t* name, IUnknownX** out) {
  const std::string key = narrow(name);
  IClassFactoryX* factory = nullptr;
  {
    std::lock_guard guard(lock_);
    if (std::find(refused_.begin(), refused_.end(), key) == refused_.end() && factories_.count(key))
      factory = factories_[key];
  }
  if (factory == nullptr) return kFail;
  // Called with lock_ released, so that a constructor may call back into the host.
  return factory->CreateInstance(nullptr, kIidUnknown, reinterpret_cast<void**>(out));
}

HResult TestHost::FireEvent(const char16_t* path, tinyxml2::XMLElement* element, IUnknownX* extra) {
  std::string xml;
  if (element != nullptr) {
    // Compact output has no line breaks or indentation, so tests can compare whole elements as
    // text.
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    xml = printer.CStr();
  }
  std::vector<std::uint8_t> bytes;
  void* stream = nullptr;
  if (extra != nullptr && extra->QueryInterface(kIidXByteStream, &stream) == kOk) {
    auto* s = static_cast<IXByteStream*>(stream);
    bytes.assign(s->Data(), s->Data() + s->Size());
    s->Release();
  }
  {
    std::lock_guard guard(lock_);
    events_.push_back({narrow(path), xml, extra, std::move(bytes)});
  }
  bump();
  return 0;
}

void TestHost::PostReport(WindowId window, const char* message, std::uintptr_t, void* lParam) {
  // The receiving window releases the reference taken for it, as a real host does.
  const std::string name = message;
  // Only these three reports carry a counted object in lParam; for other names it must not be cast
  // and released.
  const bool counted = name == kReportAudioVolume || name == kReportMicVolume || name == kReportVideoInfor;
  if (counted) static_cast<IXReportPick*>(lParam)->Release();
  {
    std::lock_guard guard(lock_);
    reports_.push_back({window, name, lParam});
  }
  bump();
}

HResult TestHost::OnMediaSample(std::uint32_t idLow, std::uint32_t idHigh, IUnknownX* sample, std::int64_t time,
                                std::uint32_t format, int isVideo) {
  // Stays -1 when there is no readable sample, which keeps that apart from an empty one.
  std::int32_t length = -1;
  std::vector<std::uint8_t> data;
  void* media = nullptr;
  if (sample != nullptr && sample->QueryInterface(kIidXMediaSample, &media) == kOk) {
    auto* m = static_cast<IXMediaSample*>(media);
    length = m->GetActualDataLength();
    if (keepData_ && m->GetPointer() != nullptr && length > 0) data.assign(m->GetPointer(), m->GetPointer() + length);
    m->Release();
  }
  {
    std::lock_guard guard(lock_);
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
    // give 0x100000002.
    samples_.push_back({(std::uint64_t{idHigh} << 32) | idLow, time, format, isVideo, length, std::move(data)});
  }
  bump();
  return 0;
}

std::vector<std::pair<std::string, std::string>> TestHost::registrations() {
  std::lock_guard guard(lock_);
  return registrations_;
}

std::vector<Event> TestHost::events() {
  std::lock_guard guard(lock_);
  return events_;
}

bool TestHost::hasEvent(const std::string& path, const std::string& element) {
  std::lock_guard guard(lock_);
  return std::any_of(events_.begin(), events_.end(), [&](const Event& e) {
    return e.path == path && (element.empty() || e.element == element);
  });
}

std::vector<Report> TestHost::reports() {
  std::lock_guard guard(lock_);
  return reports_;
}

std::vector<MediaSampleCall> TestHost::samples() {
  std::lock_guard guard(lock_);
  return samples_;
}

bool TestHost::waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard guard(lock_);
      // The version is read before done() runs, so a record arriving in between makes the wait
      // return at once and is not missed. done() runs without the lock because the getters it
      // calls take lock_ themselves. On timeout it is asked one last time.
      seen = version_;
    }
    if (done()) return true;
    std::unique_lock guard(lock_);
    if (!changed_.wait_until(guard, deadline, [&] { return version_ != seen; })) {
      guard.unlock();
      return done();
    }
  }
}

}  // namespace confvideo_test
