/*
 * Shows video streams: each open media id has a manager that ties one render channel of the
 * process's video stack to a window. Samples enter through Deliver, are looked up by id, and reach
 * the stack only while the channel is configured for their format. A changed format is stored and
 * announced to the worker by a message, and ConfigureIfNeeded then sets the channel up and lets
 * samples through again. The stream map and the managers have separate locks, the map's being
 * taken first. SetProcess has to come before Open, which otherwise adds nothing.
 */
#include "confvideo/render.h"

#include "confvideo/media_util.h"
#include "confvideo/process.h"

namespace confvideo {

CRenderManager::CRenderManager(std::uint64_t mediaId, WindowId window, CMultMediaProcess* process)
    : process_(process), mediaId_(mediaId), window_(window) {
  VideoStack* stack = process_->stack();
  if (stack != nullptr) stack->allocateRenderChannel(&channel_);
  {
    std::lock_guard guard(lock_);
    // Sets the channel up with the starting format and marks only setUp_, so configureIfNeeded
    // later knows it must stop the channel before changing it.
    if (!setUp_ && stack != nullptr) {
      stack->setRenderFormat(channel_, format_, process_->decoderFlag());
      stack->setRenderWindow(channel_, window_);
      setUp_ = true;
    }
  }
  const std::string id = mediaIdText(mediaId_);
  process_->fireEvent("/conf/mm/play/video/open", "mmid", &id);
}

CRenderManager::~CRenderManager() {
  // A channel of -1 means none was allocated, so there is nothing to give back.
  if (VideoStack* stack = process_->stack(); stack != nullptr && channel_ != -1) stack->releaseRenderChannel(channel_);
}

void CRenderManager::deliver(IUnknownX* sample, std::int64_t time, std::uint32_t format) {
  // The low byte is the payload code: for 0x12345660, 0x60 goes through payloadToStack. Comparing
  // the translated word keeps format_ in the form setRenderFormat takes.
  const std::uint32_t word = withCode(format, payloadToStack(static_cast<std::uint8_t>(format & 0xFF)));
  std::lock_guard guard(lock_);
  if (word != format_) {
    // A new format: the worker sets the channel up again; until then samples go.
    format_ = word;
    configured_ = false;
    process_->post(kMsgConfigureRender, mediaId_);
    return;
  }
  // Samples repeating the new format arrive here with an equal word and are dropped without
  // posting a second message.
  if (!configured_) return;
  auto* media = queryAs<IXMediaSample>(sample, kIidXMediaSample);
  if (media == nullptr) return;
  // Only samples that get this far count towards the bit rate; those dropped during a format
  // change do not.
  meter_.add(media->GetActualDataLength(), time);
  if (VideoStack* stack = process_->stack()) stack->deliverRender(channel_, media, time);
  // Gives back the reference obtained by queryAs, after the stack has had the sample.
  media->Release();
}

void CRenderManager::configureIfNeeded() {
  std::lock_guard guard(lock_);
  VideoStack* stack = process_->stack();
  // Makes repeated messages harmless: if the format changed twice before the worker ran, the first
  // call applies the latest format_ and the second returns here.
  if (configured_ || stack == nullptr) return;
  if (setUp_) stack->stopRender(channel_);
  stack->setRenderFormat(channel_, format_, process_->decoderFlag());
  stack->setRenderWindow(channel_, window_);
  setUp_ = true;
  configured_ = true;
}

// Restarts the channel whatever its state and leaves configured_ alone, so a stream still waiting
// for its new format goes on dropping samples until configureIfNeeded runs.
void CRenderManager::reconfigure(std::uint8_t decoderFlag) {
  std::lock_guard guard(lock_);
  VideoStack* stack = process_->stack();
  if (stack == nullptr) return;
  stack->stopRender(channel_);
  stack->setRenderFormat(channel_, format_, decoderFlag);
  stack->setRenderWindow(channel_, window_);
}

void CRenderManager::picture() {
  if (VideoStack* stack = process_->stack()) process_->sendPicture(mediaId_, stack->snapshot(channel_));
}

HResult CXDSRender::NonDelegatingQueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return kFail;
  if (iid == kIidXSampleRender) return give(static_cast<IXSampleRender*>(this), out);
  if (iid == kIidObjectIdentity) return give(primary(), out);
  return CXApp::NonDelegatingQueryInterface(iid, out);
}

HResult CXDSRender::Uninitialize() {
  {
    std::lock_guard guard(lock_);
    // Destroying the managers releases their channels. They use their own process pointer, so
    // clearing process_ next does not affect them.
    streams_.clear();
    process_ = nullptr;
  }
  return CXApp::Uninitialize();
}

template <typename F>
HResult CXDSRender::byId(std::uint64_t mediaId, F&& work) {
  // The lock is held while work runs, so Close cannot destroy the manager in the middle of it. The
  // result says only whether the stream was found: 0 if so, 1 if not.
  std::lock_guard guard(lock_);
  const auto it = streams_.find(mediaId);
  if (it == streams_.end()) return 1;
  if (!it->second) {
    softAssert(false, "FALSE");
    return 1;
  }
  work(*it->second);
  return 0;
}

HResult CXDSRender::HasStream(std::uint64_t mediaId) {
  std::lock_guard guard(lock_);
  // 0 means the stream exists, the reverse of a bool.
  return streams_.count(mediaId) != 0 ? 0 : 1;
}

HResult CXDSRender::SetProcess(IUnknownX* process) {
  softAssert(process != nullptr, "pZmProcess");
  std::lock_guard guard(lock_);
  // An object of another type gives null, after which Open adds no streams. No reference is taken,
  // so the process must outlive its use here.
  process_ = dynamic_cast<CMultMediaProcess*>(process);
  return 0;
}

HResult CXDSRender::Open(std::uint64_t mediaId, WindowId window) {
  std::lock_guard guard(lock_);
  // An id already open keeps its first window and still returns 0. Checking before building the
  // manager avoids allocating a spare channel and firing a second open event.
  if (process_ == nullptr || streams_.count(mediaId) != 0) return 0;
  streams_.emplace(mediaId, std::make_unique<CRenderManager>(mediaId, window, process_));
  return 0;
}

HResult CXDSRender::Close(std::uint64_t mediaId) {
  std::lock_guard guard(lock_);
  return streams_.erase(mediaId) != 0 ? 0 : 1;
}

HResult CXDSRender::RecordAll() {
  std::lock_guard guard(lock_);
  if (process_ == nullptr || process_->stack() == nullptr) return 0;
  // Covers the streams open at this moment; Open itself does not add a channel to the recorder.
  for (auto& [id, manager] : streams_) process_->stack()->recorderAddChannel(manager->channel(), 0);
  return 0;
}

HResult CXDSRender::UnrecordAll() {
  std::lock_guard guard(lock_);
  if (process_ == nullptr || process_->stack() == nullptr) return 0;
  for (auto& [id, manager] : streams_) process_->stack()->recorderRemoveChannel(manager->channel());
  return 0;
}

HResult CXDSRender::Picture(std::uint64_t mediaId) {
  return byId(mediaId, [](CRenderManager& m) { m.picture(); });
}

HResult CXDSRender::ReconfigureAll() {
  std::lock_guard guard(lock_);
  if (process_ == nullptr) return 0;
  for (auto& [id, manager] : streams_) manager->reconfigure(process_->decoderFlag());
  return 0;
}

HResult CXDSRender::BitRates() {
  std::lock_guard guard(lock_);
  if (process_ == nullptr || process_->audioReport() == nullptr) return 0;
  for (auto& [id, manager] : streams_) process_->audioReport()->SetSecondStreamValue(id, manager->bitRate());
  return 0;
}

HResult CXDSRender::Deliver(std::uint64_t mediaId, IUnknownX* sample, std::int64_t time, std::uint32_t format) {
  return byId(mediaId, [&](CRenderManager& m) { m.deliver(sample, time, format); });
}

HResult CXDSRender::DisplayValue(std::uint64_t mediaId, const std::int32_t record[4]) {
  return byId(mediaId, [&](CRenderManager& m) { process_->stack()->displayValue(m.channel(), record); });
}

HResult CXDSRender::DisplayFlag(std::uint64_t mediaId, std::int32_t flag) {
  return byId(mediaId, [&](CRenderManager& m) { process_->stack()->displayFlag(m.channel(), flag); });
}

HResult CXDSRender::JoinVideoWall(std::uint64_t mediaId, std::int32_t a, std::int32_t b) {
  return byId(mediaId, [&](CRenderManager& m) { process_->stack()->joinVideoWall(m.channel(), a, b); });
}

HResult CXDSRender::LeaveVideoWall(std::uint64_t mediaId) {
  return byId(mediaId, [&](CRenderManager& m) { process_->stack()->leaveVideoWall(m.channel()); });
}

HResult CXDSRender::ReapplyDecoderFlag(std::uint64_t mediaId, std::int32_t flag) {
  // Uses the caller's flag, not the process's, and keeps only its low byte: 257 becomes 1.
  return byId(mediaId, [&](CRenderManager& m) { m.reconfigure(static_cast<std::uint8_t>(flag)); });
}

HResult CXDSRender::ConfigureIfNeeded(std::uint64_t mediaId) {
  return byId(mediaId, [](CRenderManager& m) { m.configureIfNeeded(); });
}

}  // namespace confvideo
