// Pipelines leave no element behind, when they are stopped and when they
// cannot be built because an element is missing: GStreamer's own leak tracer
// lists what is alive.
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "confvideo/gst_stack.h"
#include "confvideo/test_host.h"

extern "C" const char* __lsan_default_suppressions() { return confvideo_test::kMediaStackLeaks; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace confvideo_test {
namespace {

// The tracer is chosen when GStreamer starts, which is later than this.
const bool kTraced = setenv("GST_TRACERS", "leaks", 1) == 0;

GstTracer* leakTracer() {
  GstTracer* found = nullptr;
  GList* tracers = gst_tracing_get_active_tracers();
  for (GList* t = tracers; t != nullptr; t = t->next)
    if (found == nullptr && std::string(G_OBJECT_TYPE_NAME(t->data)) == "GstLeaksTracer") found = GST_TRACER(t->data);
  g_list_free_full(tracers, gst_object_unref);
  return found;  // the tracing framework keeps it for the process
}

// The elements made while it watches and not yet gone again, by type name.
class ElementWatch {
 public:
  explicit ElementWatch(GstTracer* tracer) : tracer_(tracer) {
    g_signal_emit_by_name(tracer_, "activity-start-tracking");
  }
  ~ElementWatch() { g_signal_emit_by_name(tracer_, "activity-stop-tracking"); }

  std::vector<std::string> alive() {
    GstStructure* checkpoint = nullptr;
    g_signal_emit_by_name(tracer_, "activity-get-checkpoint", &checkpoint);
    eachElement(checkpoint, "objects-created-list", [&](const char* type, const char* at) {
      alive_[at] = type;
      ++made_;
    });
    eachElement(checkpoint, "objects-removed-list", [&](const char*, const char* at) { alive_.erase(at); });
    gst_structure_free(checkpoint);
    std::vector<std::string> types;
    for (const auto& [at, type] : alive_) types.push_back(type);
    return types;
  }
  // Streaming threads may hold the last references a moment after a stop
  // returned: waits (up to ten seconds) until every element made is gone.
  std::vector<std::string> aliveOnceSettled() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> types = alive();
    while (!types.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      types = alive();
    }
    return types;
  }
  // How many elements were made while it watched.
  [[nodiscard]] int made() const { return made_; }

 private:
  template <class Visit>
  static void eachElement(const GstStructure* checkpoint, const char* field, Visit visit) {
    const GValue* list = gst_structure_get_value(checkpoint, field);
    for (guint i = 0; list != nullptr && i < gst_value_list_get_size(list); ++i) {
      const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(list, i));
      const char* type = gst_structure_get_string(entry, "type-name");
      const char* at = gst_structure_get_string(entry, "address");
      const GType t = type != nullptr ? g_type_from_name(type) : 0;
      if (at != nullptr && t != 0 && g_type_is_a(t, GST_TYPE_ELEMENT)) visit(type, at);
    }
  }

  GstTracer* tracer_;
  std::map<std::string, std::string> alive_;  // by address
  int made_ = 0;
};

// Takes a factory out of the registry for its lifetime.
class Missing {
 public:
  explicit Missing(const char* factory) : feature_(gst_registry_lookup_feature(gst_registry_get(), factory)) {
    if (feature_ != nullptr) gst_registry_remove_feature(gst_registry_get(), feature_);
  }
  ~Missing() {
    if (feature_ == nullptr) return;
    gst_registry_add_feature(gst_registry_get(), feature_);
    gst_object_unref(feature_);
  }
  [[nodiscard]] bool removed() const { return feature_ != nullptr; }

 private:
  GstPluginFeature* feature_;
};

class NoAgent final : public confvideo::AudioNetAgent {
 public:
  int encodedAudio(const std::uint8_t*, std::int32_t, std::uint32_t, std::int32_t, const std::uint64_t*) override {
    return 0;
  }
  int levels(std::intptr_t, std::intptr_t) override { return 0; }
  int recorderAudio(const void*, const void*) override { return 0; }
};

TEST(MissingElement, StoppedAndFailedPipelinesLeaveNoElementAlive) {
  ASSERT_TRUE(kTraced);
  std::string reason;
  if (!confvideo::gstAvailable(&reason)) GTEST_SKIP() << reason;
  GstTracer* tracer = leakTracer();
  ASSERT_NE(tracer, nullptr) << "GStreamer's leak tracer did not start";

  confvideo::GstVideoStack stack;
  ASSERT_EQ(stack.initialize(), 0);
  int channel = -1;
  ASSERT_EQ(stack.allocateChannel(&channel), 0);
  ASSERT_EQ(stack.bindDevice(channel, u"videotestsrc:5"), 0);
  NoAgent agent;
  const std::unique_ptr<confvideo::AudioTerminal> terminal = confvideo::makeGstAudioTerminal(&agent, 0, 0);
  ASSERT_NE(terminal, nullptr);
  const int tone = terminal->deviceIndex(confvideo::kTestToneName, true);
  const int nowhere = terminal->deviceIndex(confvideo::kNullOutputName, false);

  const struct {
    const char* name;
    const char* missing;  // made late in the build, after others were made
    std::function<void()> build, drop;
  } cases[] = {
      {"camera channel", "textoverlay", [&] { stack.start(channel); }, [&] { stack.stopBegin(channel); }},
      {"audio terminal", "level", [&] { terminal->open(0, tone, nowhere, 0, 0, 0); }, [&] { terminal->close(); }},
  };
  for (const auto& c : cases) {
    {
      // Built whole and dropped again, nothing stays either.
      ElementWatch watch(tracer);
      c.build();
      EXPECT_FALSE(watch.alive().empty()) << c.name;
      c.drop();
      EXPECT_EQ(watch.aliveOnceSettled(), std::vector<std::string>{}) << c.name;
    }
    const Missing gone(c.missing);
    ASSERT_TRUE(gone.removed()) << c.missing;
    ElementWatch watch(tracer);
    c.build();
    EXPECT_EQ(watch.aliveOnceSettled(), std::vector<std::string>{}) << c.name << " without " << c.missing;
    EXPECT_GT(watch.made(), 0) << c.name;  // the others were made before the missing one was asked for
    c.drop();
  }
  EXPECT_EQ(terminal->stateFlags(), 0);
  stack.releaseChannel(channel);
}

}  // namespace
}  // namespace confvideo_test
