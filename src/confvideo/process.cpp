/*
 * Runs the media process object: many host calls become messages, and one worker thread takes them
 * in order and drives the capture side, the render side, the audio terminal and the video stack.
 * Settings are merged into stored copies under their own locks, and the worker reads those copies
 * when it gets to the message. Samples, levels and encoded audio bypass the queue and run on the
 * caller's thread. Initialize must succeed before there is a worker, and Uninitialize ends it by
 * letting it run the shutdown itself.
 */
#include "confvideo/process.h"

#include <cstring>

#include "confvideo/capture.h"
#include "confvideo/media_util.h"
#include "text/utf.h"

namespace confvideo {

namespace {

// Guards the three pointers below, which are reached from whatever thread creates, starts,
// destroys or looks up a media process.
std::mutex gLiveLock;
// The media process constructed last. It is a plain pointer without a reference, so live() does
// not keep the object alive.
CMultMediaProcess* gLive = nullptr;
// The two report objects live once per process, shared by media processes.
CRoportInfor* gAudioReport = nullptr;
CRoportInfor* gSettingReport = nullptr;

constexpr int kPoolBuffers = 30;
constexpr std::size_t kPoolBufferSize = 490000;
// The id with all bits set, which joinId gives when both halves are 0xFFFFFFFF.
constexpr std::uint64_t kNoMediaId = ~std::uint64_t{0};

// Takes the low half first, as the interface calls do: low 2 and high 1 give 0x0000000100000002.
std::uint64_t joinId(std::uint32_t low, std::uint32_t high) { return (std::uint64_t{high} << 32) | low; }

template <typename T>
void releaseAndClear(T*& itf) {
  // The slot is emptied before Release, so code that runs during the release finds null there and
  // not a pointer on its way out.
  if (itf != nullptr) {
    T* old = itf;
    itf = nullptr;
    old->Release();
  }
}

}  // namespace

CMultMediaProcess::CMultMediaProcess() {
  std::lock_guard guard(gLiveLock);
  gLive = this;
}

CMultMediaProcess::~CMultMediaProcess() {
  {
    std::lock_guard guard(gLiveLock);
    // A media process constructed later may have taken the slot already; then it must stay.
    if (gLive == this) gLive = nullptr;
    if (gAudioReport == audioReport_) gAudioReport = nullptr;
    if (gSettingReport == settingReport_) gSettingReport = nullptr;
  }
  // The worker is joined by Uninitialize; a host that skipped it still must
  // not leave a thread running over a destroyed object.
  if (worker_.joinable()) {
    // quit_ is set before the wake message goes out, so the worker finds it set when its wait ends
    // and runs shutdown() before the join returns.
    quit_ = true;
    post(kMsgWake);
    worker_.join();
  }
  releaseAndClear(sink_);
  if (audioReport_ != nullptr) audioReport_->NonDelegatingRelease();
  if (settingReport_ != nullptr) settingReport_->NonDelegatingRelease();
}

CMultMediaProcess* CMultMediaProcess::live() {
  std::lock_guard guard(gLiveLock);
  return gLive;
}

HResult CMultMediaProcess::NonDelegatingQueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return kFail;
  // Both ids lead to the same interface pointer. Ids not listed here go on to CXApp and from there
  // to CXObject.
  if (iid == kIidZmMediaInterface || iid == kIidZmMediaInterface2)
    return give(static_cast<IZmMediaInterface2*>(this), out);
  if (iid == kIidDSVideoEnumer) return give(static_cast<IDSVideoEnumer*>(this), out);
  if (iid == kIidAudioEnumer) return give(static_cast<IAudioEnumer*>(this), out);
  return CXApp::NonDelegatingQueryInterface(iid, out);
}

// Gives 0 once the worker is running and 1 when start() failed. start() fails only before it makes
// the worker, so shutdown() can run here on the caller's thread to take down what was already
// built.
HResult CMultMediaProcess::Initialize(IUnknownX* app) {
  softAssert(app != nullptr, "NULL != pUnkApp");
  setHostApp(app);
  if (!start()) {
    softAssert(false, "FALSE");
    shutdown();
    return 1;
  }
  return 0;
}

// Builds the parts in the order they need each other: pool, XML document and reports, then the
// capture and render objects from the host's creator, then the stack. The worker comes last, so it
// starts with the others in place.
bool CMultMediaProcess::start() {
  // The hooks are copied once per start, so a later setMediaHooks does not change a media process
  // that is already running.
  hooks_ = mediaHooks();
  if (!pool_) pool_ = std::make_unique<SamplePool>(kPoolBuffers, kPoolBufferSize);
  {
    std::lock_guard guard(xmlLock_);
    if (!xml_) xml_ = std::make_unique<tinyxml2::XMLDocument>();
  }
  {
    std::lock_guard guard(gLiveLock);
    if (gAudioReport == nullptr) {
      gAudioReport = new CRoportInfor();
      // This one reference belongs to audioReport_. The global only points at the object, which is
      // why the destructor clears it before dropping the reference.
      gAudioReport->NonDelegatingAddRef();
      audioReport_ = gAudioReport;
    }
    if (gSettingReport == nullptr) {
      gSettingReport = new CRoportInfor();
      gSettingReport->NonDelegatingAddRef();
      settingReport_ = gSettingReport;
    }
    // Still null here when an earlier media process made the report; this one then shares it and
    // takes a reference of its own.
    if (audioReport_ == nullptr) {
      audioReport_ = gAudioReport;
      audioReport_->NonDelegatingAddRef();
    }
    if (settingReport_ == nullptr) {
      settingReport_ = gSettingReport;
      settingReport_->NonDelegatingAddRef();
    }
  }

  IUnknownX* app = hostAppRef();
  softAssert(app != nullptr, "m_pMainApp");
  auto* creator = queryAs<IXObjectCreator>(app, kIidXObjectCreator);
  if (app != nullptr) app->Release();
  if (creator == nullptr) return false;
  // Makes one host object by name and returns its application interface with a reference for the
  // caller, or null. The reference on `object` itself is dropped once the query has been made.
  const auto createApp = [&](const char* name) -> IXApplication* {
    IUnknownX* object = nullptr;
    if (creator->CreateObject(text::utf8ToUtf16(name).c_str(), &object) != kOk || object == nullptr) return nullptr;
    auto* app = queryAs<IXApplication>(object, kIidXApplication);
    object->Release();
    return app;
  };
  IUnknownX* self = primaryPointer();
  captureApp_ = createApp("video.capture");
  // queryAs takes a null object and gives null, so a failed createApp needs no test of its own and
  // is caught by the check on capture_.
  capture_ = queryAs<IXSampleCapture>(captureApp_, kIidXSampleCapture);
  softAssert(capture_ != nullptr, "m_pCapture");
  if (capture_ != nullptr) capture_->SetProcess(self);
  // Without a capture side start() fails below in any case, so no render object is made.
  renderApp_ = capture_ != nullptr ? createApp("video.render") : nullptr;
  render_ = queryAs<IXSampleRender>(renderApp_, kIidXSampleRender);
  softAssert(render_ != nullptr, "m_pRender");
  if (render_ != nullptr) render_->SetProcess(self);
  creator->Release();
  if (capture_ == nullptr || render_ == nullptr) return false;

  stack_ = hooks_.makeStack ? hooks_.makeStack() : nullptr;
  if (!stack_ || stack_->initialize() != 0) return false;
  // The sink holds a plain `this`, so the stack must not outlive the object; shutdown() resets it.
  stack_->setDeviceChangeSink([this](bool arrived, const std::u16string& name) {
    const std::string text = text::utf16ToUtf8(name);
    fireEvent(arrived ? "/conf/mm/device/video/arrived" : "/conf/mm/device/video/removed", "device", &text);
  });

  // Uninitialize leaves quit_ set; it has to be cleared before the thread starts, or a second
  // start would end at once.
  quit_ = false;
  worker_ = std::thread([this] { workerMain(); });
  return true;
}

HResult CMultMediaProcess::Uninitialize() {
  quit_ = true;
  // The message carries no work. Posting it takes the queue lock, so the wake-up cannot fall
  // between the worker's test of quit_ and its going to sleep.
  post(kMsgWake);
  // The worker runs the shutdown sequence itself; nothing is released under it.
  if (worker_.joinable()) worker_.join();
  return 0;
}

void CMultMediaProcess::workerMain() {
  const bool manual = hooks_.manualTimer;
  auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    Message message{};
    {
      std::unique_lock guard(queueLock_);
      if (manual) {
        queueReady_.wait(guard, [&] { return !queue_.empty() || quit_; });
      } else {
        queueReady_.wait_until(guard, nextTick, [&] { return !queue_.empty() || quit_; });
      }
      // Quitting comes before the queue, so messages still waiting are not handled.
      if (quit_) break;
      // An empty queue without quit_ means the wait timed out. Waiting messages go first, so an
      // overdue tick is handled once the queue is empty. With the manual timer the wait has no
      // deadline and this branch is not taken.
      if (queue_.empty()) {
        // Counts from the last deadline, not from now, so the time handlers take does not add up.
        // A tick due at 1.0 s and handled at 1.3 s is still followed by one due at 2.0 s.
        nextTick += std::chrono::seconds(1);
        message.id = kMsgTimer;
      } else {
        message = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    // Runs without the queue lock, so other threads and the handlers themselves can post
    // meanwhile.
    handle(message);
  }
  shutdown();
  // The host application goes last because shutdown() still fires events through it.
  setHostApp(nullptr);
}

// Can be called from any thread. The shared `record` keeps the payload alive until the worker has
// handled the message, or until the queue drops it.
void CMultMediaProcess::post(std::uint32_t id, std::uint64_t mediaId, std::intptr_t value,
                             std::shared_ptr<void> record) {
  {
    std::lock_guard guard(queueLock_);
    queue_.push_back({id, mediaId, value, std::move(record)});
  }
  queueReady_.notify_one();
}

// Gives a pointer with a reference for the caller, or null once shutdown() has taken the object
// away. The count goes up under the lock that shutdown() swaps under, so the object cannot
// disappear between the read and AddRef.
IXSampleCapture* CMultMediaProcess::captureRef() {
  std::lock_guard guard(lock_);
  if (capture_ != nullptr) capture_->AddRef();
  return capture_;
}

IXSampleRender* CMultMediaProcess::renderRef() {
  std::lock_guard guard(lock_);
  if (render_ != nullptr) render_->AddRef();
  return render_;
}

// Carries out one message on the worker. An id the capture side knows goes there, and for most
// per-channel messages another id goes to the render side. The references taken here are dropped
// after the switch, so a case must leave with break and not with return.
void CMultMediaProcess::handle(const Message& m) {
  IXSampleCapture* capture = captureRef();
  IXSampleRender* render = renderRef();
  // HasChannel answers 0 for a channel it has.
  const bool isCapture = capture != nullptr && capture->HasChannel(m.mediaId) == 0;
  switch (m.id) {
    case kMsgTimer:
      onTimer();
      break;
    case kMsgOpenWindow:
      if (isCapture) {
        capture->SetWindow(m.mediaId, static_cast<WindowId>(m.value));
        preview_ = true;
      } else if (render != nullptr) {
        render->Open(m.mediaId, static_cast<WindowId>(m.value));
      }
      break;
    case kMsgCloseWindow:
      softAssert(m.mediaId != kNoMediaId, "-1 != iChannID");
      if (isCapture) {
        capture->DetachWindow(m.mediaId);
        preview_ = false;
      } else if (render != nullptr) {
        render->Close(m.mediaId);
      }
      break;
    case kMsgRecord:
      // StartRecord posts 0 and StopRecord posts 1, so the value is the stop flag.
      record(m.value != 0);
      break;
    case kMsgStartCapture:
      // The description belongs to the message, so the pointer is good only while this message is
      // being handled.
      if (capture != nullptr) capture->OpenAndStart(static_cast<const VideoDesc*>(m.record.get()));
      break;
    case kMsgAudioSettings: {
      std::uint32_t mask = 0;
      {
        std::lock_guard guard(audioSettingsLock_);
        mask = audioSettings_.mask;
      }
      // A new input device (0x4), output device (0x8) or open mode (0x400) goes through
      // openAudio(), which applies the other settings afterwards. Without those bits the terminal
      // stays as it is open: a mask of 0x41 only sets setting 1 and the codec.
      if ((mask & (0x4 | 0x8 | 0x400)) != 0) {
        openAudio();
      } else {
        applyTerminalSettings();
      }
      break;
    }
    // These ids reach the terminal unchanged, so the numbers posted by the AudioCommand, SetVolume
    // and AudioLevel methods must be the ones the terminal expects.
    case 8135: case 8136: case 8137: case 8138: case 8139: case 8140: case 8141: case 8142: {
      std::lock_guard guard(audioLock_);
      if (terminal_) terminal_->command(m.id, m.mediaId, static_cast<std::int32_t>(m.value));
      break;
    }
    case kMsgPicture:
      if (isCapture) {
        capture->Picture(m.mediaId);
      } else if (render != nullptr) {
        render->Picture(m.mediaId);
      }
      break;
    case kMsgRefresh:
      if (render != nullptr) render->ReconfigureAll();
      if (capture != nullptr) capture->RefreshAll();
      break;
    case kMsgOverlay:
      if (capture != nullptr) capture->Overlay(static_cast<const std::int32_t*>(m.record.get()));
      break;
    case kMsgEncoder:
      if (capture != nullptr) {
        const auto* ab = static_cast<const std::int32_t*>(m.record.get());
        capture->EncoderSetting(ab[0], ab[1]);
      }
      break;
    case kMsgDisplayValues: {
      const auto* values = static_cast<const std::int32_t*>(m.record.get());
      if (isCapture) {
        capture->DisplayValue(m.mediaId, values);
      } else if (render != nullptr) {
        render->DisplayValue(m.mediaId, values);
      }
      break;
    }
    case kMsgDisplayFlag:
      if (isCapture) {
        capture->DisplayFlag(m.mediaId, static_cast<std::int32_t>(m.value));
      } else if (render != nullptr) {
        render->DisplayFlag(m.mediaId, static_cast<std::int32_t>(m.value));
      }
      break;
    case kMsgDecoderFlag:
      // Id 0 stands for no channel here: the flag is kept in decoderFlag_ and neither side is
      // called.
      if (m.mediaId == 0) {
        decoderFlag_ = static_cast<std::uint8_t>(m.value);
      } else if (isCapture) {
        capture->ReapplyDecoderFlag(m.mediaId, static_cast<std::int32_t>(m.value));
      } else if (render != nullptr) {
        render->ReapplyDecoderFlag(m.mediaId, static_cast<std::int32_t>(m.value));
      }
      break;
    case kMsgConfigureRender:
      if (render != nullptr) render->ConfigureIfNeeded(m.mediaId);
      break;
    default:
      break;
  }
  if (capture != nullptr) capture->Release();
  if (render != nullptr) render->Release();
}

void CMultMediaProcess::postReport(WindowId window, const char* name, IXReportPick* report, bool addRef) {
  // The pointer given to Initialize is cast without a query, so it must be the IXHostApp's own
  // base. Without a host nothing is posted and no reference is added to the report.
  auto* host = static_cast<IXHostApp*>(hostAppRef());
  if (host == nullptr) return;
  if (addRef) report->AddRef();
  host->PostReport(window, name, 0, report);
  host->Release();
}

void CMultMediaProcess::onTimer() {
  if (live() == nullptr) return;
  if (IXSampleRender* render = renderRef()) {
    render->BitRates();
    render->Release();
  }
  if (IXSampleCapture* capture = captureRef()) {
    capture->BitRates();
    capture->Release();
  }
  // Read once, so the window that is tested is also the one posted to, even if
  // SetVideoReportWindow changes it in between.
  const WindowId window = videoReportWindow_;
  if (window != 0 && audioReport_ != nullptr) postReport(window, kReportVideoInfor, audioReport_, true);
}

// Takes the parts down in an order that keeps what later steps need: capture first, then recording
// and audio, then render, and the stack after them, because record(true) still calls the render
// side and the recorder. A second run finds the pointers null and passes through.
void CMultMediaProcess::shutdown() {
  IXApplication* captureApp = nullptr;
  IXApplication* renderApp = nullptr;
  IXSampleCapture* capture = nullptr;
  IXSampleRender* render = nullptr;
  {
    std::lock_guard guard(lock_);
    // After the swap captureRef() gives null to new callers, while those that already hold a
    // reference keep the object. Uninitialize and Release then run without the lock.
    std::swap(captureApp, captureApp_);
    std::swap(capture, capture_);
  }
  if (captureApp != nullptr) captureApp->Uninitialize();
  releaseAndClear(capture);
  releaseAndClear(captureApp);
  record(true);
  stopAudio();
  {
    std::lock_guard guard(lock_);
    std::swap(renderApp, renderApp_);
    std::swap(render, render_);
  }
  if (renderApp != nullptr) renderApp->Uninitialize();
  releaseAndClear(render);
  releaseAndClear(renderApp);
  stack_.reset();
  if (pool_) pool_->drain();
  pool_.reset();
  // fireEvent() uses the document under the same lock, so it finds either a whole document or
  // none.
  std::lock_guard guard(xmlLock_);
  xml_.reset();
}

// Sends the host a path with an optional XML element and an optional object. xmlLock_ is held
// through the call, so events reach the host one at a time. The element is deleted straight
// afterwards, so the host must be done with it when FireEvent returns.
void CMultMediaProcess::fireEvent(const char* path, const char* element, const std::string* text,
                                  const std::string* mmid, IUnknownX* extra) {
  auto* host = static_cast<IXHostApp*>(hostAppRef());
  if (host == nullptr) return;
  std::lock_guard guard(xmlLock_);
  tinyxml2::XMLElement* node = nullptr;
  if (element != nullptr) {
    if (xml_) node = xml_->NewElement(element);
    // Reached when the document is gone, as after shutdown(): an event that needs an element is
    // then dropped, while one with only a path still goes out.
    if (node == nullptr) {
      softAssert(false, "FALSE");
      host->Release();
      return;
    }
    if (text != nullptr) node->SetText(text->c_str());
    if (mmid != nullptr) node->SetAttribute("mmid", mmid->c_str());
  }
  host->FireEvent(text::utf8ToUtf16(path).c_str(), node, extra);
  if (node != nullptr) xml_->DeleteNode(node);
  host->Release();
}

// Delivers on the caller's thread and not through the queue. A sample that comes after the render
// side is gone is dropped, and the call still gives 0.
HResult CMultMediaProcess::RenderVideoSample(std::uint32_t idLow, std::uint32_t idHigh, IUnknownX* sample,
                                             std::int64_t time, std::uint32_t format) {
  if (IXSampleRender* render = renderRef()) {
    render->Deliver(joinId(idLow, idHigh), sample, time, format);
    render->Release();
  }
  return 0;
}

HResult CMultMediaProcess::RenderAudioSample(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
                                             std::int64_t e, std::int64_t f, std::int64_t g) {
  std::lock_guard guard(audioLock_);
  // A call whose first value is 0, or one made while there is no terminal, is ignored and also
  // gives 0.
  if (terminal_ && a != 0) {
    const std::int64_t values[7] = {a, b, c, d, e, f, g};
    terminal_->play(values);
  }
  return 0;
}

// A null sink is reported but still stored, which drops the old one. The sink is kept here for
// encodedAudio() and also handed to the capture side.
HResult CMultMediaProcess::SetEventSink(IXMediaEventSink* sink) {
  softAssert(sink != nullptr, "NULL != pEvent");
  replaceCounted(lock_, sink_, sink);
  if (IXSampleCapture* capture = captureRef()) {
    capture->SetEventSink(sink);
    capture->Release();
  }
  return 0;
}

HResult CMultMediaProcess::StartVideoCapture(const VideoDesc* desc) {
  if (desc == nullptr) {
    softAssert(false, "false");
    return 1;
  }
  // Wider pictures than the channels take are refused whole rather than
  // half-copied with the rest left at defaults.
  if ((desc->mask & 0x8) != 0 && desc->width > 640) {
    // The width counts only when mask bit 0x8 says it was given: 1280 is refused, 640 is taken.
    softAssert(false, "false");
    return 1;
  }
  // The deleter also runs releaseVideoDesc, so what the copy holds is given back whether the
  // worker handles the message or the queue is thrown away.
  auto copy = std::shared_ptr<VideoDesc>(new VideoDesc(), [](VideoDesc* d) {
    releaseVideoDesc(*d);
    delete d;
  });
  copy->inputMode = 0;
  mergeVideoDesc(*copy, *desc);
  // Read beforehand because the arguments of post() have no fixed order, and `copy` may already
  // have been moved from.
  const std::uint64_t id = copy->mediaId;
  post(kMsgStartCapture, id, 0, std::move(copy));
  return 0;
}

// Asks the capture side on the caller's thread. Without one, `desc` stays as it was and the result
// is still 0.
HResult CMultMediaProcess::GetVideoCaptureInfo(VideoDesc* desc) {
  if (IXSampleCapture* capture = captureRef()) {
    capture->Info(desc);
    capture->Release();
  }
  return 0;
}

HResult CMultMediaProcess::SetRecordSettings(const RecordSettings* record) {
  if (record == nullptr) {
    softAssert(false, "pRecord");
    return 1;
  }
  std::lock_guard guard(recordLock_);
  RecordSettings& s = recordSettings_;
  const std::uint32_t mask = record->mask;
  // The mask is replaced, not added to, while fields without a bit keep their old values. After a
  // call with 0x1 and one with 0x10, recordAudio is still stored but record() leaves audio out, so
  // one call has to name all that a recording uses.
  s.mask = mask;
  if (mask & 0x1) s.recordAudio = record->recordAudio;
  if (mask & 0x1000) s.source = record->source;
  if (mask & 0x2) s.recordVideo = record->recordVideo;
  if (mask & 0x8) std::memcpy(s.region, record->region, sizeof s.region);
  if (mask & 0x40) s.value40 = record->value40;
  if (mask & 0x80) s.value80 = record->value80;
  if (mask & 0x100) s.recordWindow = record->recordWindow;
  if (mask & 0x200) std::memcpy(s.value200, record->value200, sizeof s.value200);
  if (mask & 0x400) s.value400 = record->value400;
  if (mask & 0x800) s.text800 = record->text800;
  if (mask & 0x2000) s.text2000 = record->text2000;
  if (mask & 0x10) s.outputPath = record->outputPath;
  if (mask & 0x20) {
    // The new object gains its reference before the old one loses its own, so setting the same
    // object again cannot destroy it.
    if (record->object20 != nullptr) record->object20->AddRef();
    if (s.object20 != nullptr) s.object20->Release();
    s.object20 = record->object20;
  }
  if (mask & 0x10000) s.value10000 = record->value10000;
  return 0;
}

HResult CMultMediaProcess::Unsupported8(std::int32_t) {
  softAssert(false, "FALSE");
  return 0;
}

HResult CMultMediaProcess::SetAudioSettings(const AudioSettings* settings) {
  if (settings == nullptr) {
    softAssert(false, "false");
    return 1;
  }
  {
    std::lock_guard guard(audioSettingsLock_);
    AudioSettings& s = audioSettings_;
    const std::uint32_t mask = settings->mask;
    s.mask = mask;
    // These three are copied whatever the mask says, so the caller has to fill them each time.
    s.always0 = settings->always0;
    s.always60 = settings->always60;
    s.always64 = settings->always64;
    if (mask & 0x1) s.setting1 = settings->setting1;
    if (mask & 0x2) s.setting2 = settings->setting2;
    if (mask & 0x10) s.setting3 = settings->setting3;
    // One bit covers three fields; the last two are the closing arguments openAudio() passes to
    // the terminal.
    if (mask & 0x80) {
      s.value80 = settings->value80;
      s.openArg5 = settings->openArg5;
      s.openArg6 = settings->openArg6;
    }
    if (mask & 0x20) s.value20 = settings->value20;
    if (mask & 0x40) s.codec = settings->codec;
    if (mask & 0x400) s.openMode = settings->openMode;
    for (auto [bit, from, to] : {std::tuple{0x200u, settings->object200, &s.object200},
                                 std::tuple{0x100u, settings->object100, &s.object100}}) {
      // A field whose bit is clear keeps its object. With the bit set, null clears the field, and
      // AddRef again comes before Release in case both are the same object.
      if ((mask & bit) == 0) continue;
      if (from != nullptr) from->AddRef();
      if (*to != nullptr) (*to)->Release();
      *to = from;
    }
    if (mask & 0x4) s.inputDevice = settings->inputDevice;
    if (mask & 0x8) s.outputDevice = settings->outputDevice;
    if (mask & 0x800) s.value800 = settings->value800;
  }
  post(kMsgAudioSettings);
  return 0;
}

// Without a terminal the problem is reported, `info` stays as it was and the result is still 0.
HResult CMultMediaProcess::GetAudioInfo(AudioInfo* info) {
  softAssert(info != nullptr, "NULL != pAudio");
  std::lock_guard guard(audioLock_);
  softAssert(terminal_ != nullptr, "NULL != m_pIAudioTerm");
  if (info == nullptr || !terminal_) return 0;
  std::int32_t values[3] = {};
  terminal_->info(values);
  info->value8 = values[0];
  info->value12 = values[1];
  info->value16 = values[2];
  // Gives 4 or 0, not 1 or 0: state flags of 6 come out as 4.
  info->flag20 = terminal_->stateFlags() & 4;
  return 0;
}

HResult CMultMediaProcess::OpenVideoWindow(std::uint32_t idLow, std::uint32_t idHigh, WindowId window) {
  // The window travels in the message's value, and handle() casts it back to a WindowId.
  post(kMsgOpenWindow, joinId(idLow, idHigh), static_cast<std::intptr_t>(window));
  return 0;
}

HResult CMultMediaProcess::CloseVideoWindow(std::uint32_t idLow, std::uint32_t idHigh) {
  post(kMsgCloseWindow, joinId(idLow, idHigh));
  return 0;
}

HResult CMultMediaProcess::CapturePicture(std::uint32_t idLow, std::uint32_t idHigh) {
  post(kMsgPicture, joinId(idLow, idHigh));
  return 0;
}

HResult CMultMediaProcess::StartRecord() {
  post(kMsgRecord, 0, 0);
  return 0;
}

HResult CMultMediaProcess::StopRecord() {
  post(kMsgRecord, 0, 1);
  return 0;
}

HResult CMultMediaProcess::AudioCommand8135() {
  post(8135);
  return 0;
}
HResult CMultMediaProcess::AudioCommand8136() {
  post(8136);
  return 0;
}
HResult CMultMediaProcess::AudioCommand8137(std::uint32_t idLow, std::uint32_t idHigh) {
  post(8137, joinId(idLow, idHigh));
  return 0;
}
HResult CMultMediaProcess::AudioCommand8138(std::uint32_t idLow, std::uint32_t idHigh) {
  post(8138, joinId(idLow, idHigh));
  return 0;
}
HResult CMultMediaProcess::AudioCommand8139(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t value) {
  post(8139, joinId(idLow, idHigh), value);
  return 0;
}
HResult CMultMediaProcess::SetVolume(std::int32_t volume) {
  // The range is only reported, not enforced: 100 prints the assertion and is still posted as 100.
  softAssert(volume >= 0 && volume < 100, "iVolume >= 0 && iVolume < 100");
  post(8140, 0, volume);
  return 0;
}
HResult CMultMediaProcess::AudioLevel8141(std::int32_t value) {
  post(8141, 0, value);
  return 0;
}
HResult CMultMediaProcess::AudioLevel8142(std::int32_t value) {
  post(8142, 0, value);
  return 0;
}

HResult CMultMediaProcess::SetAudioReportWindow(WindowId window) {
  // Takes effect without going through the queue. With 0, levels() and postFilePosition() still
  // store their values but post nothing.
  audioReportWindow_ = window;
  return 0;
}

HResult CMultMediaProcess::SetVideoReportWindow(WindowId window) {
  videoReportWindow_ = window;
  return 0;
}

HResult CMultMediaProcess::RefreshStreams() {
  post(kMsgRefresh);
  return 0;
}

// The block is packed, one byte followed by eight 32-bit numbers, 1 + 8 * 4 = 33 bytes. It is
// copied out here because the worker reads it after this call has returned.
HResult CMultMediaProcess::OverlaySettings(const std::uint8_t block[33]) {
  if (block == nullptr) {
    softAssert(false, "false");
    return 1;
  }
  auto record = std::shared_ptr<std::int32_t[]>(new std::int32_t[9]);
  record[0] = block[0];
  for (int i = 0; i < 8; ++i) {
    // The numbers start at offsets 1, 5, 9 and so on, so they are not aligned. They are put
    // together byte by byte, lowest first: 2C 01 00 00 gives 300.
    const std::uint8_t* p = block + 1 + 4 * i;
    record[i + 1] = static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                              std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
  }
  // Shares ownership with the array pointer, so the array is freed in the right way although the
  // message holds only a void pointer.
  post(kMsgOverlay, 0, 0, std::shared_ptr<void>(record, record.get()));
  return 0;
}

HResult CMultMediaProcess::EncoderSetting(const std::int32_t block[3]) {
  if (block == nullptr) {
    softAssert(false, "false");
    return 1;
  }
  // With a zero first number nothing is posted and the call still gives 0; the other two become
  // the worker's pair.
  if (block[0] != 0) {
    auto record = std::shared_ptr<std::int32_t[]>(new std::int32_t[2]{block[1], block[2]});
    post(kMsgEncoder, 0, 0, std::shared_ptr<void>(record, record.get()));
  }
  return 0;
}

HResult CMultMediaProcess::DisplayValues(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t a, std::int32_t b,
                                         std::int32_t c, std::int32_t d) {
  // The first two values change places on the way: 1, 2, 3, 4 reaches the channel as 2, 1, 3, 4.
  auto record = std::shared_ptr<std::int32_t[]>(new std::int32_t[4]{b, a, c, d});
  post(kMsgDisplayValues, joinId(idLow, idHigh), 0, std::shared_ptr<void>(record, record.get()));
  return 0;
}

HResult CMultMediaProcess::DisplayFlag(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t flag) {
  post(kMsgDisplayFlag, joinId(idLow, idHigh), flag);
  return 0;
}

HResult CMultMediaProcess::DecoderFlag(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t flag) {
  post(kMsgDecoderFlag, joinId(idLow, idHigh), flag);
  return 0;
}

// Makes the terminal once; later calls keep the one there is and ignore their arguments. start()
// fills in hooks_, so before Initialize there is nothing to make it with and the result is 1.
HResult CMultMediaProcess::CreateAudioTerminal(std::int32_t a, std::int32_t b) {
  std::lock_guard guard(audioLock_);
  if (!terminal_ && hooks_.makeTerminal) terminal_ = hooks_.makeTerminal(this, a, b);
  return terminal_ ? 0 : 1;
}

// The pointer handed out carries a reference that the caller has to release.
HResult CMultMediaProcess::ObjectPointer(IUnknownX** out) {
  if (out == nullptr) return kFail;
  return NonDelegatingQueryInterface(kIidUnknown, reinterpret_cast<void**>(out));
}

// Sends the terminal the settings named by the last mask. They are copied out first, so
// audioSettingsLock_ is free again before audioLock_ is taken.
void CMultMediaProcess::applyTerminalSettings() {
  AudioSettings s;
  {
    std::lock_guard guard(audioSettingsLock_);
    s.mask = audioSettings_.mask;
    s.setting1 = audioSettings_.setting1;
    s.setting2 = audioSettings_.setting2;
    s.setting3 = audioSettings_.setting3;
    s.codec = audioSettings_.codec;
  }
  std::lock_guard guard(audioLock_);
  if (!terminal_) return;
  if (s.mask & 0x1) terminal_->setting(1, s.setting1);
  if (s.mask & 0x2) terminal_->setting(2, s.setting2);
  if (s.mask & 0x10) terminal_->setting(3, s.setting3);
  if (s.mask & 0x40) terminal_->setCodec(s.codec, 0x9800);
}

void CMultMediaProcess::openAudio() {
  std::u16string input, output;
  std::int32_t mode = 0, a = 0, b = 0;
  bool prepare = false;
  {
    std::lock_guard guard(audioSettingsLock_);
    input = audioSettings_.inputDevice;
    output = audioSettings_.outputDevice;
    mode = audioSettings_.openMode;
    a = audioSettings_.openArg5;
    b = audioSettings_.openArg6;
    prepare = (audioSettings_.mask & 0x800) != 0;
  }
  // Both names must have been given, in this call or an earlier one. Until then nothing is opened
  // and no event is sent.
  if (input.empty() || output.empty()) return;
  int started = 0;
  {
    std::lock_guard guard(audioLock_);
    if (!terminal_) return;
    // Turns a name into a device id, or -1 for a name the terminal does not place in its list.
    // With three devices, index 2 is looked up and index 3 gives -1.
    const auto idOf = [&](const std::u16string& name, bool in) {
      const int index = terminal_->deviceIndex(name, in);
      return index >= 0 && index < terminal_->deviceCount(in) ? terminal_->deviceId(index, in) : -1;
    };
    if (prepare) terminal_->prepareOpen();
    started = terminal_->open(mode, idOf(input, true), idOf(output, false), 1, a, b);
  }
  // The terminal answers non-zero when audio started, so a failed open is announced as a stop. The
  // event goes out after audioLock_ is released, which lets the host call the audio methods while
  // handling it.
  fireEvent(started != 0 ? "/conf/mm/capture/audio/start" : "/conf/mm/capture/audio/stop", nullptr, nullptr,
            nullptr, primaryPointer());
  applyTerminalSettings();
}

void CMultMediaProcess::stopAudio() {
  std::unique_ptr<AudioTerminal> terminal;
  {
    std::lock_guard guard(audioLock_);
    // Once moved out, other threads find no terminal and drop their audio, and close() runs
    // without audioLock_ held.
    terminal = std::move(terminal_);
  }
  if (!terminal) return;
  terminal->close();
  fireEvent("/conf/mm/capture/audio/stop", nullptr, nullptr, nullptr, primaryPointer());
}

// Starts or stops a recording from a copy of the stored settings. A source takes part only when
// its mask bit is set and its value asks for it. Without a stack or a recorder nothing happens.
void CMultMediaProcess::record(bool stop) {
  if (!stack_ || !stack_->hasRecorder()) return;
  RecordSettings s;
  {
    std::lock_guard guard(recordLock_);
    s = recordSettings_;
    // The copy is used after the lock is gone, when SetRecordSettings may already have released
    // the object, so the pointer is not kept in it.
    s.object20 = nullptr;
  }
  // The two middle numbers change places: a stored region of 10, 20, 300, 200 is passed on as 10,
  // 300, 20, 200, followed by the three single values.
  const std::int32_t region[7] = {s.region[0], s.region[2], s.region[1], s.region[3],
                                  s.value80, s.value40, s.value10000};
  const bool audio = (s.mask & 0x1) && s.recordAudio != 0;
  const bool window = (s.mask & 0x100) && s.recordWindow != 0;
  const bool screen = (s.mask & 0x1000) && s.source == u"SCREEN";
  const bool video = (s.mask & 0x2) && s.recordVideo != 0;
  if (!stop) {
    // Without an output path nothing can start. The host gets an event, and the call to
    // record(true) ends a recording already under way and clears the mask.
    if ((s.mask & 0x10) == 0) {
      fireEvent("record.errer");
      record(true);
      return;
    }
    stack_->recorderSetPath(s.outputPath);
    if (audio) {
      // One start can call recorderBegin up to three times, for audio, screen and video, while the
      // stop branch calls recorderEnd once.
      stack_->recorderBegin();
      recording_ = true;
      stack_->recorderAddAudio(0, 0);
    }
    if (window) stack_->recorderAddWindow(region, 0, 0);
    if (screen) {
      stack_->recorderBegin();
      recording_ = true;
      stack_->recorderAddScreen(region, 0, 0);
    }
    if (video) {
      stack_->recorderBegin();
      recording_ = true;
      if (IXSampleCapture* capture = captureRef()) {
        capture->RecordAll();
        capture->Release();
      }
      if (IXSampleRender* render = renderRef()) {
        render->RecordAll();
        render->Release();
      }
    }
    return;
  }
  // The stop works from the mask the start used, which is why the mask is cleared only at the end.
  // Sources are removed before the recorder ends.
  if (audio) stack_->recorderRemoveAudio();
  if (window) stack_->recorderRemoveWindow();
  if (screen) stack_->recorderRemoveScreen();
  if (video) {
    if (IXSampleCapture* capture = captureRef()) {
      capture->UnrecordAll();
      capture->Release();
    }
    if (IXSampleRender* render = renderRef()) {
      render->UnrecordAll();
      render->Release();
    }
  }
  // shutdown() stops recording even when none was started; the flag keeps recorderEnd from being
  // called without a begin.
  if (recording_) {
    stack_->recorderEnd();
    recording_ = false;
  }
  std::lock_guard guard(recordLock_);
  // The values stay but the mask does not, so the next start needs a new SetRecordSettings call;
  // without one it finds no output path bit and reports an error.
  recordSettings_.mask = 0;
}

// Copies an encoded block into a pool sample and hands it to the event sink on the calling thread.
// The result is 1 whether or not the block was delivered.
int CMultMediaProcess::encodedAudio(const std::uint8_t* data, std::int32_t length, std::uint32_t timeMs,
                                    std::int32_t stop, const std::uint64_t* mediaId) {
  if (!pool_ || data == nullptr || length < 0) return 1;
  // A block that does not fit a buffer is refused rather than overrunning it.
  if (static_cast<std::size_t>(length) > pool_->bufferSize()) {
    softAssert(false, "FALSE");
    return 1;
  }
  PoolSample* sample = pool_->take();
  std::memcpy(sample->GetPointer(), data, static_cast<std::size_t>(length));
  // Milliseconds become units of 100 ns: 20 ms gives 200000. The time is widened first, because in
  // 32 bits the product would overflow after about 429496 ms, some seven minutes.
  sample->set(length, std::int64_t{timeMs} * 10000, stop);
  std::int32_t codec = 0;
  {
    std::lock_guard guard(audioSettingsLock_);
    codec = audioSettings_.codec;
  }
  // The sink is called outside lock_ with a reference of its own, so SetEventSink can replace it
  // meanwhile.
  IXMediaEventSink* sink = nullptr;
  {
    std::lock_guard guard(lock_);
    sink = sink_;
    if (sink != nullptr) sink->AddRef();
  }
  if (sink != nullptr) {
    // A block without a media id goes out with id 0. The sink takes the low half first, then the
    // high half.
    const std::uint64_t id = mediaId != nullptr ? *mediaId : 0;
    sink->OnMediaSample(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32), sample,
                        audioSequence_++, static_cast<std::uint32_t>(codec), 0);
    sink->Release();
  }
  // Drops the reference held since take(), so a sink that wants the sample after its call needs
  // its own.
  sample->Release();
  return 1;
}

// The two arguments select the form. With p at -1, q is the address of a block of stream levels;
// with q at 1, p is a single value; with q at 0, p is the address of two settings. A null address
// gives 0.
int CMultMediaProcess::levels(std::intptr_t p, std::intptr_t q) {
  const WindowId window = audioReportWindow_;
  if (p == -1) {
    if (q == 0) return 0;
    // The block starts with a 32-bit count, and entries of 16 bytes follow from offset 8, each
    // with the id first and the level 8 bytes in. The second entry thus has its id at 24 and its
    // level at 32.
    const auto* block = reinterpret_cast<const std::uint8_t*>(q);
    std::int32_t n = 0;
    std::memcpy(&n, block, sizeof n);
    audioReport_->SetStreamValue(0, 0);
    for (std::int32_t i = 0; i < n; ++i) {
      std::uint64_t id = 0;
      std::int32_t level = 0;
      std::memcpy(&id, block + 8 + 16 * i, sizeof id);
      std::memcpy(&level, block + 16 + 16 * i, sizeof level);
      audioReport_->SetStreamValue(id, level);
    }
    if (window != 0) postReport(window, kReportAudioVolume, audioReport_, true);
    return 1;
  }
  if (q == 1) {
    audioReport_->SetValue(static_cast<std::int32_t>(p));
    if (window != 0) postReport(window, kReportMicVolume, audioReport_, true);
    return 1;
  }
  if (q == 0) {
    if (p == 0) return 0;
    std::int32_t values[2];
    std::memcpy(values, reinterpret_cast<const void*>(p), sizeof values);
    // -1 marks a setting that is not being reported: the pair -1, 40 updates settingReport_ with
    // 40 and leaves the other report alone.
    if (values[1] != -1) {
      settingReport_->SetValue(values[1]);
      if (window != 0) postReport(window, kReportMicVolumeSeting, settingReport_, false);
    }
    if (values[0] != -1) {
      audioReport_->SetStreamValue(CRoportInfor::kSpecialKey, values[0]);
      if (window != 0) postReport(window, kReportSystemVolumeSeting, audioReport_, false);
    }
  }
  return 1;
}

HResult CMultMediaProcess::GetCount(std::uint32_t* count) {
  softAssert(count != nullptr, "NULL != dwNum");
  if (count != nullptr && stack_) *count = static_cast<std::uint32_t>(stack_->deviceCount());
  return 0;
}

HResult CMultMediaProcess::GetName(std::int32_t index, std::u16string* name) {
  std::u16string found;
  // The name goes through `found`, so the caller's string is untouched when the lookup fails. It
  // is cut to 100 UTF-16 units.
  if (name != nullptr && stack_ && stack_->deviceName(index, &found) == 0) *name = found.substr(0, 100);
  return 0;
}

// As in the three methods below, the result is 0 even without a terminal, and the output then
// keeps its old value, so callers should set it beforehand.
HResult CMultMediaProcess::DeviceCount(std::uint8_t input, std::int32_t* count) {
  std::lock_guard guard(audioLock_);
  if (terminal_ && count != nullptr) *count = terminal_->deviceCount(input != 0);
  return 0;
}

HResult CMultMediaProcess::DeviceIndex(const char16_t* name, std::uint8_t input, std::int32_t* index) {
  std::lock_guard guard(audioLock_);
  if (terminal_ && name != nullptr && index != nullptr) *index = terminal_->deviceIndex(name, input != 0);
  return 0;
}

HResult CMultMediaProcess::DeviceId(std::int32_t index, std::uint8_t input, std::int32_t* id) {
  std::lock_guard guard(audioLock_);
  if (terminal_ && id != nullptr) *id = terminal_->deviceId(index, input != 0);
  return 0;
}

HResult CMultMediaProcess::DeviceName(std::int32_t index, std::uint8_t input, std::u16string* name) {
  std::lock_guard guard(audioLock_);
  if (terminal_ && name != nullptr) *name = terminal_->deviceName(index, input != 0);
  return 0;
}

void CMultMediaProcess::sendPicture(std::uint64_t mediaId, std::vector<std::uint8_t> bytes) {
  // An empty picture sends no event.
  if (bytes.empty()) return;
  auto* stream = new PictureStream(std::move(bytes));
  // A new object counts 0, so this reference keeps the stream alive during the event. The host
  // must add its own to keep it, because the release below otherwise deletes the stream.
  stream->NonDelegatingAddRef();
  const std::string id = mediaIdText(mediaId);
  fireEvent("/conf/mm/capture/picture", "paramer", &id, nullptr, stream);
  stream->NonDelegatingRelease();
}

void CMultMediaProcess::setFileAudio(bool on) {
  std::lock_guard guard(audioLock_);
  if (!terminal_) return;
  if (on) {
    terminal_->beginFileAudio();
  } else {
    terminal_->endFileAudio();
  }
}

void CMultMediaProcess::clearFileAudioStarted() {
  std::lock_guard guard(audioLock_);
  fileAudioStarted_ = false;
}

void CMultMediaProcess::terminalFileAudioFlag(std::uint8_t flag) {
  std::lock_guard guard(audioLock_);
  if (terminal_) terminal_->fileAudioFlag(flag);
}

// Blocks that arrive without a terminal are dropped and leave fileAudioStarted_ as it was, so the
// first block to reach a terminal still begins file audio.
void CMultMediaProcess::fileAudio(const std::uint8_t* data, std::int32_t length) {
  std::lock_guard guard(audioLock_);
  if (!terminal_) return;
  // The first block after a stop begins file audio again.
  if (!fileAudioStarted_) {
    terminal_->beginFileAudio();
    fileAudioStarted_ = true;
  }
  terminal_->writeFileAudio(data, length);
}

void CMultMediaProcess::postFilePosition(std::int64_t position) {
  // One place per process, as the receiving window reads it by address.
  static std::atomic<std::int64_t> gFilePosition{0};
  // Stored even when no window is set. The report carries the address and not the number, so a
  // slow reader sees the newest position and not the one at the time of posting.
  gFilePosition = position;
  const WindowId window = audioReportWindow_;
  if (window == 0) return;
  auto* host = static_cast<IXHostApp*>(hostAppRef());
  if (host == nullptr) return;
  host->PostReport(window, kReportFilePlayPosition, 0, &gFilePosition);
  host->Release();
}

// Gives 1 in every case; a null argument is reported and dropped, and without a recorder the data
// is ignored.
int CMultMediaProcess::recorderAudio(const void* a, const void* b) {
  if (a == nullptr || b == nullptr) {
    softAssert(false, "FALSE");
    return 1;
  }
  if (stack_ && stack_->hasRecorder()) stack_->recorderAudioInput(a, b);
  return 1;
}

}  // namespace confvideo
