// A media process over the recording fake stack, created and driven
// through the test host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "confvideo/fake_stack.h"
#include "confvideo/hooks.h"
#include "confvideo/process.h"
#include "confvideo/test_host.h"

namespace confvideo_test {

// Builds a media process on the fakes and drives it as a host would, by loading the entry and
// creating the object by name. start() installs the hooks first, because the process takes its
// stack and terminal from them. TearDown() shuts the process down, drops it and clears the hooks
// for the next test.
struct Options {
  int stackInit = 0;
  bool withStack = true;
};

class MediaProcess : public ::testing::Test {
 public:
  void start(Options options = {}, int expected = 0) {
    // Each logged call wakes the host, so that a waitFor() checks its condition again.
    log.onChange = [this] { host.bump(); };
    MediaHooks hooks;
    if (options.withStack) {
      hooks.makeStack = [this, options] {
        auto made = std::make_unique<FakeStack>(&log, options.stackInit);
        // The process owns the stack; this pointer only borrows it and is dead once the process
        // lets the stack go.
        stack = made.get();
        return made;
      };
    }
    hooks.makeTerminal = [this](AudioNetAgent* a, std::int32_t, std::int32_t) {
      agent = a;
      return std::make_unique<FakeTerminal>(&log);
    };
    hooks.manualTimer = true;
    setMediaHooks(hooks);
    ASSERT_EQ(host.load(&LoadConferenceExtension), 42);
    IUnknownX* object = nullptr;
    ASSERT_EQ(host.CreateObject(u"video.videoprocess", &object), kOk);
    process = dynamic_cast<CMultMediaProcess*>(object);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->Initialize(host.asHostApp()), expected);
  }
  void TearDown() override {
    if (process != nullptr) {
      EXPECT_EQ(process->Uninitialize(), 0);
      // The worker must have ended before the last reference goes.
      EXPECT_FALSE(process->workerRunning());
      process->Release();
    }
    setMediaHooks({});
  }
  // Returns once the worker has handled everything posted before.
  void settle() {
    process->SetVideoReportWindow(1);
    // Counted before the tick, so only a new report ends the wait. The timer is manual, so
    // tickNow() is what sets off that report.
    const std::size_t before = reportsNamed(kReportVideoInfor);
    process->tickNow();
    ASSERT_TRUE(host.waitFor([&] { return reportsNamed(kReportVideoInfor) > before; }));
  }
  std::size_t count(const std::string& call) {
    const auto calls = log.calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }
  std::size_t reportsNamed(const std::string& name) {
    const auto reports = host.reports();
    return static_cast<std::size_t>(
        std::count_if(reports.begin(), reports.end(), [&](const Report& r) { return r.name == name; }));
  }
  bool hasEvent(const std::string& path, const std::string& element = {}) { return host.hasEvent(path, element); }

  CallLog log;
  TestHost host;
  CMultMediaProcess* process = nullptr;
  AudioNetAgent* agent = nullptr;
  FakeStack* stack = nullptr;
};

}  // namespace confvideo_test
