// The audio terminal on GStreamer: the microphone (a PulseAudio source, or
// the test tone) as 16 kHz mono 16-bit blocks with its level, and received
// or file sound played on a PulseAudio sink with the played level.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "confvideo/gst_parts.h"
#include "confvideo/gst_stack.h"
#include "text/utf.h"

namespace confvideo {

namespace {

// One level report every 100 ms.
constexpr GstClockTime kLevelInterval = 100 * GST_MSECOND;

// A level message's loudest channel, from -60 dB (0) to 0 dB (100).
int levelOf(const GstStructure* s) {
  const GValue* rms = gst_structure_get_value(s, "rms");
  // The floor: a missing rms value or an empty array leaves it at -60, which gives level 0.
  double loudest = -60;
  // The level element still reports in the old value-array type.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (rms != nullptr && G_VALUE_HOLDS(rms, g_value_array_get_type())) {
    auto* array = static_cast<GValueArray*>(g_value_get_boxed(rms));
    for (guint i = 0; array != nullptr && i < array->n_values; ++i)
      loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(array, i)));
  }
  // Each decibel above the floor is worth 100/60 points, so -30 dB gives 50 and -20 dB gives 67;
  // louder than 0 dB is clamped to 100.
  G_GNUC_END_IGNORE_DEPRECATIONS
  return static_cast<int>(std::lround(std::clamp((loudest + 60.0) * 100.0 / 60.0, 0.0, 100.0)));
}

// Probes the devices afresh at each call. With `keep`, the devices come back in the same order as
// their names and the caller must unref each one; without it they are released here.
std::vector<std::u16string> deviceNames(const char* deviceClass, std::vector<GstDevice*>* keep) {
  std::vector<std::u16string> names;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* d = devices; d != nullptr; d = d->next) {
    gchar* name = gst_device_get_display_name(GST_DEVICE(d->data));
    names.push_back(text::utf8ToUtf16(name != nullptr ? name : ""));
    g_free(name);
    if (keep != nullptr) {
      keep->push_back(GST_DEVICE(d->data));
    } else {
      gst_object_unref(d->data);
    }
  }
  // Frees the list cells alone; the device references were passed on or dropped in the loop.
  g_list_free(devices);
  gst_object_unref(monitor);
  return names;
}

// Holds two independent pipelines, capture and playback. Host threads change them under lock_,
// while GStreamer's own threads enter through onBlock and onMessage, which leave lock_ alone and
// read atomics instead.
class GstAudioTerminal final : public AudioTerminal {
 public:
  explicit GstAudioTerminal(AudioNetAgent* agent) : agent_(agent) {}
  ~GstAudioTerminal() override { close(); }

  // The answer is about capture alone: 1 when its pipeline did not refuse to start, 0 otherwise,
  // even if playback runs. close() comes before the guard because it takes the same non-recursive
  // lock.
  int open(std::int32_t, int inputId, int outputId, int, std::int32_t, std::int32_t) override {
    close();
    std::lock_guard guard(lock_);
    capture_ = buildCapture(inputId);
    playback_ = buildPlayback(outputId);
    bool started = false;
    if (capture_ != nullptr)
      started = gst_element_set_state(capture_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    if (playback_ != nullptr) gst_element_set_state(playback_, GST_STATE_PLAYING);
    return started ? 1 : 0;
  }

  // The pointers are taken out under lock_, but the pipelines are stopped after it is released.
  // Going to NULL waits for the streaming threads, and one of them could be inside an agent call
  // that ends in push and wants lock_. With nothing open, or on a second call, both pointers are
  // null and nothing happens.
  void close() override {
    GstElement* capture = nullptr;
    GstElement* playback = nullptr;
    {
      std::lock_guard guard(lock_);
      std::swap(capture, capture_);
      std::swap(playback, playback_);
      // Cleared before the pipeline that owns it is dropped, so a push that gets the lock later
      // finds null and does nothing.
      playSrc_ = nullptr;
      micVolume_ = speakerVolume_ = nullptr;
    }
    for (GstElement* p : {capture, playback}) {
      if (p == nullptr) continue;
      gst_element_set_state(p, GST_STATE_NULL);
      gst_object_unref(p);
    }
  }

  // a: the sound (16 kHz mono 16-bit), b: its byte count, c: the stream's media id.
  void play(const std::int64_t values[7]) override {
    const auto* data = reinterpret_cast<const std::uint8_t*>(static_cast<std::intptr_t>(values[0]));
    // At 16000 samples of two bytes a second, the limit of 1048576 bytes is about 32.8 seconds of
    // sound.
    if (data == nullptr || values[1] <= 0 || values[1] > (1 << 20)) return;
    // Stored ahead of the push, so the next level message from playback is reported under this
    // stream's id.
    playedId_ = static_cast<std::uint64_t>(values[2]);
    push(data, static_cast<gsize>(values[1]));
  }

  void setCodec(std::int32_t code, std::int32_t) override { codec_ = code; }

  // 1: microphone volume, 2: speaker volume (0..100); 3 is kept only.
  void setting(int which, std::int32_t value) override {
    // -1 marks a slot as not changed: setting 1 to 80 reports {-1, 80}, setting 2 to 80 reports
    // {80, -1}.
    std::int32_t report[2] = {-1, -1};
    {
      std::lock_guard guard(lock_);
      const double volume = std::clamp(value, 0, 100) / 100.0;
      if (which == 1) {
        micSetting_ = value;
        // A running pipeline changes at once; with none open the kept value is applied when the
        // next one is built.
        if (micVolume_ != nullptr) g_object_set(micVolume_, "volume", volume, nullptr);
        report[1] = value;
      } else if (which == 2) {
        speakerSetting_ = value;
        if (speakerVolume_ != nullptr) g_object_set(speakerVolume_, "volume", volume, nullptr);
        report[0] = value;
      } else {
        third_ = value;
      }
    }
    // Called after lock_ is released, so the agent may call back into the terminal. The array is
    // on this stack frame, so its address is good only during the call.
    if (report[0] != -1 || report[1] != -1) agent_->levels(reinterpret_cast<std::intptr_t>(report), 0);
  }

  void beginFileAudio() override { fileAudio_ = true; }
  void endFileAudio() override { fileAudio_ = false; }
  void writeFileAudio(const std::uint8_t* data, std::int32_t length) override {
    // File sound needs both switches: the begin/end pair and the host's flag, which starts out on.
    if (fileAudio_ && fileAudioFlag_ && data != nullptr && length > 0) push(data, static_cast<gsize>(length));
  }
  void fileAudioFlag(std::uint8_t flag) override { fileAudioFlag_ = flag != 0; }

  // The host's volume command; the other commands have no counterpart here.
  void command(std::uint32_t message, std::uint64_t, std::int32_t value) override {
    if (message == 8140) setting(2, value);
  }

  int deviceCount(bool input) override { return static_cast<int>(names(input).size()); }
  int deviceIndex(const std::u16string& name, bool input) override {
    // The list is probed anew, so an index holds only as long as the set of devices stays the
    // same.
    const std::vector<std::u16string> all = names(input);
    const auto it = std::find(all.begin(), all.end(), name);
    return it != all.end() ? static_cast<int>(it - all.begin()) : -1;
  }
  int deviceId(int index, bool) override { return index; }
  std::u16string deviceName(int index, bool input) override {
    const std::vector<std::u16string> all = names(input);
    return index >= 0 && index < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(index)] : u"";
  }
  void prepareOpen() override {}
  void info(std::int32_t values[3]) override {
    values[0] = micSetting_;
    values[1] = speakerSetting_;
    values[2] = codec_;
  }
  std::int32_t stateFlags() override {
    std::lock_guard guard(lock_);
    return capture_ != nullptr ? 4 : 0;
  }

 private:
  // Real devices first, then the test tone (inputs) or the silent output.
  std::vector<std::u16string> names(bool input, std::vector<GstDevice*>* keep = nullptr) {
    std::vector<std::u16string> all = deviceNames(input ? "Audio/Source" : "Audio/Sink", keep);
    // The extra entry goes into the names but not into `keep`, so the names are one longer than
    // the devices; deviceElement relies on that.
    all.push_back(input ? kTestToneName : kNullOutputName);
    return all;
  }

  GstElement* deviceElement(int id, bool input) {
    std::vector<GstDevice*> devices;
    const std::vector<std::u16string> all = names(input, &devices);
    GstElement* element = nullptr;
    // With two real devices the ids 0 and 1 pick them and 2, the last name, picks the built-in
    // element. Any other id leaves null.
    if (id >= 0 && id < static_cast<int>(devices.size())) {
      element = gst_device_create_element(devices[static_cast<std::size_t>(id)], nullptr);
    } else if (id == static_cast<int>(all.size()) - 1) {
      element = gst_element_factory_make(input ? "audiotestsrc" : "fakesink", nullptr);
      if (element != nullptr && input) g_object_set(element, "is-live", TRUE, "freq", 440.0, "volume", 0.3, nullptr);
      if (element != nullptr && !input) g_object_set(element, "sync", FALSE, nullptr);
    }
    // The created element does not need our device references, so they go on every path.
    for (GstDevice* d : devices) gst_object_unref(d);
    return element;
  }

  // Runs on the capture streaming thread for each block. The agent gets the mapped bytes twice, as
  // encoded audio and as recorder audio, and the pointer is valid only until the unmap below.
  static GstFlowReturn onBlock(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<GstAudioTerminal*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const GstClockTime pts = GST_BUFFER_PTS(buffer);
      // A block without a timestamp counts as time 0; one stamped 1.5 seconds gives 1500, and its
      // end is put 20 ms later.
      const std::uint32_t ms = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<std::uint32_t>(pts / GST_MSECOND) : 0;
      const std::uint64_t local = 0;
      self->agent_->encodedAudio(map.data, static_cast<std::int32_t>(map.size), ms, static_cast<std::int32_t>(ms + 20),
                                 &local);
      std::int32_t length = static_cast<std::int32_t>(map.size);
      self->agent_->recorderAudio(map.data, &length);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  // Runs on whichever thread posts the message, which can be the one inside open's state change
  // with lock_ held. Taking lock_ here would then block for good, so the state it needs is atomic.
  static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<GstAudioTerminal*>(data);
    const GstStructure* s = gst_message_get_structure(message);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && s != nullptr && gst_structure_has_name(s, "level")) {
      const int level = levelOf(s);
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(self->micLevel_.load())) {
        self->agent_->levels(level, 1);
      } else {
        // One entry: the stream heard last and its level.
        std::uint8_t block[8 + 16] = {};
        // Layout of the 24 bytes: the entry count at 0, the stream id at 8, the level at 16. The
        // gaps at 4 and 20 stay zero.
        const std::int32_t n = 1;
        const std::uint64_t id = self->playedId_;
        std::memcpy(block, &n, sizeof n);
        std::memcpy(block + 8, &id, sizeof id);
        std::memcpy(block + 16, &level, sizeof level);
        self->agent_->levels(-1, reinterpret_cast<std::intptr_t>(block));
      }
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      std::fprintf(stderr, "confvideo: audio: %s\n", error != nullptr ? error->message : "error");
      g_clear_error(&error);
    }
    // A dropped message is the handler's to free; kept, it would keep its element and pipeline alive.
    gst_message_unref(message);
    return GST_BUS_DROP;
  }

  void watch(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onMessage, this, nullptr);
    gst_object_unref(bus);
  }

  // The level element sits behind the volume and the caps filter, so the reported microphone level
  // includes the volume setting and is measured on the 16 kHz mono sound. Called with lock_ held;
  // null for a negative id or a source that cannot be made.
  GstElement* buildCapture(int inputId) {
    if (inputId < 0) return nullptr;
    GstElement* source = deviceElement(inputId, true);
    if (source == nullptr) return nullptr;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* volume = gst::make("volume");
    GstElement* level = gst::make("level");
    GstElement* sink = gst::make("appsink");
    if (!gst::addChain(pipeline, {source, gst::make("audioconvert"), gst::make("audioresample"), volume,
                                  gst::capsFilter(gst::pcmCaps()), level, sink})) {
      // The chain has put each element it was given into the pipeline, so this one unref frees
      // them too.
      gst_object_unref(pipeline);
      return nullptr;
    }
    g_object_set(level, "interval", kLevelInterval, "post-messages", TRUE, nullptr);
    g_object_set(volume, "volume", micSetting_ / 100.0, nullptr);
    // Blocks are handed on as they arrive instead of waiting for the clock.
    g_object_set(sink, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onBlock;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    micVolume_ = volume;
    micLevel_ = level;
    watch(pipeline);
    return pipeline;
  }

  // Here the level element comes before the volume, so the played level tells how loud the stream
  // is and does not move with the speaker setting.
  GstElement* buildPlayback(int outputId) {
    if (outputId < 0) return nullptr;
    GstElement* sink = deviceElement(outputId, false);
    if (sink == nullptr) return nullptr;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst::make("appsrc");
    GstElement* level = gst::make("level");
    GstElement* volume = gst::make("volume");
    if (!gst::addChain(pipeline,
                       {src, level, volume, gst::make("audioconvert"), gst::make("audioresample"), sink})) {
      gst_object_unref(pipeline);
      return nullptr;
    }
    GstCaps* format = gst::pcmCaps();
    // Pushed blocks are bare bytes: the caps tell the pipeline how to read them, and do-timestamp
    // gives each the time it arrived.
    g_object_set(src, "caps", format, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(format);
    g_object_set(level, "interval", kLevelInterval, "post-messages", TRUE, nullptr);
    g_object_set(volume, "volume", speakerSetting_ / 100.0, nullptr);
    playSrc_ = src;
    speakerVolume_ = volume;
    watch(pipeline);
    return pipeline;
  }

  // The bytes are copied, so the caller may reuse its memory on return. The lock keeps close from
  // dropping the source between the test and the push.
  void push(const std::uint8_t* data, gsize size) {
    std::lock_guard guard(lock_);
    if (playSrc_ != nullptr) gst_app_src_push_buffer(GST_APP_SRC(playSrc_), gst_buffer_new_memdup(data, size));
  }

  AudioNetAgent* agent_;
  std::mutex lock_;
  GstElement* capture_ = nullptr;
  GstElement* playback_ = nullptr;
  // This and the two volume pointers are borrowed: the pipelines own the elements, so they are
  // cleared before those go.
  GstElement* playSrc_ = nullptr;
  GstElement* micVolume_ = nullptr;
  GstElement* speakerVolume_ = nullptr;
  // Tells the microphone's level messages from the playback ones; atomic because onMessage reads
  // it without lock_.
  std::atomic<GstElement*> micLevel_{nullptr};
  std::atomic<std::uint64_t> playedId_{0};
  std::atomic<bool> fileAudio_{false};
  std::atomic<bool> fileAudioFlag_{true};
  std::atomic<std::int32_t> micSetting_{100};
  std::atomic<std::int32_t> speakerSetting_{100};
  std::atomic<std::int32_t> third_{0};
  std::atomic<std::int32_t> codec_{0};
};

}  // namespace

std::unique_ptr<AudioTerminal> makeGstAudioTerminal(AudioNetAgent* agent, std::int32_t, std::int32_t) {
  // The test covers the stack's whole element list, the video ones included, so a missing video
  // element also means no audio terminal.
  if (!gstAvailable(nullptr)) return nullptr;
  return std::make_unique<GstAudioTerminal>(agent);
}

}  // namespace confvideo
