// The capture object ("video.capture") and its capture manager: one local
// video source (a camera or a played file) on a channel of the video stack,
// whose encoded frames go to the host's event sink.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "confvideo/meter.h"
#include "confvideo/object.h"
#include "confvideo/video_stack.h"

namespace confvideo {

class CMultMediaProcess;

// Fields of a descriptor the host means, by mask bit.
inline constexpr std::uint64_t kDescFormatFlag = std::uint64_t{1} << 37;

// Copies the fields of `from` that its mask selects into `to`, with the mask
// and the always-copied values; interface fields take their own reference.
void mergeVideoDesc(VideoDesc& to, const VideoDesc& from);
// Drops the references the interface fields of `desc` hold.
void releaseVideoDesc(VideoDesc& desc);

class CCaptureManager final : public CXObject, public IDSVideoDialog, private FrameSink {
 public:
  // All operations but frame delivery run on the media process's worker.
  CCaptureManager(std::uint64_t mediaId, CMultMediaProcess* process);
  ~CCaptureManager() override;
  CONFVIDEO_FORWARD_UNKNOWN
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override;

  void setEventSink(IXMediaEventSink* sink) { replaceCounted(sinkLock_, sink_, sink); }
  // A re-keyed entry speaks for its new stream.
  void setMediaId(std::uint64_t mediaId) { mediaId_ = mediaId; }
  std::uint64_t mediaId() const { return mediaId_; }
  void apply(const VideoDesc& desc);
  void start(bool force);
  void stopCapture();
  void stopFile();
  void close();
  void refresh();
  void info(VideoDesc* desc);
  void setWindow(WindowId window);
  void detachWindow();
  void reapplyDecoderFlag(std::uint8_t flag);
  void picture();
  void encoderSetting(std::int32_t a, std::int32_t b);
  void overlay(const std::int32_t record[9]);
  void caption(const CaptionRecord& record);
  // The channel the stack knows this source by: the camera's, else the file's.
  int channel() const { return captureChannel_ != -1 ? captureChannel_ : fileChannel_; }
  std::int32_t bitRate() { return meter_.tick() / 1024; }
  void reportFilePosition();

  // IDSVideoDialog
  HResult ShowDialog1() override { return dialog(1); }
  HResult Unsupported2() override { return 1; }
  HResult Unsupported3() override { return 1; }
  HResult Unsupported4() override { return 1; }
  HResult Reserved5() override { return 0; }
  HResult Reserved6() override { return 0; }
  HResult Reserved7() override { return 0; }
  HResult ShowDialog8() override { return dialog(8); }
  HResult Unsupported9() override { return 1; }
  HResult Unsupported10() override { return 1; }
  HResult ShowDialog11() override { return dialog(11); }
  HResult ShowDialog12() override { return dialog(12); }
  HResult OpenDialog13() override { return openDialog(13); }
  HResult Reserved14() override { return 0; }
  HResult Reserved15() override { return 0; }
  HResult OpenDialog16() override { return openDialog(16); }
  HResult OpenDialog17() override { return openDialog(17); }

 protected:
  IUnknownX* primary() override { return static_cast<IDSVideoDialog*>(this); }

 private:
  // Stack thread.
  void frameDelivered(IUnknownX* sample, std::int64_t time, std::uint32_t format) override;

  bool fileMode() const { return desc_.fileMode != 0; }
  bool openCamera();
  bool openFile();
  void configureCamera();
  void configureFile();
  bool selectInput(int channel);
  void applyCommand(int channel, bool file);
  void sendStartEvents(bool file);
  void reapplyRecords(bool file);
  void disableRecords(int channel);
  void sendStop();
  void pauseReports();
  HResult dialog(int which);
  HResult openDialog(int which);
  std::string lowId() const;
  std::string idText() const;
  VideoStack* stack();

  CMultMediaProcess* process_;
  std::atomic<std::uint64_t> mediaId_;
  std::mutex sinkLock_;
  IXMediaEventSink* sink_ = nullptr;
  BitRateMeter meter_;
  std::u16string deviceName_;
  std::u16string filePath_;
  VideoDesc desc_;
  std::mutex recordsLock_;
  std::int32_t overlay_[9] = {};
  CaptionRecord caption_;
  std::atomic<std::uint32_t> formatCache_{0};
  std::int32_t lastPlayState_ = 2;
  std::int32_t fileState_ = 0;
  std::string fileType_ = "nosupport";
  std::int64_t fileLength_ = 0;
  std::int32_t filePercent_ = 0;
  int captureChannel_ = -1;
  int fileChannel_ = -1;
  WindowId preview_ = 0;
};

class CXDSDevCapture final : public CXApp, public IXSampleCapture {
 public:
  CONFVIDEO_FORWARD_UNKNOWN
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override;
  HResult Uninitialize() override;

  HResult HasChannel(std::uint64_t mediaId) override;
  HResult OpenAndStart(const VideoDesc* desc) override;
  HResult Info(VideoDesc* desc) override;
  HResult Overlay(const std::int32_t values[9]) override;
  HResult Caption(const CaptionRecord* record) override;
  HResult BitRates() override;
  HResult RefreshAll() override;
  HResult SetProcess(IUnknownX* process) override;
  HResult Close(std::uint64_t mediaId) override;
  HResult EncoderSetting(std::int32_t a, std::int32_t b) override;
  HResult SetWindow(std::uint64_t mediaId, WindowId window) override;
  HResult DetachWindow(std::uint64_t mediaId) override;
  HResult RecordAll() override;
  HResult UnrecordAll() override;
  HResult Picture(std::uint64_t mediaId) override;
  HResult SetEventSink(IXMediaEventSink* sink) override;
  HResult DisplayValue(std::uint64_t mediaId, const std::int32_t record[4]) override;
  HResult DisplayFlag(std::uint64_t mediaId, std::int32_t flag) override;
  HResult JoinVideoWall(std::uint64_t mediaId, std::int32_t a, std::int32_t b) override;
  HResult LeaveVideoWall(std::uint64_t mediaId) override;
  HResult ReapplyDecoderFlag(std::uint64_t mediaId, std::int32_t flag) override;
  ~CXDSDevCapture() override;

 private:
  template <typename F>
  HResult byId(std::uint64_t mediaId, F&& work);
  template <typename F>
  HResult onFirst(F&& work);

  CMultMediaProcess* process_ = nullptr;
  IXMediaEventSink* sink_ = nullptr;
  std::map<std::uint64_t, CCaptureManager*> channels_;
};

}  // namespace confvideo
