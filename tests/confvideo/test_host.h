// A small conference host: takes the library's registrations, creates its
// objects, and records the events, report messages and media samples it gets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "confvideo/confvideo.h"
#include "confvideo/gst_stack.h"

namespace confvideo_test {

using namespace confvideo;
using LoadFn = std::int32_t (*)(IXExtensionHost*);

struct Event {
  std::string path;
  std::string element;  // the element as XML text, empty when none
  IUnknownX* extra;
  std::vector<std::uint8_t> bytes;  // of a byte stream handed as the extra
};

struct Report {
  WindowId window;
  std::string name;
  void* lParam;
};

struct MediaSampleCall {
  std::uint64_t mediaId;
  std::int64_t time;
  std::uint32_t format;
  int isVideo;
  std::int32_t length;
  std::vector<std::uint8_t> data;  // kept only when the host was asked to
};

class TestHost final : public IXExtensionHost, public IXHostApp, public IXObjectCreator, public IXMediaEventSink {
 public:
  ~TestHost();
  // Runs the library's entry against this host.
  std::int32_t load(LoadFn entry) { return entry(this); }

  HResult QueryInterface(const Guid& iid, void** out) override;
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }

  HResult RegisterClassFactory(const char16_t* name, const char16_t* version, IClassFactoryX* factory) override;
  HResult Reserved1() override { return 0; }
  HResult Reserved2() override { return 0; }
  HResult FireEvent(const char16_t* path, tinyxml2::XMLElement* element, IUnknownX* extra) override;
  void PostReport(WindowId window, const char* message, std::uintptr_t wParam, void* lParam) override;
  HResult CreateObject(const char16_t* name, IUnknownX** out) override;
  HResult OnMediaSample(std::uint32_t idLow, std::uint32_t idHigh, IUnknownX* sample, std::int64_t time,
                        std::uint32_t format, int isVideo) override;

  IUnknownX* asHostApp() { return static_cast<IXHostApp*>(this); }

  std::vector<std::pair<std::string, std::string>> registrations();
  // Names the host refuses to create, to test start failures.
  void refuse(const std::string& name) { refused_.push_back(name); }
  void withoutCreator() { noCreator_ = true; }
  // Keeps a copy of every media sample's bytes.
  void keepSampleData() { keepData_ = true; }

  std::vector<Event> events();
  // Whether an event with `path` (and, when given, this element) came.
  bool hasEvent(const std::string& path, const std::string& element = {});
  std::vector<Report> reports();
  std::vector<MediaSampleCall> samples();
  // Waits (generously) until `done` holds over what was recorded.
  bool waitFor(const std::function<bool()>& done);

  // Wakes waitFor: anything the waited condition reads calls it on change.
  void bump() {
    {
      std::lock_guard guard(lock_);
      ++version_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::uint64_t version_ = 0;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> registrations_;
  std::map<std::string, IClassFactoryX*> factories_;
  std::vector<std::string> refused_;
  bool noCreator_ = false;
  std::atomic<bool> keepData_{false};
  std::vector<Event> events_;
  std::vector<Report> reports_;
  std::vector<MediaSampleCall> samples_;
};

std::string narrow(const char16_t* text);

// What the media stack's libraries keep until the process ends: their
// one-time registries and library constructors, the PulseAudio context that
// the device monitor leaves behind when no sound server answers, and the
// shared-memory image headers the X image sink's pool does not free.
inline constexpr const char* kMediaStackLeaks =
    "leak:_dl_init\nleak:gst_init_check\nleak:gst_plugin_load\nleak:gst_plugin_feature_load\n"
    "leak:gst_registry\nleak:g_type_register\nleak:g_type_class_ref\nleak:g_type_add_interface\n"
    "leak:g_param_spec\nleak:g_quark\nleak:libfontconfig\nleak:libpango\nleak:libharfbuzz\n"
    "leak:libx264\nleak:libavcodec\nleak:g_thread_pool\nleak:g_private\n"
    "leak:pa_context_new_with_proplist\nleak:XShmCreateImage\n";

// Media hooks with the real video stack, which `stack` names once a media
// process has made it (tests and benchmarks wait on its frame counts).
inline MediaHooks realStackKeeping(GstVideoStack** stack) {
  MediaHooks hooks;
  hooks.makeStack = [stack] {
    auto made = std::make_unique<GstVideoStack>();
    *stack = made.get();
    return std::unique_ptr<VideoStack>(std::move(made));
  };
  return hooks;
}

// libconfvideo.so from the program folder, opened as a host opens it.
struct Library {
  Library();
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* handle = nullptr;
  LoadFn entry = nullptr;
};

}  // namespace confvideo_test
