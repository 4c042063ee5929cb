// libconfvideo.so as a host loads it: through dlopen and its one export.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "confvideo/test_host.h"
#include "support/test_env.h"

namespace confvideo_test {
namespace {

// Loads the built shared library from the test program's own directory and uses it only through
// its exported entry. The entry registers object names with the test host, and the host then
// creates objects by name, which the tests query and release. The library is closed when Library
// goes out of scope, so it is declared before the host in each test and outlives it.
struct Library {
  Library() {
    const std::string path = testsupport::programDir() + "/libconfvideo.so";
    // RTLD_NOW resolves every function at once, so a missing one fails here and not in the middle
    // of a test.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) entry = reinterpret_cast<LoadFn>(dlsym(handle, "LoadConferenceExtension"));
  }
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  void* handle = nullptr;
  LoadFn entry = nullptr;
};

TEST(ConfVideoLibrary, RegistersTheThreeObjectsInOrderAndAnswers42) {
  Library library;
  ASSERT_NE(library.entry, nullptr) << dlerror();
  // Nothing but the entry is visible to the host.
  EXPECT_EQ(dlsym(library.handle, "_ZN9confvideo11mediaIdTextEm"), nullptr);
  {
    TestHost host;
    EXPECT_EQ(host.load(library.entry), 42);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"video.videoprocess", "1"}, {"video.capture", "1"}, {"video.render", "1"}};
    EXPECT_EQ(host.registrations(), expected);

    struct Case {
      const char* name;
      Guid answered;
    };
    for (const Case& c : {Case{"video.videoprocess", kIidZmMediaInterface2},
                          Case{"video.videoprocess", kIidZmMediaInterface},
                          Case{"video.capture", kIidXSampleCapture},
                          Case{"video.render", kIidXSampleRender}}) {
      SCOPED_TRACE(c.name);
      IUnknownX* object = nullptr;
      // The iterator pair widens each char to a char16_t, which is enough because the names are
      // plain ASCII.
      ASSERT_EQ(host.CreateObject(std::u16string(c.name, c.name + std::strlen(c.name)).c_str(), &object), kOk);
      void* itf = nullptr;
      EXPECT_EQ(object->QueryInterface(c.answered, &itf), kOk);
      EXPECT_NE(itf, nullptr);
      void* app = nullptr;
      EXPECT_EQ(object->QueryInterface(kIidXApplication, &app), kOk);
      // All interfaces of one object share one count: 1 + two handed out.
      EXPECT_EQ(object->AddRef(), 4u);
      // Starts as non-null to prove that a refused query clears the output.
      void* none = reinterpret_cast<void*>(1);
      EXPECT_EQ(object->QueryInterface(kIidXReportPick, &none), kNoInterface);
      EXPECT_EQ(none, nullptr);
      static_cast<IUnknownX*>(itf)->Release();
      static_cast<IUnknownX*>(app)->Release();
      // The count was 4; the two interface releases bring it to 2, so this one returns 1.
      EXPECT_EQ(object->Release(), 1u);
      EXPECT_EQ(object->Release(), 0u);
    }
  }
}

TEST(ConfVideoLibrary, MediaProcessWithoutAStackReportsAFailedStart) {
  Library library;
  ASSERT_NE(library.entry, nullptr);
  TestHost host;
  host.load(library.entry);
  IUnknownX* object = nullptr;
  ASSERT_EQ(host.CreateObject(u"video.videoprocess", &object), kOk);
  void* app = nullptr;
  ASSERT_EQ(object->QueryInterface(kIidXApplication, &app), kOk);
  EXPECT_EQ(static_cast<IXApplication*>(app)->Initialize(host.asHostApp()), 1);
  // Shutting down after a failed start must still succeed.
  EXPECT_EQ(static_cast<IXApplication*>(app)->Uninitialize(), 0);
  static_cast<IUnknownX*>(app)->Release();
  EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
}  // namespace confvideo_test
