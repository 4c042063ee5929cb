/*
 * Runs conference video on GStreamer. Each numbered channel holds settings and at most one
 * pipeline: a camera, test pattern or file encoded to H.264, or received H.264 decoded for a
 * window. Calls from the host find the channel, lock it and change its settings; rebuild makes a
 * new pipeline from them. Encoded frames leave on streaming threads for the frame sink and, if the
 * channel is recorded, for the recorder, which writes one MP4 at a time. A file must be opened
 * before it is started, and a recording is complete only after recorderEnd.
 */
#include "confvideo/gst_stack.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "confvideo/gst_parts.h"
#include "confvideo/media_util.h"
#include "confvideo/object.h"
#include "text/utf.h"

namespace confvideo {

using gst::addChain;
using gst::capsFilter;
using gst::make;
using gst::pcmCaps;

namespace {

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr int kDefaultFrameRate = 15;
// In kbit/s, the unit x264enc expects.
constexpr int kDefaultBitRate = 256;
constexpr int kScreenFrameRate = 10;
// Received video waits here while the decoder is busy; beyond it new data is dropped.
constexpr guint64 kRenderQueueBytes = 16 * 1024 * 1024;
// Longest wait for a pipeline to settle before a seek, for probing a file and for converting a
// snapshot.
constexpr GstClockTime kStateWait = 5 * GST_SECOND;
// Longest time recorderEnd blocks its caller while the file is being finished.
constexpr GstClockTime kFinishWait = 10 * GST_SECOND;

// gstAvailable looks each of these up before any pipeline is built. An element newly used in a
// pipeline belongs here too, or its absence shows only when a channel fails to build.
const char* const kNeededElements[] = {
    "videotestsrc", "videoconvert", "videoscale", "videorate", "capsfilter",  "tee",        "queue",
    "x264enc",      "h264parse",    "avdec_h264", "appsink",   "appsrc",      "ximagesink", "ximagesrc",
    "mp4mux",       "filesink",     "uridecodebin", "audioconvert", "audioresample", "pngenc", "textoverlay",
    "fakesink",     "level",        "volume",     "audiotestsrc", "avenc_aac"};

// GStreamer is started once per process. The outcome and its reason stay in statics, so later
// callers get the same answer without another try.
bool initGst(std::string* reason) {
  static std::once_flag once;
  static bool ok = false;
  static std::string why;
  std::call_once(once, [] {
    GError* error = nullptr;
    ok = gst_init_check(nullptr, nullptr, &error) != FALSE;
    if (!ok) why = error != nullptr ? error->message : "GStreamer did not start";
    g_clear_error(&error);
  });
  if (!ok && reason != nullptr) *reason = why;
  return ok;
}

GstCaps* rawVideoCaps(int width, int height, int frameRate) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width, "height",
                             G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, frameRate, 1, nullptr);
}

// With alignment "au" one buffer is one whole coded picture, which is what lets onEncoded hand out
// one frame per buffer.
GstCaps* h264Caps() {
  return gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream", "alignment",
                             G_TYPE_STRING, "au", nullptr);
}

GstElement* h264Encoder(int frameRate, int bitRate) {
  GstElement* encoder = make("x264enc");
  if (encoder == nullptr) return nullptr;
  // Conference video: every frame leaves at once, and a decoder that joins
  // late finds a key frame within two seconds.
  gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
  gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
  // At 15 frames a second the longest key frame distance is 30 frames; the bit rate is passed in
  // kbit/s.
  g_object_set(encoder, "bitrate", static_cast<guint>(bitRate), "key-int-max", static_cast<guint>(frameRate * 2),
               nullptr);
  return encoder;
}

// Nothing pops the channels' buses: errors are logged, and only the ends of
// streams stay for whoever waits for them.
GstBusSyncReply logErrors(GstBus*, GstMessage* message, gpointer label) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::fprintf(stderr, "confvideo: %s: %s\n", static_cast<const char*>(label),
                 error != nullptr ? error->message : "error");
    g_clear_error(&error);
  }
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_EOS) return GST_BUS_PASS;
  // A dropped message is the handler's to free; kept, it would keep its element and pipeline alive.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// The label is kept as a bare pointer for as long as the pipeline lives, so it must be a string
// literal or something that lasts as long.
void watchErrors(GstElement* pipeline, const char* label) {
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, logErrors, const_cast<char*>(label), nullptr);
  gst_object_unref(bus);
}

// Going to NULL first is required before an element is freed, and it waits for the streaming
// threads, so no callback of this pipeline runs afterwards. The caller's pointer is cleared, which
// makes a second call harmless.
void stopPipeline(GstElement*& pipeline) {
  if (pipeline == nullptr) return;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  pipeline = nullptr;
}

std::string narrow(const std::u16string& text) { return text::utf16ToUtf8(text); }

// An encoded or decoded buffer of the stack handed to the library's callers.
class GstFrameSample final : public CXObject, public IXMediaSample {
 public:
  // Holds its own buffer reference and keeps the buffer mapped for the object's whole life, so the
  // address from GetPointer stays valid until the last release. If mapping fails, callers see a
  // null pointer and length 0.
  explicit GstFrameSample(GstBuffer* buffer) : buffer_(gst_buffer_ref(buffer)) {
    mapped_ = gst_buffer_map(buffer_, &map_, GST_MAP_READ) != FALSE;
  }
  ~GstFrameSample() override {
    // The unmap must come before the unref, which may free the memory.
    if (mapped_) gst_buffer_unmap(buffer_, &map_);
    gst_buffer_unref(buffer_);
  }
  CONFVIDEO_FORWARD_UNKNOWN
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return kFail;
    if (iid == kIidXMediaSample) return give(static_cast<IXMediaSample*>(this), out);
    return CXObject::NonDelegatingQueryInterface(iid, out);
  }
  std::uint8_t* GetPointer() override { return mapped_ ? map_.data : nullptr; }
  std::int32_t GetSize() override { return mapped_ ? static_cast<std::int32_t>(map_.size) : 0; }
  std::int32_t GetActualDataLength() override { return GetSize(); }
  // In 100 ns units.
  void GetTime(std::int64_t* start, std::int64_t* stop) override {
    const GstClockTime pts = GST_BUFFER_PTS(buffer_);
    // GStreamer counts nanoseconds: 40 ms is 40000000 there and 400000 here. A buffer without a
    // time starts at 0.
    const std::int64_t begin = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<std::int64_t>(pts / 100) : 0;
    const GstClockTime duration = GST_BUFFER_DURATION(buffer_);
    if (start != nullptr) *start = begin;
    if (stop != nullptr)
      *stop = begin + (GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<std::int64_t>(duration / 100) : 0);
  }

 protected:
  IUnknownX* primary() override { return static_cast<IXMediaSample*>(this); }

 private:
  GstBuffer* buffer_;
  GstMapInfo map_{};
  bool mapped_ = false;
};

// Each device returned carries a reference; the caller gives them back with unrefDevices.
std::vector<GstDevice*> listDevices(const char* deviceClass) {
  std::vector<GstDevice*> out;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* d = devices; d != nullptr; d = d->next) out.push_back(GST_DEVICE(d->data));
  g_list_free(devices);
  gst_object_unref(monitor);
  return out;
}

void unrefDevices(std::vector<GstDevice*>& devices) {
  for (GstDevice* d : devices) gst_object_unref(d);
  devices.clear();
}

std::u16string displayName(GstDevice* device) {
  gchar* name = gst_device_get_display_name(device);
  std::u16string out = text::utf8ToUtf16(name != nullptr ? name : "");
  g_free(name);
  return out;
}

// "videotestsrc" (endless, live) or "videotestsrc:N" (N frames): -1 when
// `name` is not the test source, 0 for endless.
long testSourceFrames(const std::string& name) {
  // The base name alone gives 0, with ":30" it gives 30, and with ":x" or a bare colon -1. A count
  // of ":0" also reads as endless.
  const std::string base = narrow(kTestSourceName);
  if (name == base) return 0;
  if (name.rfind(base + ":", 0) != 0) return -1;
  const std::string count = name.substr(base.size() + 1);
  // At most nine digits keep the number below 2^31, so neither stol nor the later cast to gint can
  // overflow.
  if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(count);
}

}  // namespace

// Stops at the first element that is missing and names it in `reason`, which may be null.
bool gstAvailable(std::string* reason) {
  if (!initGst(reason)) return false;
  for (const char* name : kNeededElements) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) {
      if (reason != nullptr) *reason = std::string("GStreamer element missing: ") + name;
      return false;
    }
    gst_object_unref(factory);
  }
  return true;
}

// Shared between the map and whoever looked it up, so a call in progress keeps the channel alive
// after releaseChannel. Streaming callbacks hold only a bare pointer to it, which is sound because
// teardown ends their pipeline before the channel is destroyed. The settings outlast a pipeline
// and shape the next one.
struct GstVideoStack::Channel {
  GstVideoStack* stack = nullptr;
  int id = -1;
  bool render = false;

  // Worker side; the pipeline and appsrc also under `lock` for the host threads.
  std::mutex lock;
  std::string device;
  // An owned reference, and null for the test source and for /dev/video paths, which are opened by
  // name.
  GstDevice* gstDevice = nullptr;
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  int frameRate = kDefaultFrameRate;
  int bitRate = kDefaultBitRate;
  // 0 means no window: a local channel then has no preview, and a render channel decodes into a
  // fakesink.
  WindowId window = 0;
  bool paused = false;
  std::int32_t property = 0;
  // Kept here as well as in the overlay elements, so that captions survive a rebuild.
  CaptionBlock captions[2];
  bool file = false;
  std::string uri;
  bool hasVideo = false;
  bool hasAudio = false;
  std::int64_t lengthMs = 0;
  // Remembered so that a rebuild, such as after a change of window, continues from the last seek
  // and not from the start.
  std::int32_t seekPercent = 0;
  // The low byte is the codec code; deliverRender checks it for each sample.
  std::uint32_t format = 0;
  GstElement* pipeline = nullptr;
  // The encoder, the appsrc and the caption elements are borrowed from the pipeline and must be
  // cleared whenever it goes.
  GstElement* encoder = nullptr;
  GstElement* appsrc = nullptr;
  GstElement* captionElements[2] = {};
  // Unlike the elements above, these two pads are owned references. They are where onDecodedPad
  // joins a file's streams to the chains.
  GstPad* videoIn = nullptr;
  GstPad* audioIn = nullptr;

  // Streaming threads.
  std::atomic<FrameSink*> sink{nullptr};
  std::atomic<FileAudioSink*> audioSink{nullptr};
  std::atomic<bool> recorded{false};
  // Separate from `lock` for the same reason: keepLast takes it on a streaming thread.
  std::mutex lastLock;
  // An owned reference that teardown leaves alone, so a snapshot still works after the channel has
  // stopped.
  GstSample* last = nullptr;

  // The caller holds `lock`, except in the destructor, where nobody else has the channel. The
  // pipeline stops first because onDecodedPad may use the pads until then.
  void teardown() {
    stopPipeline(pipeline);
    encoder = nullptr;
    appsrc = nullptr;
    captionElements[0] = captionElements[1] = nullptr;
    if (videoIn != nullptr) gst_object_unref(videoIn);
    if (audioIn != nullptr) gst_object_unref(audioIn);
    videoIn = audioIn = nullptr;
  }
  ~Channel() {
    teardown();
    if (gstDevice != nullptr) gst_object_unref(gstDevice);
    if (last != nullptr) gst_sample_unref(last);
  }
};

// Two locks split this: recorderLock_ covers starting, stopping and the settings, feedLock the two
// sources. recorderEnd can hold recorderLock_ for seconds while the file is finished, and feeders
// on streaming threads must not wait for that.
struct GstVideoStack::Recorder {
  std::string path;
  bool active = false;
  bool audio = false;
  // -1 for a screen recording and when nothing is recorded.
  int channel = -1;
  GstElement* pipeline = nullptr;
  // Fed from other threads.
  std::mutex feedLock;
  GstElement* videoSrc = nullptr;
  GstElement* audioSrc = nullptr;
};

struct GstVideoStack::Monitor {
  GstDeviceMonitor* monitor = nullptr;
  std::thread thread;
};

namespace {

// Keeps the newest raw picture of a channel for snapshots.
GstPadProbeReturn keepLast(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* c = static_cast<GstVideoStack::Channel*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (buffer == nullptr || caps == nullptr) {
    if (caps != nullptr) gst_caps_unref(caps);
    return GST_PAD_PROBE_OK;
  }
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_caps_unref(caps);
  // The previous sample is released after the lock is let go, since freeing a picture need not
  // hold up a snapshot.
  GstSample* old = nullptr;
  {
    std::lock_guard guard(c->lastLock);
    old = c->last;
    c->last = sample;
  }
  if (old != nullptr) gst_sample_unref(old);
  return GST_PAD_PROBE_OK;
}

void probeLast(GstElement* element, GstVideoStack::Channel* c) {
  GstPad* pad = gst_element_get_static_pad(element, "src");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, keepLast, c, nullptr);
  // The element keeps its pad and the pad keeps the probe, so our reference is no longer needed.
  gst_object_unref(pad);
}

GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
  static_cast<GstVideoStack*>(data)->countRecordedFrame();
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn countDecoded(GstPad*, GstPadProbeInfo*, gpointer data) {
  static_cast<GstVideoStack*>(data)->countDecodedFrame();
  return GST_PAD_PROBE_OK;
}

// uridecodebin adds its pads only once it has looked into the file, so they are joined here while
// the pipeline is already starting. Streams that are neither video nor audio stay unlinked.
void onDecodedPad(GstElement*, GstPad* pad, gpointer data) {
  auto* c = static_cast<GstVideoStack::Channel*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // A new pad may have no fixed caps yet; what it could produce is enough to tell its kind.
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const gchar* kind = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  GstPad* target = g_str_has_prefix(kind, "video/") ? c->videoIn : g_str_has_prefix(kind, "audio/") ? c->audioIn : nullptr;
  // A second stream of the same kind finds the target taken and is ignored: the first one wins.
  // The target is also null when openFile found no stream of that kind.
  if (target != nullptr && !gst_pad_is_linked(target)) gst_pad_link(pad, target);
  gst_caps_unref(caps);
}

}  // namespace

GstVideoStack::GstVideoStack() : recorder_(std::make_unique<Recorder>()) {}

GstVideoStack::~GstVideoStack() {
  // First, while the channels are still in the map, because it looks up the recorded one to clear
  // its mark.
  recorderEnd();
  std::map<int, std::shared_ptr<Channel>> channels;
  {
    std::lock_guard guard(lock_);
    // The map is emptied under lock_ and the channels are stopped outside it: stopping waits for
    // streaming threads, and a sink called there may itself need lock_.
    channels.swap(channels_);
  }
  for (auto& [id, c] : channels) {
    std::lock_guard guard(c->lock);
    c->teardown();
  }
  if (monitor_) {
    // Stopping the monitor flushes its bus, so the waiting thread is woken first.
    GstBus* bus = gst_device_monitor_get_bus(monitor_->monitor);
    gst_bus_post(bus, gst_message_new_application(nullptr, gst_structure_new_empty("confvideo-stop")));
    gst_object_unref(bus);
    // The thread calls into this object, so it must have ended before any member goes.
    monitor_->thread.join();
    gst_device_monitor_stop(monitor_->monitor);
    gst_object_unref(monitor_->monitor);
  }
}

int GstVideoStack::initialize() {
  std::string reason;
  if (!gstAvailable(&reason)) {
    std::fprintf(stderr, "confvideo: %s\n", reason.c_str());
    return 1;
  }
  return 0;
}

void GstVideoStack::setDeviceChangeSink(std::function<void(bool, const std::u16string&)> sink) {
  deviceSink_ = std::move(sink);
  // A monitor that already runs is kept, so no more than one thread waits on the bus.
  if (monitor_ || !deviceSink_) return;
  monitor_ = std::make_unique<Monitor>();
  monitor_->monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor_->monitor, "Video/Source", nullptr);
  // This reference goes to the thread, which releases it when its loop ends.
  GstBus* bus = gst_device_monitor_get_bus(monitor_->monitor);
  gst_device_monitor_start(monitor_->monitor);
  // One thread waits on the monitor's bus; the destructor wakes it with a message of its own.
  monitor_->thread = std::thread([this, bus] {
    for (;;) {
      GstMessage* message = gst_bus_timed_pop(bus, GST_CLOCK_TIME_NONE);
      if (message == nullptr) continue;
      const GstMessageType type = GST_MESSAGE_TYPE(message);
      // The only application message here is the destructor's wake-up, so it ends the loop.
      if (type == GST_MESSAGE_APPLICATION) {
        gst_message_unref(message);
        break;
      }
      if (type == GST_MESSAGE_DEVICE_ADDED || type == GST_MESSAGE_DEVICE_REMOVED) {
        GstDevice* device = nullptr;
        if (type == GST_MESSAGE_DEVICE_ADDED) {
          gst_message_parse_device_added(message, &device);
        } else {
          gst_message_parse_device_removed(message, &device);
        }
        if (device != nullptr) {
          deviceSink_(type == GST_MESSAGE_DEVICE_ADDED, displayName(device));
          // Parsing handed us a reference of our own to the device.
          gst_object_unref(device);
        }
      }
      gst_message_unref(message);
    }
    gst_object_unref(bus);
  });
}

// Counts real cameras only; the test source can be bound by name but is not listed.
int GstVideoStack::deviceCount() {
  std::vector<GstDevice*> devices = listDevices("Video/Source");
  const int count = static_cast<int>(devices.size());
  unrefDevices(devices);
  return count;
}

int GstVideoStack::deviceName(int index, std::u16string* name) {
  // Probed anew at each call, so an index fits the count only while no camera comes or goes in
  // between.
  std::vector<GstDevice*> devices = listDevices("Video/Source");
  const bool found = index >= 0 && index < static_cast<int>(devices.size());
  if (found && name != nullptr) *name = displayName(devices[static_cast<std::size_t>(index)]);
  unrefDevices(devices);
  return found ? 0 : 1;
}

// lock_ covers just the lookup. Callers take the channel's own lock afterwards, so a slow pipeline
// change on one channel does not hold up calls for another.
std::shared_ptr<GstVideoStack::Channel> GstVideoStack::find(int channel) {
  std::lock_guard guard(lock_);
  const auto it = channels_.find(channel);
  return it != channels_.end() ? it->second : nullptr;
}

int GstVideoStack::allocateChannel(int* channel) {
  auto c = std::make_shared<Channel>();
  c->stack = this;
  std::lock_guard guard(lock_);
  // Ids count up, so the number of a released channel is not handed out again and a late call with
  // it finds nothing.
  c->id = next_++;
  channels_.emplace(c->id, c);
  *channel = c->id;
  return 0;
}

int GstVideoStack::allocateRenderChannel(int* channel) {
  const int result = allocateChannel(channel);
  // The mark makes rebuild choose the decoding pipeline over the capturing one.
  if (auto c = find(*channel)) c->render = true;
  return result;
}

void GstVideoStack::releaseChannel(int channel) {
  std::shared_ptr<Channel> c;
  {
    std::lock_guard guard(lock_);
    const auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    // This copy keeps the channel alive through the teardown below, after the map has let go of
    // it.
    c = it->second;
    channels_.erase(it);
  }
  recorderRemoveChannel(channel);
  std::lock_guard guard(c->lock);
  c->teardown();
}

int GstVideoStack::setDecoderFlag(int channel, std::uint8_t) { return find(channel) ? 0 : -1; }

int GstVideoStack::setWindow(int channel, WindowId window) {
  auto c = find(channel);
  if (!c) return -1;
  std::lock_guard guard(c->lock);
  // Setting the same window again must not restart the pipeline, which would interrupt the stream.
  if (c->window == window) return 0;
  c->window = window;
  // The preview branch exists only if a window was known at build time, so a change needs a new
  // pipeline. A channel that is not running just keeps the window for its next start.
  if (c->pipeline != nullptr) rebuild(*c);
  return 0;
}

void GstVideoStack::detachWindow(int channel) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  if (c->window == 0) return;
  c->window = 0;
  if (c->pipeline != nullptr) rebuild(*c);
}

void GstVideoStack::setCaptureFormat(int channel, std::int32_t width, std::int32_t height, std::int32_t frameRate,
                                     std::int32_t) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  // Width and height count only as a pair: 1280 by 0 gives 640 by 480. The values are stored here
  // and go into the pipeline at the next rebuild.
  c->width = width > 0 && height > 0 ? width : kDefaultWidth;
  c->height = width > 0 && height > 0 ? height : kDefaultHeight;
  c->frameRate = frameRate > 0 ? frameRate : kDefaultFrameRate;
}

void GstVideoStack::play(int channel) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  // Stored even when there is no pipeline, because rebuild reads it to choose between playing and
  // paused.
  c->paused = false;
  if (c->pipeline != nullptr) gst_element_set_state(c->pipeline, GST_STATE_PLAYING);
}

void GstVideoStack::pause(int channel) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  c->paused = true;
  if (c->pipeline != nullptr) gst_element_set_state(c->pipeline, GST_STATE_PAUSED);
}

void GstVideoStack::start(int channel) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  // A channel that is already running is torn down and built again, which is how new settings take
  // hold.
  rebuild(*c);
}

void GstVideoStack::stopBegin(int channel) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  // Only the pipeline goes; device, size, captions and window stay for the next start.
  c->teardown();
}

// The caller holds c.lock. This is the one place that starts a channel's pipeline, so the pause
// mark and the seek position are restored here.
void GstVideoStack::rebuild(Channel& c) {
  c.teardown();
  if (c.render) {
    buildRender(c);
  } else {
    buildLocal(c);
  }
  // Null when nothing is bound, or when an element was missing or would not link.
  if (c.pipeline == nullptr) return;
  // A seek works only on a pipeline that has reached PAUSED, so that state is set and awaited
  // first, for five seconds at most.
  if (c.file && c.seekPercent > 0 && c.lengthMs > 0) {
    gst_element_set_state(c.pipeline, GST_STATE_PAUSED);
    gst_element_get_state(c.pipeline, nullptr, nullptr, kStateWait);
    // The product comes before the division: 60000 ms at 25 percent gives 15000000000 ns, which is
    // 15 seconds. The key-unit flag moves the target to a nearby key frame.
    gst_element_seek_simple(c.pipeline, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                            c.lengthMs * GST_MSECOND * c.seekPercent / 100);
  }
  gst_element_set_state(c.pipeline, c.paused ? GST_STATE_PAUSED : GST_STATE_PLAYING);
}

namespace {

// Runs on the encoder's streaming thread, once for each coded picture. It must not take the
// channel's lock, since teardown holds that while waiting for this thread.
GstFlowReturn onEncoded(GstAppSink* appsink, gpointer data) {
  auto* c = static_cast<GstVideoStack::Channel*>(data);
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  // Read once, so the null test and the call see the same sink even if setFrameSink changes it in
  // between.
  FrameSink* sink = c->sink;
  if (buffer != nullptr) {
    if (c->recorded) {
      GstMapInfo map;
      if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The recorder copies the bytes, so they may be unmapped right after.
        c->stack->recorderFeed(c->id, map.data, map.size);
        gst_buffer_unmap(buffer, &map);
      }
    }
    if (sink != nullptr) {
      auto* frame = new GstFrameSample(buffer);
      // Our reference lasts just for the call; a sink that wants to keep the frame must add its
      // own.
      frame->NonDelegatingAddRef();
      std::int64_t start = 0;
      frame->GetTime(&start, nullptr);
      // H.264 is the stack's code 1.
      sink->frameDelivered(static_cast<IXMediaSample*>(frame), start,
                           withCode(composeFormat(static_cast<std::uint32_t>(c->width),
                                                  static_cast<std::uint32_t>(c->height)),
                                    1));
      frame->NonDelegatingRelease();
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn onFileAudio(GstAppSink* appsink, gpointer data) {
  auto* c = static_cast<GstVideoStack::Channel*>(data);
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  if (sample == nullptr) return GST_FLOW_EOS;
  FileAudioSink* sink = c->audioSink;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (sink != nullptr && buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    // The bytes are mapped only during this call, so the sink has to copy what it wants to keep.
    sink->fileAudio(map.data, static_cast<std::int32_t>(map.size));
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace

// One chain leads from the source through scaling, the fixed raw format and both captions to a
// tee. One branch is encoded for the appsink, the other, present only with a window, is the
// preview. A file's sound has a chain of its own. The caller holds c.lock, and c.pipeline is set
// only at the very end, so a failed build leaves it null.
void GstVideoStack::buildLocal(Channel& c) {
  const long testFrames = testSourceFrames(c.device);
  // Nothing has been bound or opened yet, so there is nothing to build.
  if (!c.file && c.device.empty()) return;
  GstElement* pipeline = gst_pipeline_new(nullptr);
  watchErrors(pipeline, c.file ? "file channel" : "camera channel");
  bool ok = true;
  GstElement* source = nullptr;
  if (c.file) {
    source = make("uridecodebin");
    if (source != nullptr) {
      g_object_set(source, "uri", c.uri.c_str(), nullptr);
      // The handler gets the bare channel; teardown stops the pipeline before that pointer can go
      // stale.
      g_signal_connect(source, "pad-added", G_CALLBACK(onDecodedPad), &c);
    }
    ok = addChain(pipeline, {source});
  } else if (testFrames >= 0) {
    source = make("videotestsrc");
    if (source != nullptr) {
      // A counted pattern runs as fast as it can be encoded; an endless one keeps time like a camera.
      if (testFrames > 0) g_object_set(source, "num-buffers", static_cast<gint>(testFrames), nullptr);
      g_object_set(source, "is-live", testFrames == 0 ? TRUE : FALSE, nullptr);
    }
  } else if (c.device.rfind("/dev/video", 0) == 0) {
    source = make("v4l2src");
    if (source != nullptr) g_object_set(source, "device", c.device.c_str(), nullptr);
  } else if (c.gstDevice != nullptr) {
    source = gst_device_create_element(c.gstDevice, nullptr);
  }
  if (source == nullptr) {
    gst_object_unref(pipeline);
    return;
  }

  // A file without video gets only the sound chain further down.
  const bool video = !c.file || c.hasVideo;
  if (video) {
    GstElement* convert = make("videoconvert");
    GstElement* scale = make("videoscale");
    GstElement* rate = make("videorate");
    // Fixes size and rate ahead of the tee, so preview and encoder get the same pictures whatever
    // the source delivers.
    GstElement* raw = capsFilter(rawVideoCaps(c.width, c.height, c.frameRate));
    GstElement* caption0 = make("textoverlay");
    GstElement* caption1 = make("textoverlay");
    GstElement* tee = make("tee");
    GstElement* queue = make("queue");
    GstElement* encoder = h264Encoder(c.frameRate, c.bitRate);
    GstElement* parse = make("h264parse");
    GstElement* h264 = capsFilter(h264Caps());
    GstElement* appsink = make("appsink");
    // -1 repeats the stream's parameter sets with each key frame, so a decoder can join at any of
    // them.
    if (parse != nullptr) g_object_set(parse, "config-interval", -1, nullptr);
    for (int i = 0; i < 2; ++i) {
      GstElement* overlay = i == 0 ? caption0 : caption1;
      if (overlay == nullptr) continue;
      const CaptionBlock& block = c.captions[i];
      // An `enable` of -1 means shown; any other value silences the overlay but keeps its text.
      g_object_set(overlay, "silent", block.enable != -1 ? TRUE : FALSE, "text", narrow(block.text).c_str(), nullptr);
      c.captionElements[i] = overlay;
    }
    if (appsink != nullptr) {
      // A file plays at its own pace; live and counted sources pass straight on.
      g_object_set(appsink, "sync", c.file ? TRUE : FALSE, nullptr);
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = onEncoded;
      gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, &c, nullptr);
    }
    if (c.file) {
      ok = addChain(pipeline, {convert, scale, rate, raw, caption0, caption1, tee}) && ok;
      // The decoder's video pad does not exist yet; onDecodedPad links it to this one when it
      // appears.
      if (convert != nullptr) c.videoIn = gst_element_get_static_pad(convert, "sink");
    } else {
      ok = addChain(pipeline, {source, convert, scale, rate, raw, caption0, caption1, tee}) && ok;
    }
    // The addChain call stands before `ok` on purpose: it must run even after an earlier failure
    // so that the pipeline owns these elements too. The queue gives encoding its own thread, apart
    // from the preview.
    ok = addChain(pipeline, {queue, encoder, parse, h264, appsink}) && ok && gst_element_link(tee, queue);
    // The probe sits ahead of the caption overlays, so snapshots show the picture without
    // captions.
    if (ok && raw != nullptr) probeLast(raw, &c);
    c.encoder = encoder;
    if (ok && c.window != 0) {
      GstElement* previewQueue = make("queue");
      GstElement* previewConvert = make("videoconvert");
      GstElement* view = make("ximagesink");
      if (view != nullptr) {
        g_object_set(view, "sync", c.file ? TRUE : FALSE, nullptr);
        // Given before the pipeline starts; otherwise ximagesink would open a window of its own.
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(view), static_cast<guintptr>(c.window));
      }
      ok = addChain(pipeline, {previewQueue, previewConvert, view}) && gst_element_link(tee, previewQueue);
    }
  }
  if (ok && c.file && c.hasAudio) {
    GstElement* queue = make("queue");
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    GstElement* pcm = capsFilter(pcmCaps());
    GstElement* appsink = make("appsink");
    if (appsink != nullptr) {
      // Sound follows the clock; without this the file would be decoded and delivered as fast as
      // the machine can.
      g_object_set(appsink, "sync", TRUE, nullptr);
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = onFileAudio;
      gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, &c, nullptr);
    }
    ok = addChain(pipeline, {queue, convert, resample, pcm, appsink});
    // The entry point for the file's audio pad, linked by onDecodedPad like the video one.
    if (queue != nullptr) c.audioIn = gst_element_get_static_pad(queue, "sink");
  }
  if (!ok) {
    std::fprintf(stderr, "confvideo: channel %d could not be built\n", c.id);
    // The elements die with the pipeline, so the borrowed pointers are cleared before it is
    // dropped. c.pipeline was not set, which is how rebuild sees the failure.
    c.encoder = nullptr;
    c.captionElements[0] = c.captionElements[1] = nullptr;
    gst_object_unref(pipeline);
    if (c.videoIn != nullptr) gst_object_unref(c.videoIn);
    if (c.audioIn != nullptr) gst_object_unref(c.audioIn);
    c.videoIn = c.audioIn = nullptr;
    return;
  }
  c.pipeline = pipeline;
}

// Received H.264 enters at the appsrc and is parsed, decoded, converted and shown. The caller
// holds c.lock.
void GstVideoStack::buildRender(Channel& c) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  watchErrors(pipeline, "render channel");
  GstElement* appsrc = make("appsrc");
  GstElement* parse = make("h264parse");
  GstElement* decoder = make("avdec_h264");
  GstElement* convert = make("videoconvert");
  // Without a window the video is still decoded, so snapshots and the decoded-frame count keep
  // working.
  GstElement* view = make(c.window != 0 ? "ximagesink" : "fakesink");
  if (appsrc != nullptr) {
    GstCaps* caps = h264Caps();
    g_object_set(appsrc, "caps", caps, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME,
                 "max-bytes", kRenderQueueBytes, "block", FALSE, nullptr);
    // A full queue gives up its oldest data to make room. Together with "block" off, a push
    // returns at once, which matters because deliverRender pushes while holding the channel's
    // lock.
    gst_util_set_object_arg(G_OBJECT(appsrc), "leaky-type", "downstream");
    gst_caps_unref(caps);
  }
  if (view != nullptr) {
    // Received video is shown when it arrives; the sender set its pace.
    g_object_set(view, "sync", FALSE, nullptr);
    if (c.window != 0) gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(view), static_cast<guintptr>(c.window));
  }
  if (!addChain(pipeline, {appsrc, parse, decoder, convert, view})) {
    gst_object_unref(pipeline);
    return;
  }
  // The converter's output is what snapshot later turns into a PNG.
  probeLast(convert, &c);
  GstPad* decoded = gst_element_get_static_pad(decoder, "src");
  gst_pad_add_probe(decoded, GST_PAD_PROBE_TYPE_BUFFER, countDecoded, this, nullptr);
  gst_object_unref(decoded);
  c.appsrc = appsrc;
  c.pipeline = pipeline;
}

int GstVideoStack::bindDevice(int channel, const std::u16string& name) {
  auto c = find(channel);
  if (!c) return 1;
  const std::string device = narrow(name);
  GstDevice* found = nullptr;
  // The test source and a device path need no lookup. Any other name must equal a camera's display
  // name; of two cameras with the same name the first is taken.
  if (testSourceFrames(device) < 0 && device.rfind("/dev/video", 0) != 0) {
    std::vector<GstDevice*> devices = listDevices("Video/Source");
    for (GstDevice*& d : devices) {
      if (found == nullptr && displayName(d) == name) std::swap(found, d);
    }
    unrefDevices(devices);
    if (found == nullptr) return 1;
  }
  // Taken only after the search, so that probing devices does not hold up other calls on the
  // channel. A running pipeline keeps its old source until the next start.
  std::lock_guard guard(c->lock);
  if (c->gstDevice != nullptr) gst_object_unref(c->gstDevice);
  c->gstDevice = found;
  c->device = device;
  c->file = false;
  return 0;
}

std::vector<std::pair<std::int32_t, std::int32_t>> GstVideoStack::deviceFormats(int channel) {
  auto c = find(channel);
  if (!c) return {};
  std::lock_guard guard(c->lock);
  // Without a camera object there are no caps to ask for, so two usual sizes are offered.
  if (c->gstDevice == nullptr) return {{kDefaultWidth, kDefaultHeight}, {320, 240}};
  std::vector<std::pair<std::int32_t, std::int32_t>> formats;
  GstCaps* caps = gst_device_get_caps(c->gstDevice);
  for (guint i = 0; caps != nullptr && i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    gint w = 0, h = 0;
    // Entries that give a size as a range have no plain integer there and are skipped.
    if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h)) {
      const std::pair<std::int32_t, std::int32_t> size{w, h};
      // A camera lists the same size once for each pixel format, so repeats are dropped while the
      // order is kept.
      if (std::find(formats.begin(), formats.end(), size) == formats.end()) formats.push_back(size);
    }
  }
  if (caps != nullptr) gst_caps_unref(caps);
  return formats;
}

std::int32_t GstVideoStack::deviceProperty(int channel) {
  auto c = find(channel);
  if (!c) return 0;
  std::lock_guard guard(c->lock);
  return c->property;
}

void GstVideoStack::setDeviceProperty(int channel, std::int32_t value) {
  if (auto c = find(channel)) {
    std::lock_guard guard(c->lock);
    // Only remembered and given back by deviceProperty; no camera setting is touched.
    c->property = value;
  }
}

int GstVideoStack::deviceDialog(int, int, std::uint8_t* answer) {
  // Cameras on Linux have no dialogs of their own.
  if (answer != nullptr) *answer = 0;
  return 0;
}

std::u16string GstVideoStack::codecName(int index) { return index == 1 ? u"H.264" : u""; }

void GstVideoStack::chooseCodec(int channel, std::int32_t, std::int32_t bitRate) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  c->bitRate = bitRate > 0 ? bitRate : kDefaultBitRate;
  // x264enc takes a new bit rate while it runs, so no rebuild is needed; without an encoder the
  // value waits for the next build.
  if (c->encoder != nullptr) g_object_set(c->encoder, "bitrate", static_cast<guint>(c->bitRate), nullptr);
}

void GstVideoStack::setFrameSink(int channel, FrameSink* sink) {
  // The channel does not own the sink. A streaming thread may have read the old pointer just
  // before the change, so a sink must stay alive until the channel has been stopped.
  if (auto c = find(channel)) c->sink = sink;
}

int GstVideoStack::openFile(int channel, const std::u16string& path, std::int32_t width, std::int32_t height,
                            std::int32_t frameRate, std::int32_t, FileAudioSink* audio) {
  auto c = find(channel);
  if (!c) return 1;
  GError* error = nullptr;
  gchar* uri = gst_filename_to_uri(narrow(path).c_str(), &error);
  // The text of the error is not used: a null uri is enough to tell that the path could not be
  // converted.
  g_clear_error(&error);
  bool video = false, sound = false;
  std::int64_t lengthMs = 0;
  if (uri != nullptr) {
    // Probing can take up to five seconds, so it is done before the channel's lock is taken.
    GstDiscoverer* discoverer = gst_discoverer_new(kStateWait, nullptr);
    GstDiscovererInfo* info = discoverer != nullptr ? gst_discoverer_discover_uri(discoverer, uri, nullptr) : nullptr;
    if (info != nullptr && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
      GList* videos = gst_discoverer_info_get_video_streams(info);
      GList* audios = gst_discoverer_info_get_audio_streams(info);
      // The stream lists matter only as empty or not; they decide which chains buildLocal makes.
      video = videos != nullptr;
      sound = audios != nullptr;
      gst_discoverer_stream_info_list_free(videos);
      gst_discoverer_stream_info_list_free(audios);
      lengthMs = static_cast<std::int64_t>(gst_discoverer_info_get_duration(info) / GST_MSECOND);
    }
    if (info != nullptr) gst_discoverer_info_unref(info);
    if (discoverer != nullptr) g_object_unref(discoverer);
  }
  std::lock_guard guard(c->lock);
  // Whatever ran before is stopped, but nothing is started here: start or filePlay builds the
  // pipeline. With no usable stream the channel still turns into a file channel and the answer is
  // 1.
  c->teardown();
  c->file = true;
  c->uri = uri != nullptr ? uri : "";
  g_free(uri);
  c->hasVideo = video;
  c->hasAudio = sound;
  c->lengthMs = lengthMs;
  c->seekPercent = 0;
  c->width = width > 0 && height > 0 ? width : kDefaultWidth;
  c->height = width > 0 && height > 0 ? height : kDefaultHeight;
  c->frameRate = frameRate > 0 ? frameRate : kDefaultFrameRate;
  c->audioSink = audio;
  return video || sound ? 0 : 1;
}

void GstVideoStack::filePlay(int channel) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  // For a file with video and no pipeline this only clears the pause mark; start has to build it.
  c->paused = false;
  if (c->pipeline != nullptr) {
    gst_element_set_state(c->pipeline, GST_STATE_PLAYING);
  } else if (c->file && !c->hasVideo && c->hasAudio) {
    // Sound alone is never started as a video channel.
    rebuild(*c);
  }
}

void GstVideoStack::filePause(int channel) { pause(channel); }

// The uri and the probe results stay, so the same file can be started again without opening it
// anew.
void GstVideoStack::fileClose(int channel) { stopBegin(channel); }

void GstVideoStack::fileStreams(int channel, bool* video, bool* audio) {
  *video = *audio = false;
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  *video = c->hasVideo;
  *audio = c->hasAudio;
}

std::int64_t GstVideoStack::fileLength(int channel) {
  auto c = find(channel);
  if (!c) return 0;
  std::lock_guard guard(c->lock);
  return c->lengthMs;
}

void GstVideoStack::fileSeek(int channel, std::int32_t percent) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  // Kept even when nothing is running, so a seek made before the start is carried out by rebuild.
  c->seekPercent = std::clamp(percent, 0, 100);
  if (c->pipeline != nullptr && c->lengthMs > 0)
    gst_element_seek_simple(c->pipeline, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                            c->lengthMs * GST_MSECOND * c->seekPercent / 100);
}

std::int64_t GstVideoStack::filePosition(int channel) {
  auto c = find(channel);
  if (!c) return 0;
  std::lock_guard guard(c->lock);
  gint64 position = 0;
  // No pipeline and a pipeline that cannot answer yet both count as position 0.
  if (c->pipeline == nullptr || !gst_element_query_position(c->pipeline, GST_FORMAT_TIME, &position)) return 0;
  return position / static_cast<gint64>(GST_MSECOND);
}

void GstVideoStack::applyCaption(int channel, int block, const CaptionBlock& caption) {
  auto c = find(channel);
  if (!c || block < 0 || block > 1) return;
  std::lock_guard guard(c->lock);
  c->captions[block] = caption;
  // Applying a caption always turns it on, whatever `enable` the caller passed.
  c->captions[block].enable = -1;
  // A running overlay changes at once; otherwise buildLocal takes the stored block.
  if (GstElement* e = c->captionElements[block])
    g_object_set(e, "silent", FALSE, "text", narrow(caption.text).c_str(), nullptr);
}

void GstVideoStack::disableCaption(int channel, int block) {
  auto c = find(channel);
  if (!c || block < 0 || block > 1) return;
  std::lock_guard guard(c->lock);
  c->captions[block].enable = 0;
  if (GstElement* e = c->captionElements[block]) g_object_set(e, "silent", TRUE, nullptr);
}

void GstVideoStack::setRenderFormat(int channel, std::uint32_t format, std::uint8_t) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  c->format = format;
  // buildRender does not use the size, since the decoder reads it from the stream; the format's
  // low byte is what decides whether samples are accepted.
  const FormatParts parts = decomposeFormat(format);
  c->width = static_cast<int>(parts.width);
  c->height = static_cast<int>(parts.height);
}

void GstVideoStack::setRenderWindow(int channel, WindowId window) {
  auto c = find(channel);
  if (!c) return;
  std::lock_guard guard(c->lock);
  c->window = window;
  // Unlike setWindow this rebuilds in any case, so it also starts a render channel that has no
  // pipeline, even for window 0.
  rebuild(*c);
}

void GstVideoStack::stopRender(int channel) { stopBegin(channel); }

void GstVideoStack::deliverRender(int channel, IXMediaSample* sample, std::int64_t) {
  auto c = find(channel);
  if (!c || sample == nullptr) return;
  const std::uint8_t* data = sample->GetPointer();
  const std::int32_t length = sample->GetActualDataLength();
  if (data == nullptr || length <= 0) return;
  {
    std::lock_guard guard(c->lock);
    // Only H.264 (the stack's code 1) is decoded here.
    if ((c->format & 0xFF) != 1 || c->appsrc == nullptr) return;
    // The bytes are copied, so the sample is free after the call. The lock keeps teardown from
    // removing the appsrc during the push.
    gst_app_src_push_buffer(GST_APP_SRC(c->appsrc), gst_buffer_new_memdup(data, static_cast<gsize>(length)));
  }
  // Reached only by samples that were accepted for decoding; the channel's lock is already
  // released here.
  if (c->recorded) recorderFeed(channel, data, static_cast<std::size_t>(length));
}

std::vector<std::uint8_t> GstVideoStack::snapshot(int channel) {
  auto c = find(channel);
  if (!c) return {};
  GstSample* last = nullptr;
  {
    std::lock_guard guard(c->lastLock);
    // Only a reference is taken under the lock; the slow conversion works on it while new pictures
    // keep arriving.
    if (c->last != nullptr) last = gst_sample_ref(c->last);
  }
  if (last == nullptr) return {};
  GstCaps* png = gst_caps_new_empty_simple("image/png");
  GError* error = nullptr;
  GstSample* picture = gst_video_convert_sample(last, png, kStateWait, &error);
  gst_caps_unref(png);
  gst_sample_unref(last);
  g_clear_error(&error);
  std::vector<std::uint8_t> bytes;
  // A failed or timed-out conversion gives an empty result, the same as a channel that has shown
  // no picture yet.
  if (picture == nullptr) return bytes;
  GstBuffer* buffer = gst_sample_get_buffer(picture);
  GstMapInfo map;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    bytes.assign(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(picture);
  return bytes;
}

// The recorder.

void GstVideoStack::recorderSetPath(const std::u16string& path) {
  std::lock_guard guard(recorderLock_);
  recorder_->path = narrow(path);
}

void GstVideoStack::recorderBegin() {
  std::lock_guard guard(recorderLock_);
  // Only opens the way: the pipeline is built when a picture source is added. Path and sound must
  // be set before that, because startRecorder reads them once.
  recorder_->active = true;
}

void GstVideoStack::recorderAddAudio(int, int) {
  std::lock_guard guard(recorderLock_);
  recorder_->audio = true;
}

void GstVideoStack::recorderRemoveAudio() {
  std::lock_guard guard(recorderLock_);
  recorder_->audio = false;
}

void GstVideoStack::recorderAddScreen(const std::int32_t region[7], int, int) { startRecorder(region, -1); }

void GstVideoStack::recorderAddWindow(const std::int32_t region[7], int, int) { startRecorder(region, -1); }

void GstVideoStack::recorderAddChannel(int channel, int) { startRecorder(nullptr, channel); }

void GstVideoStack::recorderRemoveChannel(int channel) {
  if (auto c = find(channel)) c->recorded = false;
}

// One recording is one MP4 file with one picture source (the screen, a
// part of it, or one channel's H.264) and, when asked for, the terminal's sound.
void GstVideoStack::startRecorder(const std::int32_t* region, int channel) {
  std::lock_guard guard(recorderLock_);
  Recorder& r = *recorder_;
  // Without a begin or a path the call does nothing, and while a recording runs a second picture
  // source is ignored.
  if (!r.active || r.pipeline != nullptr || r.path.empty()) return;
  recorded_.reset();
  GstElement* pipeline = gst_pipeline_new(nullptr);
  watchErrors(pipeline, "recorder");
  GstElement* mux = make("mp4mux");
  GstElement* sink = make("filesink");
  if (sink != nullptr) g_object_set(sink, "location", r.path.c_str(), nullptr);
  bool ok = addChain(pipeline, {mux, sink});
  GstElement* encoded = nullptr;
  GstElement* videoSrc = nullptr;
  if (channel == -1) {
    // The end columns and rows belong to the picture, hence the minus one below: left 100 and
    // right 740 record columns 100 to 739, which are 640.
    GstElement* screen = make("ximagesrc");
    if (screen != nullptr) {
      g_object_set(screen, "use-damage", FALSE, "show-pointer", TRUE, nullptr);
      // left, right, top, bottom; nothing given records the whole screen.
      if (region != nullptr && region[1] > region[0] && region[3] > region[2])
        g_object_set(screen, "startx", static_cast<guint>(region[0]), "endx", static_cast<guint>(region[1] - 1),
                     "starty", static_cast<guint>(region[2]), "endy", static_cast<guint>(region[3] - 1), nullptr);
    }
    GstElement* convert = make("videoconvert");
    GstElement* rate = make("videorate");
    GstElement* raw = capsFilter(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "framerate",
                                                     GST_TYPE_FRACTION, kScreenFrameRate, 1, nullptr));
    encoded = h264Encoder(kScreenFrameRate, 2048);
    // mp4mux does not take the byte-stream form of H.264; the parser repacks it.
    GstElement* parse = make("h264parse");
    ok = addChain(pipeline, {screen, convert, rate, raw, encoded, parse}) && ok && gst_element_link(parse, mux);
  } else {
    videoSrc = make("appsrc");
    if (videoSrc != nullptr) {
      GstCaps* caps = h264Caps();
      // The pushed copies carry no times, so each is stamped on arrival, and that sets the pace of
      // the recording.
      g_object_set(videoSrc, "caps", caps, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME,
                   nullptr);
      gst_caps_unref(caps);
    }
    // The counting probe below needs the element that gives out H.264; here that is the source
    // itself.
    encoded = videoSrc;
    GstElement* parse = make("h264parse");
    ok = addChain(pipeline, {videoSrc, parse}) && ok && gst_element_link(parse, mux);
  }
  GstElement* audioSrc = nullptr;
  if (ok && r.audio) {
    audioSrc = make("appsrc");
    if (audioSrc != nullptr) {
      GstCaps* caps = pcmCaps();
      g_object_set(audioSrc, "caps", caps, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME,
                   nullptr);
      gst_caps_unref(caps);
    }
    GstElement* aac = make("avenc_aac");
    ok = addChain(pipeline, {audioSrc, make("audioconvert"), make("audioresample"), aac}) &&
         gst_element_link(aac, mux);
  }
  if (!ok) {
    std::fprintf(stderr, "confvideo: the recorder could not be built\n");
    gst_object_unref(pipeline);
    return;
  }
  GstPad* counted = gst_element_get_static_pad(encoded, "src");
  gst_pad_add_probe(counted, GST_PAD_PROBE_TYPE_BUFFER, countFrame, this, nullptr);
  gst_object_unref(counted);
  r.pipeline = pipeline;
  r.channel = channel;
  {
    // The channel number is set before the sources appear: recorderFeed compares it only once it
    // sees a video source.
    std::lock_guard feed(r.feedLock);
    r.videoSrc = videoSrc;
    r.audioSrc = audioSrc;
  }
  if (channel != -1) {
    // Marked last, when the sources are ready to take the frames.
    if (auto c = find(channel)) c->recorded = true;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
}

void GstVideoStack::recorderFeed(int channel, const std::uint8_t* data, std::size_t size) {
  Recorder& r = *recorder_;
  // Takes feedLock alone, so a streaming thread is not held up by recorderEnd waiting for the
  // file.
  std::lock_guard feed(r.feedLock);
  // Late frames after the end, and frames from a channel other than the recorded one, are dropped
  // here.
  if (r.videoSrc == nullptr || r.channel != channel) return;
  gst_app_src_push_buffer(GST_APP_SRC(r.videoSrc), gst_buffer_new_memdup(data, size));
}

void GstVideoStack::recorderAudioInput(const void* a, const void* b) {
  // The terminal hands 16 kHz mono 16-bit samples and a pointer to their byte count.
  const auto* data = static_cast<const std::uint8_t*>(a);
  std::int32_t length = 0;
  // `b` must point to four readable bytes; copying them avoids any demand on their alignment.
  std::memcpy(&length, b, sizeof length);
  if (length <= 0) return;
  Recorder& r = *recorder_;
  std::lock_guard feed(r.feedLock);
  if (r.audioSrc == nullptr) return;
  gst_app_src_push_buffer(GST_APP_SRC(r.audioSrc), gst_buffer_new_memdup(data, static_cast<gsize>(length)));
}

void GstVideoStack::recorderEnd() {
  std::lock_guard guard(recorderLock_);
  Recorder& r = *recorder_;
  // Cleared even when nothing runs, so each recording has to ask for begin and sound again.
  r.active = false;
  r.audio = false;
  if (r.pipeline == nullptr) return;
  {
    std::lock_guard feed(r.feedLock);
    for (GstElement* src : {r.videoSrc, r.audioSrc})
      if (src != nullptr) gst_app_src_end_of_stream(GST_APP_SRC(src));
    // Cleared under feedLock right after the end of stream, so no feeder can push behind it.
    r.videoSrc = r.audioSrc = nullptr;
  }
  if (r.channel != -1) {
    if (auto c = find(r.channel)) c->recorded = false;
  }
  // The file is only whole once the muxer has written its index at the end of the stream.
  gst_element_send_event(r.pipeline, gst_event_new_eos());
  GstBus* bus = gst_element_get_bus(r.pipeline);
  // logErrors lets exactly these two kinds of message through to the bus. An error ends the wait
  // early; silence ends it after ten seconds with a note.
  GstMessage* done = gst_bus_timed_pop_filtered(bus, kFinishWait,
                                                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (done == nullptr) std::fprintf(stderr, "confvideo: the recording did not finish in time\n");
  if (done != nullptr) gst_message_unref(done);
  gst_object_unref(bus);
  // Also sets the pointer to null, which lets the next startRecorder go ahead.
  stopPipeline(r.pipeline);
  r.channel = -1;
}

std::unique_ptr<VideoStack> makeGstVideoStack() { return std::make_unique<GstVideoStack>(); }

}  // namespace confvideo
