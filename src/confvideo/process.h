// The media process ("video.videoprocess"): owns the video stack, creates the
// capture and render objects through the host, runs the one worker thread on
// which stream work happens, and reports events and measurements to the host.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include <tinyxml2.h>

#include "confvideo/hooks.h"
#include "confvideo/meter.h"
#include "confvideo/object.h"
#include "confvideo/report.h"
#include "confvideo/sample_pool.h"

namespace confvideo {

// Worker message ids.
enum : std::uint32_t {
  // The numbers are written out, so adding or moving an entry leaves the other ids as they are. An
  // id also tells the worker how to read the rest of a Message.
  kMsgOpenWindow = 8114,
  kMsgCloseWindow = 8119,
  kMsgRecord = 8130,
  kMsgStartCapture = 8131,
  kMsgAudioSettings = 8132,
  kMsgPicture = 8147,
  kMsgRefresh = 8148,
  kMsgOverlay = 8155,
  kMsgEncoder = 8157,
  kMsgDisplayValues = 8159,
  kMsgDisplayFlag = 8160,
  kMsgDecoderFlag = 8161,
  kMsgConfigureRender = 8162,
  // tickNow() sends this through post(), so a manual tick runs on the worker like any other
  // message and not on the caller's thread.
  kMsgTimer = 1,
  kMsgWake = 2,
};

// The two private bases are callbacks: outside code cannot convert the process to them and gets
// them only where the class hands itself out, as fileAudioSink() does.
class CMultMediaProcess final : public CXApp,
                                public IZmMediaInterface2,
                                public IDSVideoEnumer,
                                public IAudioEnumer,
                                private AudioNetAgent,
                                private FileAudioSink {
 public:
  CMultMediaProcess();
  ~CMultMediaProcess() override;

  // One set of overrides serves each base that declares these three, so a caller holding any of
  // the interfaces works on the same reference count.
  HResult QueryInterface(const Guid& iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
  std::uint32_t AddRef() override { return NonDelegatingAddRef(); }
  std::uint32_t Release() override { return NonDelegatingRelease(); }
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override;

  HResult Initialize(IUnknownX* app) override;
  HResult Uninitialize() override;

  // The stream id comes in as two 32-bit halves, while Message and the render object carry it as
  // one 64-bit value, so it has to be joined before it is posted or looked up.
  HResult RenderVideoSample(std::uint32_t idLow, std::uint32_t idHigh, IUnknownX* sample, std::int64_t time,
                            std::uint32_t format) override;
  HResult RenderAudioSample(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d, std::int64_t e,
                            std::int64_t f, std::int64_t g) override;
  HResult SetEventSink(IXMediaEventSink* sink) override;
  // A placeholder that keeps its slot: dropping it would shift the virtual methods declared after
  // it for callers using the interface.
  HResult Reserved4(std::int32_t) override { return 0; }
  HResult StartVideoCapture(const VideoDesc* desc) override;
  HResult GetVideoCaptureInfo(VideoDesc* desc) override;
  HResult SetRecordSettings(const RecordSettings* record) override;
  HResult Unsupported8(std::int32_t) override;
  HResult SetAudioSettings(const AudioSettings* settings) override;
  HResult GetAudioInfo(AudioInfo* info) override;
  HResult OpenVideoWindow(std::uint32_t idLow, std::uint32_t idHigh, WindowId window) override;
  HResult CloseVideoWindow(std::uint32_t idLow, std::uint32_t idHigh) override;
  HResult Reserved13(std::int32_t, std::int32_t, std::int32_t) override { return 0; }
  // Answers 1 where the other placeholders answer 0, so it must not be folded into them.
  HResult Reserved14(std::int32_t, std::int32_t, std::int32_t) override { return 1; }
  HResult CapturePicture(std::uint32_t idLow, std::uint32_t idHigh) override;
  HResult StartRecord() override;
  HResult StopRecord() override;
  HResult AudioCommand8135() override;
  HResult AudioCommand8136() override;
  HResult AudioCommand8137(std::uint32_t idLow, std::uint32_t idHigh) override;
  HResult AudioCommand8138(std::uint32_t idLow, std::uint32_t idHigh) override;
  HResult AudioCommand8139(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t value) override;
  HResult SetVolume(std::int32_t volume) override;
  HResult AudioLevel8141(std::int32_t value) override;
  HResult AudioLevel8142(std::int32_t value) override;
  HResult Reserved26(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return 0; }
  HResult SetAudioReportWindow(WindowId window) override;
  HResult SetVideoReportWindow(WindowId window) override;
  HResult RefreshStreams() override;
  // The 33 is only a note to the reader: the language passes a bare pointer, so a shorter block is
  // not caught at compile time. The same goes for the 3 in EncoderSetting.
  HResult OverlaySettings(const std::uint8_t block[33]) override;
  HResult EncoderSetting(const std::int32_t block[3]) override;
  HResult DisplayValues(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t a, std::int32_t b, std::int32_t c,
                        std::int32_t d) override;
  HResult DisplayFlag(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t flag) override;
  HResult DecoderFlag(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t flag) override;
  HResult CreateAudioTerminal(std::int32_t a, std::int32_t b) override;
  HResult ObjectPointer(IUnknownX** out) override;

  // IDSVideoEnumer
  HResult GetCount(std::uint32_t* count) override;
  HResult GetName(std::int32_t index, std::u16string* name) override;
  // An overload of Reserved4(std::int32_t) above, told apart by its empty parameter list; each
  // overrides a different virtual method.
  HResult Reserved4() override { return 0; }
  // IDSVideoEnumer and IAudioEnumer share their first slot's placeholder.
  HResult Reserved1() override { return 0; }

  // IAudioEnumer
  HResult DeviceCount(std::uint8_t input, std::int32_t* count) override;
  HResult DeviceIndex(const char16_t* name, std::uint8_t input, std::int32_t* index) override;
  HResult DeviceId(std::int32_t index, std::uint8_t input, std::int32_t* id) override;
  HResult DeviceName(std::int32_t index, std::uint8_t input, std::u16string* name) override;

  // For the capture and render objects, on the worker unless said otherwise.
  VideoStack* stack() { return stack_.get(); }
  // Render channels read this when their format is set, so a new value reaches an open channel
  // only when that channel is configured again.
  std::uint8_t decoderFlag() const { return decoderFlag_; }
  bool previewOpen() const { return preview_; }
  // May be null, which CXDSRender::BitRates checks for. The pointer is returned without adding a
  // reference.
  CRoportInfor* audioReport() { return audioReport_; }
  // Any thread. An element named `element` with `text` and the "mmid"
  // attribute when given; no element when `element` is null.
  void fireEvent(const char* path, const char* element = nullptr, const std::string* text = nullptr,
                 const std::string* mmid = nullptr, IUnknownX* extra = nullptr);
  // Sends a still picture of a stream; nothing when there is none.
  void sendPicture(std::uint64_t mediaId, std::vector<std::uint8_t> bytes);
  // File-playback audio in the terminal: begin (play) or end.
  void setFileAudio(bool on);
  void clearFileAudioStarted();
  void terminalFileAudioFlag(std::uint8_t flag);
  // The conversion compiles only inside the class, because the base is private. The result is this
  // same object, so it must not be used after the process is gone.
  FileAudioSink* fileAudioSink() { return this; }
  // Tells the audio report window where a played file stands.
  void postFilePosition(std::int64_t position);
  // Any thread.
  void post(std::uint32_t id, std::uint64_t mediaId = 0, std::intptr_t value = 0,
            std::shared_ptr<void> record = nullptr);
  // Fires the worker's timer once (for a process whose timer is manual).
  void tickNow() { post(kMsgTimer); }
  // Stays true until the thread is joined, even if workerMain has already returned.
  bool workerRunning() const { return worker_.joinable(); }

  static CMultMediaProcess* live();

 private:
  // The record travels as shared_ptr<void>, which still runs the right deleter for the original
  // type, so a message dropped unhandled frees its payload. The type itself is lost, so the
  // handler must cast back by id.
  struct Message {
    std::uint32_t id;
    std::uint64_t mediaId;
    std::intptr_t value;
    std::shared_ptr<void> record;
  };

  bool start();
  void workerMain();
  void handle(const Message& message);
  void onTimer();
  void shutdown();
  void record(bool stop);
  void stopAudio();
  void applyTerminalSettings();
  void openAudio();
  void postReport(WindowId window, const char* name, IXReportPick* report, bool addRef);
  IXSampleCapture* captureRef();
  IXSampleRender* renderRef();

  // AudioNetAgent
  int encodedAudio(const std::uint8_t* data, std::int32_t length, std::uint32_t timeMs, std::int32_t stop,
                   const std::uint64_t* mediaId) override;
  int levels(std::intptr_t p, std::intptr_t q) override;
  int recorderAudio(const void* a, const void* b) override;
  // FileAudioSink, on a stack thread.
  void fileAudio(const std::uint8_t* data, std::int32_t length) override;

  // Members are destroyed in reverse order, so the hooks and the pool outlive stack_, and the
  // terminal goes before the stack. Reordering these declarations changes that teardown.
  MediaHooks hooks_;
  std::unique_ptr<SamplePool> pool_;
  std::mutex xmlLock_;
  std::unique_ptr<tinyxml2::XMLDocument> xml_;
  // From here to sink_ these are raw pointers: destroying the members releases nothing, so any
  // reference held through them must be given back explicitly first.
  CRoportInfor* audioReport_ = nullptr;
  CRoportInfor* settingReport_ = nullptr;
  IXApplication* captureApp_ = nullptr;
  IXSampleCapture* capture_ = nullptr;
  IXApplication* renderApp_ = nullptr;
  IXSampleRender* render_ = nullptr;
  IXMediaEventSink* sink_ = nullptr;
  // Render managers fetch this through stack() on each use and test it for null. Close the streams
  // before resetting it, since a manager destroyed afterwards skips releasing its channel.
  std::unique_ptr<VideoStack> stack_;

  std::mutex queueLock_;
  // Waits can end without a notify, so a waiter has to look at queue_ and quit_ again each time it
  // wakes.
  std::condition_variable queueReady_;
  std::deque<Message> queue_;
  // Atomic, so it can be read without queueLock_, but setting it does not by itself wake a thread
  // waiting on queueReady_.
  std::atomic<bool> quit_{false};
  // Must be joined before the object is destroyed: a std::thread that is still joinable ends the
  // program in its destructor.
  std::thread worker_;

  // This and decoderFlag_ are plain values without a lock of their own, which is why their getters
  // belong to the worker.
  bool preview_ = false;
  std::uint8_t decoderFlag_ = 0;
  // Each window is read and written whole without a lock, but the two are independent, so a reader
  // may see one changed before the other.
  std::atomic<WindowId> videoReportWindow_{0};
  std::atomic<WindowId> audioReportWindow_{0};

  // Audio, audio settings and recording have separate mutexes, so work under one does not hold up
  // the others. Code that needs two at once must take them in the same order everywhere to avoid a
  // deadlock.
  std::mutex audioLock_;
  std::unique_ptr<AudioTerminal> terminal_;
  bool fileAudioStarted_ = false;
  std::mutex audioSettingsLock_;
  AudioSettings audioSettings_;
  std::mutex recordLock_;
  RecordSettings recordSettings_;
  bool recording_ = false;
  // Atomic increments give each caller a different number without taking a lock.
  std::atomic<std::int64_t> audioSequence_{0};
};

}  // namespace confvideo
