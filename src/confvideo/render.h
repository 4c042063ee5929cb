// The render object ("video.render"): one render channel of the stack per
// received stream, bound to a host window.
#pragma once

#include <map>
#include <memory>

#include "confvideo/meter.h"
#include "confvideo/object.h"

namespace confvideo {

class CMultMediaProcess;

// Binds one received stream, named by its media id, to one window and the render channel number
// kept in channel_. The process is held by plain pointer, so nothing in this type keeps it alive.
class CRenderManager {
 public:
  CRenderManager(std::uint64_t mediaId, WindowId window, CMultMediaProcess* process);
  ~CRenderManager();
  // Host threads.
  void deliver(IUnknownX* sample, std::int64_t time, std::uint32_t format);
  // Worker.
  void configureIfNeeded();
  void reconfigure(std::uint8_t decoderFlag);
  void picture();
  // The division drops the remainder: a tick() result of 2047 gives 1, and 0 to 1023 gives 0.
  std::int32_t bitRate() { return meter_.tick() / 1024; }
  // Gives -1 as long as no channel number has been stored, and reads the member without taking
  // lock_.
  int channel() const { return channel_; }
  WindowId window() const { return window_; }

 private:
  CMultMediaProcess* process_;
  std::uint64_t mediaId_;
  WindowId window_;
  int channel_ = -1;
  // A mutex can be neither copied nor moved, and so neither can this object; the map in CXDSRender
  // holds it by unique_ptr.
  std::mutex lock_;
  // Starts as 320x240 H.264, the stack's form.
  std::uint32_t format_ = 0x1400F001;
  bool setUp_ = false;
  // Starts true, so a new object counts as configured until this flag is cleared.
  bool configured_ = true;
  BitRateMeter meter_;
};

class CXDSRender final : public CXApp, public IXSampleRender {
 public:
  CONFVIDEO_FORWARD_UNKNOWN
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override;
  HResult Uninitialize() override;

  HResult HasStream(std::uint64_t mediaId) override;
  HResult SetProcess(IUnknownX* process) override;
  HResult Open(std::uint64_t mediaId, WindowId window) override;
  HResult Close(std::uint64_t mediaId) override;
  HResult RecordAll() override;
  HResult UnrecordAll() override;
  HResult Picture(std::uint64_t mediaId) override;
  HResult ReconfigureAll() override;
  HResult BitRates() override;
  HResult Deliver(std::uint64_t mediaId, IUnknownX* sample, std::int64_t time, std::uint32_t format) override;
  // The [4] is not enforced by the language: the parameter is a plain pointer and the caller must
  // supply the four values.
  HResult DisplayValue(std::uint64_t mediaId, const std::int32_t record[4]) override;
  HResult DisplayFlag(std::uint64_t mediaId, std::int32_t flag) override;
  HResult JoinVideoWall(std::uint64_t mediaId, std::int32_t a, std::int32_t b) override;
  HResult LeaveVideoWall(std::uint64_t mediaId) override;
  HResult ReapplyDecoderFlag(std::uint64_t mediaId, std::int32_t flag) override;
  HResult ConfigureIfNeeded(std::uint64_t mediaId) override;

 private:
  template <typename F>
  HResult byId(std::uint64_t mediaId, F&& work);

  CMultMediaProcess* process_ = nullptr;
  // Owns the managers, one per media id; erasing an entry destroys its manager, while adding
  // others leaves existing managers at their addresses.
  std::map<std::uint64_t, std::unique_ptr<CRenderManager>> streams_;
};

}  // namespace confvideo
