// The capture object ("video.capture"): the local capture channels keyed by
// media id, each routed to its manager.
#pragma once

#include "confvideo/object.h"

namespace confvideo {

class CMultMediaProcess;

class CXDSDevCapture final : public CXApp, public IXSampleCapture {
 public:
  CONFVIDEO_FORWARD_UNKNOWN
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override;
  HResult Uninitialize() override;

  HResult HasChannel(std::uint64_t) override { return 1; }
  HResult OpenAndStart(const VideoDesc* desc) override;
  HResult Info(VideoDesc*) override { return noChannel(); }
  HResult Overlay(const std::int32_t*) override { return noChannel(); }
  HResult Caption(const void*) override { return 1; }
  HResult BitRates() override { return 0; }
  HResult RefreshAll() override { return 0; }
  HResult SetProcess(IUnknownX* process) override;
  HResult Close(std::uint64_t) override { return 1; }
  HResult EncoderSetting(std::int32_t, std::int32_t) override { return noChannel(); }
  HResult SetWindow(std::uint64_t, WindowId) override { return 1; }
  HResult DetachWindow(std::uint64_t) override { return 1; }
  HResult RecordAll() override { return 0; }
  HResult UnrecordAll() override { return 0; }
  HResult Picture(std::uint64_t) override { return 1; }
  HResult SetEventSink(IXMediaEventSink* sink) override;
  HResult DisplayValue(std::uint64_t, const std::int32_t*) override { return 1; }
  HResult DisplayFlag(std::uint64_t, std::int32_t) override { return 1; }
  HResult JoinVideoWall(std::uint64_t, std::int32_t, std::int32_t) override { return 1; }
  HResult LeaveVideoWall(std::uint64_t) override { return 1; }
  HResult ReapplyDecoderFlag(std::uint64_t, std::int32_t) override { return 1; }
  ~CXDSDevCapture() override;

 private:
  // Operations on the first channel with no channel open.
  static HResult noChannel();

  CMultMediaProcess* process_ = nullptr;
  IXMediaEventSink* sink_ = nullptr;
};

}  // namespace confvideo
