/*
 * Runs the local video source of a conference, which is a camera or a played file. CXDSDevCapture
 * holds the managers by media id under its lock and passes calls on to them; each CCaptureManager
 * drives channels of the process's VideoStack. OpenAndStart merges a VideoDesc into the stored
 * one, and start() reads its mask to choose between a full set-up and a single change. State is
 * told through events of the process, and frames come back through frameDelivered to the event
 * sink. SetProcess must come before OpenAndStart, which makes no manager without a process.
 */
#include "confvideo/capture.h"

#include "confvideo/media_util.h"
#include "confvideo/process.h"

namespace confvideo {

namespace {

// Bits after which a camera or a file channel is set up from scratch.
constexpr std::uint64_t kCameraFullConfig = 0x4 | 0x8 | 0x10 | 0x20 | 0x8000 | 0x800000 | kDescFormatFlag;
// Differs from the camera's set in two bits: it leaves out 0x20, the device name, and adds
// 0x1000000, the file mode.
constexpr std::uint64_t kFileFullConfig = 0x4 | 0x8 | 0x10 | 0x8000 | 0x800000 | 0x1000000 | kDescFormatFlag;
constexpr std::uint64_t kInputSelection = 0x10000 | 0x20000;

// The new object is referenced before the old one is released. If both are the same object and
// this slot holds its last reference, the other order would destroy it halfway.
void replaceItf(IUnknownX*& slot, IUnknownX* next) {
  if (next != nullptr) next->AddRef();
  if (slot != nullptr) slot->Release();
  slot = next;
}

}  // namespace

void mergeVideoDesc(VideoDesc& to, const VideoDesc& from) {
  const std::uint64_t m = from.mask;
  // The mask is replaced, not combined, while the fields below add up over the calls. After a call
  // with 0x8 for 640 by 480 and one with 0x4 for a bit rate, the mask is 0x4 and the size is still
  // 640 by 480. start() relies on this to see what the last call changed and still have the full
  // settings at hand.
  to.mask = m;
  to.always1 = from.always1;
  to.always2 = from.always2;
  if (m & 0x20) to.deviceName = from.deviceName;
  if (m & 0x40000) to.text = from.text;
  if (m & 0x1) to.value1 = from.value1;
  if (m & 0x80) to.value80 = from.value80;
  if (m & 0x40) to.value40 = from.value40;
  if (m & 0x2) to.value2 = from.value2;
  if (m & 0x10) to.frameRate = from.frameRate;
  if (m & 0x4) to.bitRate = from.bitRate;
  if (m & 0x8) {
    to.width = from.width;
    to.height = from.height;
  }
  if (m & 0x100) to.mediaId = from.mediaId;
  if (maskHas(m, kInputSelection)) {
    to.inputMode = from.inputMode;
    to.inputName = from.inputName;
  }
  // The three interface members are counted references; releaseVideoDesc gives them back, so a
  // copy made here must go through replaceItf and not through plain assignment.
  if (m & 0x400) replaceItf(to.object400, from.object400);
  if (m & 0x200) replaceItf(to.object200, from.object200);
  if (m & 0x4000) replaceItf(to.dialog, from.dialog);
  if (m & 0x80000) to.formatList = from.formatList;
  if (m & 0x1000) {
    to.playing = from.playing;
    to.videoCommand = from.videoCommand;
  }
  if (m & 0x100000) to.deviceProperty = from.deviceProperty;
  if (m & 0x200000) to.devicePropertySet = from.devicePropertySet;
  if (m & 0x400000) to.currentInput = from.currentInput;
  if (m & 0x800000) to.value800000 = from.value800000;
  if (m & 0x2000) to.fileCommand = from.fileCommand;
  if (m & 0x1000000) to.fileMode = from.fileMode;
  if (m & 0x2000000) to.filePath = from.filePath;
  if (m & 0x8000000) to.fileAudio = from.fileAudio;
  if (m & 0x4000000) to.filePercent = from.filePercent;
  if (m & 0x10000000) to.value10000000 = from.value10000000;
  if (m & kDescFormatFlag) to.formatFlag = from.formatFlag;
}

void releaseVideoDesc(VideoDesc& desc) {
  for (IUnknownX** itf : {&desc.object400, &desc.object200, &desc.dialog}) replaceItf(*itf, nullptr);
}

CCaptureManager::CCaptureManager(std::uint64_t mediaId, CMultMediaProcess* process)
    : process_(process), mediaId_(mediaId) {
  softAssert(process != nullptr, "NULL != pCMultMediaProcess");
}

// Lets go of the sink and of the interfaces held in desc_. Stack channels are given back by
// close(), not here.
CCaptureManager::~CCaptureManager() {
  setEventSink(nullptr);
  releaseVideoDesc(desc_);
}

HResult CCaptureManager::NonDelegatingQueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return kFail;
  if (iid == kIidDSVideoDialog) return give(static_cast<IDSVideoDialog*>(this), out);
  return CXObject::NonDelegatingQueryInterface(iid, out);
}

VideoStack* CCaptureManager::stack() { return process_ != nullptr ? process_->stack() : nullptr; }

// The low 32 bits of the media id as decimal text: 0x100000002 gives "2". Events that carry the id
// beside another value mostly use this form, while idText() starts from the full id.
std::string CCaptureManager::lowId() const { return std::to_string(static_cast<std::uint32_t>(mediaId_.load())); }

std::string CCaptureManager::idText() const { return mediaIdText(mediaId_); }

void CCaptureManager::apply(const VideoDesc& desc) { mergeVideoDesc(desc_, desc); }

// An earlier file channel is stopped first. The camera channel is left alone here, because whether
// the file has a picture is known only once configureFile has opened it.
bool CCaptureManager::openFile() {
  VideoStack* s = stack();
  filePath_ = desc_.filePath;
  if (fileChannel_ != -1) stopFile();
  return s->allocateChannel(&fileChannel_) == 0;
}

bool CCaptureManager::openCamera() {
  VideoStack* s = stack();
  deviceName_ = desc_.deviceName;
  if (fileChannel_ == -1 && captureChannel_ != -1) {
    s->releaseChannel(captureChannel_);
    captureChannel_ = -1;
  }
  if (fileChannel_ != -1) stopFile();
  if (s->allocateChannel(&captureChannel_) != 0) {
    captureChannel_ = -1;
    return false;
  }
  // A channel that cannot be bound to the device is released again and the member set back to -1,
  // so that later calls do not take it for an open camera.
  if (s->bindDevice(captureChannel_, deviceName_) != 0) {
    s->recover();
    s->releaseChannel(captureChannel_);
    captureChannel_ = -1;
    return false;
  }
  // Leaves 0x20 as the one bit set, which is part of kCameraFullConfig. start() therefore goes on
  // to configureCamera, even if the request also carried an input choice or a play command that
  // would have sent it down the short way.
  desc_.mask = 0x20;
  return true;
}

// Brings the channel in line with desc_. Without force the mask decides how much is done; with
// force, as refresh() calls it, nothing is opened anew but the existing channel is configured in
// full.
void CCaptureManager::start(bool force) {
  VideoStack* s = stack();
  if (s == nullptr) return;
  const std::uint64_t mask = desc_.mask;
  // Any of these three bits opens the source again, and fileMode() tells which source. If that
  // fails, the stop event tells that this id has no video, and nothing is configured.
  if (!force && (mask & (0x20 | 0x40000 | 0x1000000)) != 0) {
    if (!(fileMode() ? openFile() : openCamera())) {
      const std::string id = idText();
      process_->fireEvent("/conf/mm/capture/video/stop", "mmid", &id);
      return;
    }
  }
  if (!fileMode()) {
    // An input choice or a play command is carried out alone, the input choice first. Other
    // settings in the same request stay stored in desc_ until the next full configuration.
    if (!force && (maskHas(desc_.mask, kInputSelection) || (desc_.mask & 0x1000))) {
      if (maskHas(desc_.mask, kInputSelection)) {
        selectInput(captureChannel_);
      } else {
        applyCommand(captureChannel_, false);
      }
      return;
    }
    // A new bit rate alone (0x4) sets the camera up from scratch, while 0x200000 alone just passes
    // the device property to the running channel.
    if (force || (desc_.mask & kCameraFullConfig) != 0) {
      configureCamera();
    } else if (desc_.mask & 0x200000) {
      s->setDeviceProperty(captureChannel_, desc_.devicePropertySet);
    }
    return;
  }
  // With none of the full set-up bits, one change is made at most, by the first test that matches:
  // a request with both 0x2000 and 0x4000000 runs the command and does not seek.
  if (!force && (desc_.mask & kFileFullConfig) == 0) {
    if (maskHas(desc_.mask, kInputSelection)) {
      selectInput(fileChannel_);
    } else if (desc_.mask & 0x2000) {
      applyCommand(fileChannel_, true);
    } else if (desc_.mask & 0x200000) {
      // A device property means nothing to a file.
    } else if (desc_.mask & 0x8000000) {
      process_->terminalFileAudioFlag(desc_.fileAudio);
    } else if (desc_.mask & 0x4000000) {
      s->fileSeek(fileChannel_, desc_.filePercent);
    }
    return;
  }
  configureFile();
}

// The stack selects an input by its position in its own list, so the name is looked up there first
// and must match exactly. Any inputMode other than 0 is passed as 1. An unknown name changes
// nothing and gives false.
bool CCaptureManager::selectInput(int channel) {
  const std::vector<std::u16string> names = stack()->inputs(channel);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != desc_.inputName) continue;
    stack()->selectInput(channel, desc_.inputMode == 0 ? 0 : 1, static_cast<int>(i));
    return true;
  }
  return false;
}

// A play/pause (camera) or play/pause/stop/close (file) command; the same
// command twice does nothing.
void CCaptureManager::applyCommand(int channel, bool file) {
  VideoStack* s = stack();
  const std::int32_t command = file ? desc_.fileCommand : desc_.videoCommand;
  if (command == lastPlayState_) return;
  static const char* const kStates[] = {"play", "pause", "stop", "close"};
  // A camera knows commands 0 and 1, a file 0 to 3. The test also keeps the index into kStates
  // within its four entries, and a refused command is not remembered in lastPlayState_.
  if (command < 0 || command > (file ? 3 : 1)) return;
  if (!file) {
    if (command == 0) {
      s->play(channel);
    } else {
      s->pause(channel);
    }
    desc_.playing = command == 0 ? 1 : 0;
  } else {
    switch (command) {
      case 0: s->filePlay(channel); break;
      case 1: s->filePause(channel); break;
      // Stop is a seek to the start followed by a pause. The file stays open, so a later play
      // begins at the beginning; command 3 is the one that closes it.
      case 2:
        s->fileSeek(channel, 0);
        s->filePause(channel);
        break;
      default: s->fileClose(channel); break;
    }
    fileState_ = command;
    // The sound follows the picture: it is on for play and off for the other three commands, and
    // closing also clears the mark that it was started.
    if (command == 3) process_->clearFileAudioStarted();
    process_->setFileAudio(command == 0);
  }
  lastPlayState_ = command;
  const std::string text = kStates[command];
  const std::string id = lowId();
  process_->fireEvent(file ? "/conf/mm/play/file/state" : "/conf/mm/play/video/state", "video", &text, &id);
}

// Takes the overlay and both caption blocks off a channel that is about to be stopped. The stored
// records are not touched, so reapplyRecords can bring them back.
void CCaptureManager::disableRecords(int channel) {
  VideoStack* s = stack();
  s->disableOverlay(channel);
  s->disableCaption(channel, 0);
  s->disableCaption(channel, 1);
}

// Rebuilds the open camera channel in a fixed order: drawings and window off, stop, new format,
// play, then window, frame sink and codec, and start last, when the sink and codec are in place.
// Without a channel it does nothing.
void CCaptureManager::configureCamera() {
  VideoStack* s = stack();
  const int ch = captureChannel_;
  if (ch == -1) return;
  disableRecords(ch);
  s->detachWindow(ch);
  s->stopBegin(ch);
  s->pause(ch);
  s->stopEnd(ch);
  // Zero makes frameDelivered work out the format word again from the first frame after the
  // restart; the old word could belong to another codec.
  formatCache_ = 0;
  s->setCaptureFormat(ch, desc_.width, desc_.height, desc_.frameRate, desc_.formatFlag);
  s->play(ch);
  if (process_->previewOpen()) s->setWindow(ch, preview_);
  // The channel has just been set playing, so a play command that follows counts as a repeat,
  // while a pause gets through.
  lastPlayState_ = 0;
  s->setFrameSink(ch, this);
  s->chooseCodec(ch, 1, desc_.bitRate);
  s->start(ch);
  sendStartEvents(false);
  reapplyRecords(false);
}

void CCaptureManager::configureFile() {
  VideoStack* s = stack();
  const int ch = fileChannel_;
  if (ch == -1) return;
  disableRecords(ch);
  s->detachWindow(ch);
  s->stopBegin(ch);
  s->fileClose(ch);
  formatCache_ = 0;
  s->openFile(ch, filePath_, desc_.width, desc_.height, desc_.frameRate, desc_.formatFlag,
              process_->fileAudioSink());
  s->filePlay(ch);
  bool video = false, audio = false;
  s->fileStreams(ch, &video, &audio);
  fileLength_ = s->fileLength(ch);
  // filePercent_ is the position reportFilePosition last worked out, so a file that refresh() sets
  // up again goes on from about where it was.
  s->fileSeek(ch, filePercent_);
  // A file with a picture takes the camera's place, so the camera channel is released before the
  // file's frames are wired to the window and the sink.
  if (video) {
    if (captureChannel_ != -1) {
      s->releaseChannel(captureChannel_);
      captureChannel_ = -1;
    }
    if (process_->previewOpen()) s->setWindow(ch, preview_);
    s->setFrameSink(ch, this);
    s->chooseCodec(ch, 1, desc_.bitRate);
    s->start(ch);
  }
  // The streams found decide the type: picture without sound gives "onlyvideo", and neither gives
  // "nosupport".
  fileType_ = video && audio ? "audiovideo" : video ? "onlyvideo" : audio ? "onlyaudio" : "nosupport";
  const bool playable = fileType_ != "nosupport";
  const std::string id = lowId();
  process_->fireEvent("/conf/mm/file/type", "filetype", &fileType_, &id);
  const std::string state = playable ? "play" : "close";
  process_->fireEvent("/conf/mm/play/file/state", "state", &state, &id);
  // Records the state as if it had been a command, so that applyCommand ignores a repeated play of
  // a file that already plays. A file without usable streams is kept as 2, stop.
  desc_.fileCommand = playable ? 0 : 2;
  lastPlayState_ = desc_.fileCommand;
  const std::string length = std::to_string(fileLength_);
  process_->fireEvent("/conf/mm/capture/filelength", "filelength", &length, &id);
  sendStartEvents(true);
  if (desc_.mask & 0x1000000) fileState_ = 0;
  if (video) {
    reapplyRecords(true);
  } else if (!desc_.deviceName.empty()) {
    // Sound alone: the camera shows beside it.
    desc_.fileMode = 0;
    if (openCamera()) configureCamera();
    desc_.fileMode = 1;
  }
}

void CCaptureManager::sendStartEvents(bool file) {
  const std::string id = lowId();
  process_->fireEvent("/conf/mm/capture/video/start", "mmid", nullptr, &id);
  const std::string play = "play";
  process_->fireEvent(file ? "/conf/mm/play/file/state" : "/conf/mm/play/video/state", "video", &play, &id);
}

// Shows the stored caption and overlay again on a restarted channel; for a
// file, blocks that are off are switched off explicitly.
void CCaptureManager::reapplyRecords(bool file) {
  VideoStack* s = stack();
  const int ch = channel();
  // overlay_ and caption_ are written by overlay() and caption() under the same lock, so neither
  // record can change while it is being applied.
  std::lock_guard guard(recordsLock_);
  // A record can ask to stay hidden after a restart: the captions through keepHidden at 1, the
  // overlay through its last value, overlay_[8], at 1.
  if (caption_.keepHidden != 1) {
    for (int i = 0; i < 2; ++i) {
      if (caption_.blocks[i].enable == -1) {
        s->applyCaption(ch, i, caption_.blocks[i]);
      } else if (file) {
        s->disableCaption(ch, i);
      }
    }
  }
  if (overlay_[8] != 1) {
    if (overlay_[0] != 0) {
      s->applyOverlay(ch, overlay_);
    } else if (file) {
      s->disableOverlay(ch);
    }
  }
}

void CCaptureManager::stopCapture() {
  if (captureChannel_ != -1) {
    stack()->releaseChannel(captureChannel_);
    captureChannel_ = -1;
  }
  // The two events are sent even when no camera channel was open, whereas stopFile() says nothing
  // without a file channel.
  const std::string text = idText();
  const std::string id = lowId();
  process_->fireEvent("/conf/mm/capture/video/stop", "mmid", &text);
  process_->fireEvent("/conf/mm/play/video/state", "mmid", nullptr, &id);
}

void CCaptureManager::stopFile() {
  if (fileChannel_ == -1) return;
  // The file's sound is switched off before its channel goes.
  process_->setFileAudio(false);
  process_->clearFileAudioStarted();
  stack()->releaseChannel(fileChannel_);
  fileChannel_ = -1;
  const std::string id = lowId();
  process_->fireEvent("/conf/mm/play/file/state", "mmid", nullptr, &id);
}

void CCaptureManager::close() {
  if (stack() == nullptr) return;
  stopCapture();
  stopFile();
}

// The full set-up reports "play", so pauseReports() has to come after it for a paused source to
// end up shown as paused. The window is set last, and only while the preview is open.
void CCaptureManager::refresh() {
  if (stack() == nullptr) return;
  start(true);
  pauseReports();
  if (process_->previewOpen()) setWindow(preview_);
}

void CCaptureManager::pauseReports() {
  const std::string pause = "pause";
  const std::string id = idText();
  if (!fileMode()) {
    // configureCamera has just set lastPlayState_ to 0, so what tells an earlier pause is
    // desc_.playing. If the last request itself carried a play command (0x1000), no pause is
    // reported.
    if ((desc_.mask & 0x1000) == 0 && desc_.playing == 0 && lastPlayState_ != 1)
      process_->fireEvent("/conf/mm/play/video/state", "video", &pause, &id);
    return;
  }
  if ((desc_.mask & 0x2000) == 0 && (fileType_ == "onlyvideo" || fileType_ == "audiovideo") && fileState_ == 1) {
    lastPlayState_ = 1;
    process_->fireEvent("/conf/mm/play/file/state", "video", &pause, &id);
  }
}

void CCaptureManager::frameDelivered(IUnknownX* sample, std::int64_t time, std::uint32_t format) {
  IXMediaEventSink* sink = nullptr;
  {
    // The sink is taken with a reference of its own under the lock and called after the lock is
    // let go. Replacing the sink meanwhile can then neither free it during the call nor wait for
    // the call to end.
    std::lock_guard guard(sinkLock_);
    sink = sink_;
    if (sink != nullptr) sink->AddRef();
  }
  if (sink == nullptr) return;
  if (auto* media = queryAs<IXMediaSample>(sample, kIidXMediaSample)) {
    meter_.add(media->GetActualDataLength(), time);
    media->Release();
  }
  std::uint32_t word = formatCache_;
  // Zero stands for "not worked out yet". The low byte of the stack's format is translated by
  // stackToPayload and put into the word, which is then reused for later frames until a new set-up
  // clears it.
  if (word == 0) {
    word = withCode(format, stackToPayload(static_cast<std::uint8_t>(format & 0xFF)));
    formatCache_ = word;
  }
  const std::uint64_t id = mediaId_;
  // The 64-bit id travels as two halves, low first: 0x100000002 is passed as 2 and 1.
  sink->OnMediaSample(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32), sample, time, word, 1);
  sink->Release();
}

// The mask of the caller's description says what is asked, and fields without their bit stay as
// they were. Stored settings are answered even without a stack; the device formats, inputs and
// properties further down need one.
void CCaptureManager::info(VideoDesc* d) {
  VideoStack* s = stack();
  const std::uint64_t m = d->mask;
  if (m & 0x20) d->deviceName = deviceName_;
  if (m & 0x1000) d->playing = desc_.playing;
  if (m & 0x10) d->frameRate = desc_.frameRate;
  if (m & 0x4) d->bitRate = desc_.bitRate;
  if (m & 0x8) {
    d->width = desc_.width;
    d->height = desc_.height;
  }
  if (m & 0x100) d->mediaId = mediaId_;
  if ((m & 0x4000) && !fileMode()) {
    // The caller gets its own reference, as with any interface handed out.
    void* dialog = nullptr;
    NonDelegatingQueryInterface(kIidDSVideoDialog, &dialog);
    d->dialog = static_cast<IDSVideoDialog*>(dialog);
  }
  if (s == nullptr) return;
  if ((m & 0x80000) && captureChannel_ != -1) {
    std::u16string list;
    for (const auto& [w, h] : s->deviceFormats(captureChannel_)) {
      // Width and height are packed into one number: 640 by 480 gives 640 * 1048576 + 480 * 256 =
      // 671211520, written as "671211520;". The text shows the 32 bits as a signed number, so 3840
      // by 2160 appears as -267882496.
      const std::int64_t packed = std::int64_t{w} * (1 << 20) + std::int64_t{h} * (1 << 8);
      for (const char c : std::to_string(static_cast<std::int32_t>(packed))) list += static_cast<char16_t>(c);
      list += u';';
    }
    d->formatList = list;
  }
  if (maskHas(m, kInputSelection)) {
    // inputMode is both question and answer. With 2 the caller gets the known names, each followed
    // by a bar, such as "A|B|". With another value the name in inputName is looked for on the open
    // channels, and inputMode comes back as 1 if it is there, else 0.
    if (d->inputMode == 2) {
      std::u16string list;
      for (const std::u16string& name : s->inputs(-1)) list += name + u"|";
      d->inputName = list;
    } else {
      bool found = false;
      for (const int ch : {captureChannel_, fileChannel_}) {
        if (ch == -1 || found) continue;
        for (const std::u16string& name : s->inputs(ch)) found = found || name == d->inputName;
      }
      d->inputMode = found ? 1 : 0;
    }
  }
  if ((m & 0x100000) && channel() != -1) d->deviceProperty = s->deviceProperty(channel());
  if ((m & 0x400000) && channel() != -1) d->currentInput = s->currentInput(channel());
}

void CCaptureManager::setWindow(WindowId window) {
  VideoStack* s = stack();
  if (s == nullptr || channel() == -1) return;
  // Window 0 means the one set before. The window is remembered in preview_, from which a later
  // set-up attaches it again.
  if (window != 0) preview_ = window;
  if (s->setDecoderFlag(channel(), process_->decoderFlag()) == -1) s->recover();
  if (s->setWindow(channel(), preview_) == -1) s->recover();
}

void CCaptureManager::detachWindow() {
  if (stack() != nullptr && channel() != -1) stack()->detachWindow(channel());
}

// The flag is changed while no window is attached, and the remembered window is put back
// afterwards. The value comes from the caller here, whereas setWindow() asks the process for it.
void CCaptureManager::reapplyDecoderFlag(std::uint8_t flag) {
  VideoStack* s = stack();
  if (s == nullptr || channel() == -1) return;
  s->detachWindow(channel());
  s->setDecoderFlag(channel(), flag);
  s->setWindow(channel(), preview_);
}

void CCaptureManager::picture() {
  if (stack() == nullptr || channel() == -1) return;
  process_->sendPicture(mediaId_, stack()->snapshot(channel()));
}

void CCaptureManager::encoderSetting(std::int32_t a, std::int32_t b) {
  if (stack() != nullptr && channel() != -1) stack()->chooseCodec(channel(), a, b);
}

void CCaptureManager::overlay(const std::int32_t record[9]) {
  {
    // Stored before the channel is looked at, so an overlay set while no channel is open is kept
    // for reapplyRecords. A first value of 0 means that the overlay is off.
    std::lock_guard guard(recordsLock_);
    std::copy(record, record + 9, overlay_);
  }
  if (stack() == nullptr || channel() == -1) return;
  if (record[0] != 0) {
    stack()->applyOverlay(channel(), record);
  } else {
    stack()->disableOverlay(channel());
  }
}

void CCaptureManager::caption(const CaptionRecord& record) {
  {
    // As with the overlay, the record is kept even without a channel. The two blocks are then
    // switched independently, so one can show while the other is off.
    std::lock_guard guard(recordsLock_);
    caption_ = record;
  }
  if (stack() == nullptr || channel() == -1) return;
  for (int i = 0; i < 2; ++i) {
    if (record.blocks[i].enable != 0) {
      stack()->applyCaption(channel(), i, record.blocks[i]);
    } else {
      stack()->disableCaption(channel(), i);
    }
  }
}

void CCaptureManager::reportFilePosition() {
  if (!fileMode() || fileChannel_ == -1 || stack() == nullptr) return;
  const std::int64_t position = stack()->filePosition(fileChannel_);
  // An unknown length of 0 leaves the old percentage and avoids a division by zero. Position 30000
  // of 120000 gives 25; fractions are cut off, so 1 of 3 gives 33.
  if (fileLength_ != 0)
    filePercent_ = static_cast<std::int32_t>(static_cast<double>(position) * 100.0 / static_cast<double>(fileLength_));
  process_->postFilePosition(position);
}

// Reaches the camera channel alone and gives 0 only if the stack reported a non-zero answer.
// openDialog() below takes whichever channel is current and gives 0 once the dialog was called,
// whatever the answer.
HResult CCaptureManager::dialog(int which) {
  if (captureChannel_ == -1 || stack() == nullptr) return 1;
  std::uint8_t answer = 0;
  stack()->deviceDialog(captureChannel_, which, &answer);
  return answer != 0 ? 0 : 1;
}

HResult CCaptureManager::openDialog(int which) {
  if (channel() == -1 || stack() == nullptr) return 1;
  std::uint8_t answer = 0;
  stack()->deviceDialog(channel(), which, &answer);
  return 0;
}

// The capture object.

HResult CXDSDevCapture::NonDelegatingQueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return kFail;
  if (iid == kIidXSampleCapture) return give(static_cast<IXSampleCapture*>(this), out);
  if (iid == kIidObjectIdentity) return give(primary(), out);
  return CXApp::NonDelegatingQueryInterface(iid, out);
}

template <typename F>
HResult CXDSDevCapture::byId(std::uint64_t mediaId, F&& work) {
  // The work runs while lock_ is held, so Close(), which takes the entry out under the same lock,
  // cannot release the manager in the middle of it. The result is 1 for an unknown id and 0 once
  // the work has run, whatever came of it.
  std::lock_guard guard(lock_);
  const auto it = channels_.find(mediaId);
  if (it == channels_.end()) return 1;
  if (it->second == nullptr) {
    softAssert(false, "FALSE");
    return 1;
  }
  work(*it->second);
  return 0;
}

template <typename F>
HResult CXDSDevCapture::onFirst(F&& work) {
  // The first entry is also the sole one, because OpenAndStart renames an open entry instead of
  // adding a second.
  std::lock_guard guard(lock_);
  if (channels_.empty() || channels_.begin()->second == nullptr) {
    softAssert(false, "FALSE");
    return 1;
  }
  work(*channels_.begin()->second);
  return 0;
}

HResult CXDSDevCapture::HasChannel(std::uint64_t mediaId) {
  std::lock_guard guard(lock_);
  return channels_.count(mediaId) != 0 ? 0 : 1;
}

// Id 0 addresses the channel that is open, if there is one; a known id changes its channel in
// place. The result is 0 in each case, even when no manager could be made.
HResult CXDSDevCapture::OpenAndStart(const VideoDesc* desc) {
  if (desc == nullptr) {
    softAssert(false, "pVideoDesc");
    return 0;
  }
  std::lock_guard guard(lock_);
  CCaptureManager* manager = nullptr;
  const std::uint64_t id = desc->mediaId;
  if (id != 0) {
    if (const auto it = channels_.find(id); it != channels_.end()) {
      manager = it->second;
    } else if (channels_.empty()) {
      if (process_ == nullptr) return 0;
      manager = new CCaptureManager(id, process_);
      // This reference belongs to the map. It is given back by Close(), Uninitialize() or the
      // destructor, whichever takes the entry.
      manager->NonDelegatingAddRef();
      manager->setEventSink(sink_);
      channels_.emplace(id, manager);
    } else {
      // One local source at a time: the open entry is taken over by the new
      // stream, and from now on speaks for it.
      auto node = channels_.extract(channels_.begin());
      manager = node.mapped();
      if (manager != nullptr) {
        // Closed before the id changes, so that the stop events still carry the old stream's id.
        // The manager keeps the settings in its desc_, and the new request is merged over them.
        manager->close();
        manager->setMediaId(id);
      }
      node.key() = id;
      channels_.insert(std::move(node));
    }
  } else if (!channels_.empty()) {
    manager = channels_.begin()->second;
  }
  if (manager != nullptr) {
    manager->apply(*desc);
    manager->start(false);
  }
  return 0;
}

HResult CXDSDevCapture::Info(VideoDesc* desc) {
  return onFirst([&](CCaptureManager& m) { m.info(desc); });
}

HResult CXDSDevCapture::Overlay(const std::int32_t values[9]) {
  return onFirst([&](CCaptureManager& m) { m.overlay(values); });
}

HResult CXDSDevCapture::Caption(const CaptionRecord* record) {
  if (record == nullptr) return 1;
  if (record->mediaId == 0) {
    // Id 0 means the open channel. Unlike onFirst(), this way raises no assertion when there is
    // none.
    std::lock_guard guard(lock_);
    if (channels_.empty() || channels_.begin()->second == nullptr) return 1;
    channels_.begin()->second->caption(*record);
    return 0;
  }
  return byId(record->mediaId, [&](CCaptureManager& m) { m.caption(*record); });
}

HResult CXDSDevCapture::BitRates() {
  std::lock_guard guard(lock_);
  CRoportInfor* report = process_ != nullptr ? process_->audioReport() : nullptr;
  for (auto& [id, manager] : channels_) {
    if (manager == nullptr) continue;
    if (report != nullptr) report->SetSecondStreamValue(id, manager->bitRate());
    // Besides the bit rates, this call keeps the file position current, and with it the percentage
    // from which a rebuilt file goes on. It does so without an audio report too.
    manager->reportFilePosition();
  }
  return 0;
}

HResult CXDSDevCapture::RefreshAll() {
  std::lock_guard guard(lock_);
  for (auto& [id, manager] : channels_)
    if (manager != nullptr) manager->refresh();
  return 0;
}

HResult CXDSDevCapture::SetProcess(IUnknownX* process) {
  softAssert(process != nullptr, "pZmProcess");
  std::lock_guard guard(lock_);
  // The cast gives null for an object of another type, and OpenAndStart then makes no new manager.
  // Managers that exist already keep the process they were made with.
  process_ = dynamic_cast<CMultMediaProcess*>(process);
  return 0;
}

HResult CXDSDevCapture::Close(std::uint64_t mediaId) {
  CCaptureManager* manager = nullptr;
  {
    std::lock_guard guard(lock_);
    const auto it = channels_.find(mediaId);
    if (it == channels_.end()) return 1;
    manager = it->second;
    channels_.erase(it);
    if (manager != nullptr) manager->close();
  }
  // The entry is taken out and closed under the lock, but the release, which may destroy the
  // manager, waits until the lock is free.
  if (manager != nullptr) manager->NonDelegatingRelease();
  return 0;
}

HResult CXDSDevCapture::EncoderSetting(std::int32_t a, std::int32_t b) {
  return onFirst([&](CCaptureManager& m) { m.encoderSetting(a, b); });
}

HResult CXDSDevCapture::SetWindow(std::uint64_t mediaId, WindowId window) {
  return byId(mediaId, [&](CCaptureManager& m) { m.setWindow(window); });
}

HResult CXDSDevCapture::DetachWindow(std::uint64_t mediaId) {
  return byId(mediaId, [](CCaptureManager& m) { m.detachWindow(); });
}

HResult CXDSDevCapture::RecordAll() {
  std::lock_guard guard(lock_);
  VideoStack* stack = process_ != nullptr ? process_->stack() : nullptr;
  if (stack == nullptr) return 0;
  // Managers without an open channel are passed over, so a source opened later is not added by
  // this call.
  for (auto& [id, manager] : channels_)
    if (manager != nullptr && manager->channel() != -1) stack->recorderAddChannel(manager->channel(), 0);
  return 0;
}

HResult CXDSDevCapture::UnrecordAll() {
  std::lock_guard guard(lock_);
  VideoStack* stack = process_ != nullptr ? process_->stack() : nullptr;
  if (stack == nullptr) return 0;
  for (auto& [id, manager] : channels_)
    if (manager != nullptr && manager->channel() != -1) stack->recorderRemoveChannel(manager->channel());
  return 0;
}

HResult CXDSDevCapture::Picture(std::uint64_t mediaId) {
  return byId(mediaId, [](CCaptureManager& m) { m.picture(); });
}

HResult CXDSDevCapture::SetEventSink(IXMediaEventSink* sink) {
  replaceCounted(lock_, sink_, sink);
  return 0;
}

HResult CXDSDevCapture::DisplayValue(std::uint64_t mediaId, const std::int32_t record[4]) {
  return byId(mediaId, [&](CCaptureManager& m) {
    if (process_->stack() != nullptr) process_->stack()->displayValue(m.channel(), record);
  });
}

HResult CXDSDevCapture::DisplayFlag(std::uint64_t mediaId, std::int32_t flag) {
  return byId(mediaId, [&](CCaptureManager& m) {
    if (process_->stack() != nullptr) process_->stack()->displayFlag(m.channel(), flag);
  });
}

HResult CXDSDevCapture::JoinVideoWall(std::uint64_t mediaId, std::int32_t a, std::int32_t b) {
  return byId(mediaId, [&](CCaptureManager& m) {
    VideoStack* stack = process_->stack();
    if (stack == nullptr) return;
    // The return value tells whether the id was found, not whether the join worked; a failed join
    // shows in the debug output and the assertion.
    if (stack->joinVideoWall(m.channel(), a, b) != 0) {
      debugOutput("JoinVideoWall Failed!+++++++++++++++++++");
      softAssert(false, "false");
    } else {
      debugOutput("JoinVideoWall Succeeded!+++++++++++++++++++");
    }
  });
}

HResult CXDSDevCapture::LeaveVideoWall(std::uint64_t mediaId) {
  return byId(mediaId, [&](CCaptureManager& m) {
    if (process_->stack() != nullptr) process_->stack()->leaveVideoWall(m.channel());
  });
}

HResult CXDSDevCapture::ReapplyDecoderFlag(std::uint64_t mediaId, std::int32_t flag) {
  return byId(mediaId, [&](CCaptureManager& m) { m.reapplyDecoderFlag(static_cast<std::uint8_t>(flag)); });
}

HResult CXDSDevCapture::Uninitialize() {
  std::map<std::uint64_t, CCaptureManager*> channels;
  {
    std::lock_guard guard(lock_);
    // Emptying the map first means that a call arriving after the lock is let go finds no channel.
    // The managers are closed under the lock and released outside it, and the base class is shut
    // down last.
    channels.swap(channels_);
    for (auto& [id, manager] : channels) {
      softAssert(manager != nullptr, "pChannel != NULL");
      if (manager != nullptr) manager->close();
    }
    process_ = nullptr;
  }
  for (auto& [id, manager] : channels)
    if (manager != nullptr) manager->NonDelegatingRelease();
  SetEventSink(nullptr);
  return CXApp::Uninitialize();
}

CXDSDevCapture::~CXDSDevCapture() {
  // Releases the managers still in the map if Uninitialize() was not called; after that call the
  // map is empty and the loop does nothing.
  for (auto& [id, manager] : channels_)
    if (manager != nullptr) manager->NonDelegatingRelease();
  SetEventSink(nullptr);
}

}  // namespace confvideo
