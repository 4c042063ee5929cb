// The conference media library's face towards its host: the host and object
// interfaces (slot order is part of the contract, so members are never
// reordered), their identifiers, and the records the host hands over.
//
// Only LoadConferenceExtension is exported; everything else is reached through
// the interfaces below. Results are 0 for success and 1 (or the failure codes
// below) for failure.
#pragma once

#include <cstdint>
#include <string>

namespace tinyxml2 {
class XMLElement;
}

namespace confvideo {

using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend bool operator==(const Guid&, const Guid&) = default;
};

// Identifiers answered by the library's objects.
inline constexpr Guid kIidUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidXApplication{0x1FFA36EB, 0x7AC8, 0x4D26, {0xA5, 0x13, 0x92, 0x92, 0x89, 0x2D, 0x8C, 0x9C}};
inline constexpr Guid kIidXSampleCapture{0x788EB1B5, 0xE419, 0x4B34, {0xBB, 0x2A, 0xD2, 0x3A, 0x9A, 0x53, 0x21, 0x2D}};
inline constexpr Guid kIidXSampleRender{0xEDAC1EAB, 0x981C, 0x4A59, {0xAD, 0xE1, 0x6B, 0x82, 0xA8, 0x85, 0xC8, 0x58}};
inline constexpr Guid kIidObjectIdentity{0xF093EF0F, 0x04D3, 0x4C18, {0x98, 0xB1, 0x33, 0x09, 0x99, 0x77, 0x41, 0x53}};
inline constexpr Guid kIidZmMediaInterface{0x243955D3, 0x811F, 0x4716, {0x89, 0xFF, 0x68, 0x2A, 0x3A, 0x61, 0x15, 0xB7}};
inline constexpr Guid kIidZmMediaInterface2{0x5AA64BFA, 0xD260, 0x46E8, {0xB4, 0x9F, 0x20, 0x85, 0x2E, 0xF5, 0x3D, 0xFB}};
inline constexpr Guid kIidDSVideoEnumer{0x7B7F612D, 0x647F, 0x482B, {0x92, 0xF6, 0x3E, 0x02, 0xDF, 0x91, 0xED, 0x00}};
inline constexpr Guid kIidAudioEnumer{0x1E985F5E, 0xA92D, 0x4AC7, {0x98, 0x2F, 0x05, 0xC2, 0x11, 0x5F, 0x10, 0xB4}};
inline constexpr Guid kIidXReportPick{0x6F126EDD, 0x4F08, 0x4B72, {0x86, 0x66, 0x38, 0x4C, 0x3D, 0xF3, 0xA5, 0x28}};
inline constexpr Guid kIidXReportSet{0x58AD3E49, 0xFE8F, 0x4180, {0xAC, 0xED, 0x6B, 0x7C, 0x8F, 0xB2, 0xBD, 0x0F}};
inline constexpr Guid kIidDSVideoDialog{0x99CEFFA2, 0x4B64, 0x443F, {0xB7, 0x82, 0xF0, 0x6D, 0x22, 0xB7, 0x69, 0x88}};
// Identifiers the library asks of the host.
inline constexpr Guid kIidXObjectCreator{0xB5C3B4EE, 0x34D6, 0x4A2C, {0xA8, 0xE0, 0xB7, 0xC7, 0x42, 0xEB, 0x7A, 0x3E}};
inline constexpr Guid kIidXMediaSample{0x03879F3A, 0x58D6, 0x4C48, {0xBF, 0x7E, 0x6D, 0xCC, 0x3D, 0xD4, 0xA8, 0xBD}};

// An X11 window id stands where a host window is named.
using WindowId = std::uint64_t;

struct IUnknownX {
  virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknownX() = default;
};

struct IClassFactoryX : IUnknownX {
  virtual HResult CreateInstance(IUnknownX* outer, const Guid& iid, void** out) = 0;
  virtual HResult LockServer(int lock) = 0;

 protected:
  ~IClassFactoryX() = default;
};

// The host's registration interface, passed to LoadConferenceExtension.
struct IXExtensionHost : IUnknownX {
  virtual HResult RegisterClassFactory(const char16_t* name, const char16_t* version,
                                       IClassFactoryX* factory) = 0;

 protected:
  ~IXExtensionHost() = default;
};

struct IXApplication : IUnknownX {
  virtual HResult Reserved1(std::intptr_t a, std::intptr_t b) = 0;
  virtual HResult Reserved2(std::intptr_t a, std::intptr_t b) = 0;
  virtual HResult Initialize(IUnknownX* app) = 0;
  virtual HResult Uninitialize() = 0;

 protected:
  ~IXApplication() = default;
};

// The host application: the host passes this interface to Initialize. Registered window messages become
// PostReport calls: the host routes them to its windows by message name.
struct IXHostApp : IUnknownX {
  virtual HResult Reserved1() = 0;
  virtual HResult Reserved2() = 0;
  virtual HResult FireEvent(const char16_t* path, tinyxml2::XMLElement* element, IUnknownX* extra) = 0;
  virtual void PostReport(WindowId window, const char* message, std::uintptr_t wParam, void* lParam) = 0;

 protected:
  ~IXHostApp() = default;
};

struct IXObjectCreator : IUnknownX {
  virtual HResult CreateObject(const char16_t* name, IUnknownX** out) = 0;

 protected:
  ~IXObjectCreator() = default;
};

// A block of media data with its times; the allocator's samples and the
// host's received samples both answer kIidXMediaSample with it.
struct IXMediaSample : IUnknownX {
  virtual std::uint8_t* GetPointer() = 0;
  virtual std::int32_t GetSize() = 0;
  virtual std::int32_t GetActualDataLength() = 0;
  virtual void GetTime(std::int64_t* start, std::int64_t* stop) = 0;

 protected:
  ~IXMediaSample() = default;
};

// A still picture handed with "/conf/mm/capture/picture": the bytes the
// stack's snapshot gave.
inline constexpr Guid kIidXByteStream{0x6C1D3A52, 0x0B7E, 0x4F3C, {0x9E, 0x21, 0x5A, 0x47, 0xC2, 0x88, 0x13, 0x6D}};
struct IXByteStream : IUnknownX {
  virtual const std::uint8_t* Data() = 0;
  virtual std::uint64_t Size() = 0;

 protected:
  ~IXByteStream() = default;
};

struct IXMediaEventSink : IUnknownX {
  virtual HResult Reserved1() = 0;
  virtual HResult OnMediaSample(std::uint32_t idLow, std::uint32_t idHigh, IUnknownX* sample,
                                std::int64_t time, std::uint32_t format, int isVideo) = 0;

 protected:
  ~IXMediaEventSink() = default;
};

struct IXReportPick : IUnknownX {
  virtual HResult GetValue(std::int32_t* value) = 0;
  virtual HResult Count(std::int32_t* count, int streamValues) = 0;
  virtual HResult StreamEntry(std::int32_t index, std::uint64_t* key, std::int32_t* value) = 0;
  virtual HResult SecondStreamEntry(std::int32_t index, std::uint64_t* key, std::int32_t* value) = 0;

 protected:
  ~IXReportPick() = default;
};

struct IXReportSet : IUnknownX {
  virtual HResult SetValue(std::int32_t value) = 0;
  virtual HResult SetStreamValue(std::uint64_t key, std::int32_t value) = 0;
  virtual HResult SetSecondStreamValue(std::uint64_t key, std::int32_t value) = 0;

 protected:
  ~IXReportSet() = default;
};

// Registered report messages, handed to IXHostApp::PostReport by name.
inline constexpr const char* kReportAudioVolume = "ZmREPORT_AUDIO_VOLUME";
inline constexpr const char* kReportMicVolume = "ZmREPORT_MIC_VOLUME";
inline constexpr const char* kReportVideoInfor = "ZmREPORT_VIDEO_INFOR";
inline constexpr const char* kReportSystemVolumeSeting = "ZmREPORT_SYSTEM_VOLUME_SETING";
inline constexpr const char* kReportMicVolumeSeting = "ZmREPORT_MIC_VOLUME_SETING";
inline constexpr const char* kReportFilePlayPosition = "ZmREPORT_FILE_PLAY_POSITION";

// Text fields are owned UTF-16 text; interface fields carry one counted reference.
struct VideoDesc {
  std::uint64_t mask = 0;
  std::u16string deviceName;        // 0x20
  std::u16string text;              // 0x40000
  std::int32_t value1 = 0;          // 0x1
  std::int32_t value80 = 0;         // 0x80
  std::int32_t value40 = 0;         // 0x40
  std::int32_t value2 = 0;          // 0x2
  std::int32_t frameRate = 15;      // 0x10
  std::int32_t bitRate = 256;       // 0x4
  std::int32_t width = 0;           // 0x8
  std::int32_t height = 0;          // 0x8
  std::uint64_t mediaId = 0;        // 0x100
  std::int32_t inputMode = 0;       // 0x10000 with 0x20000
  std::u16string inputName;         // 0x10000 with 0x20000
  IUnknownX* object400 = nullptr;   // 0x400
  IUnknownX* object200 = nullptr;   // 0x200
  IUnknownX* dialog = nullptr;      // 0x4000
  std::u16string formatList;        // 0x80000
  std::int32_t playing = 1;         // 0x1000 (info)
  std::int32_t always1 = 0;         // always
  std::int32_t always2 = 0;         // always
  std::int32_t deviceProperty = 0;  // 0x100000
  std::int32_t devicePropertySet = 0;  // 0x200000
  std::u16string currentInput;      // 0x400000
  std::int32_t value800000 = 0;     // 0x800000
  std::int32_t fileCommand = 0;     // 0x2000
  std::int32_t videoCommand = 0;    // 0x1000
  std::uint8_t fileMode = 0;        // 0x1000000
  std::u16string filePath;          // 0x2000000
  std::uint8_t fileAudio = 0;       // 0x8000000
  std::int32_t filePercent = 0;     // 0x4000000
  std::int32_t value10000000 = 0;   // 0x10000000
  std::int32_t formatFlag = 0;      // bit 37
};

struct AudioSettings {
  std::int32_t always0 = 0;
  std::uint32_t mask = 0;
  std::int32_t setting1 = 0;        // 0x1
  std::int32_t setting2 = 0;        // 0x2
  std::int32_t setting3 = 0;        // 0x10
  std::int32_t value80 = 0;         // 0x80
  std::int32_t value20 = 0;         // 0x20
  std::int32_t codec = 0;           // 0x40
  std::int32_t openArg5 = 0;        // 0x80
  std::int32_t openArg6 = 0;        // 0x80
  std::int32_t openMode = 0;        // 0x400
  IUnknownX* object200 = nullptr;   // 0x200
  IUnknownX* object100 = nullptr;   // 0x100
  std::u16string inputDevice;       // 0x4
  std::u16string outputDevice;      // 0x8
  std::int32_t always60 = 0;
  std::int32_t always64 = 0;
  std::int32_t value800 = 0;        // 0x800
};

struct RecordSettings {
  std::uint32_t mask = 0;
  std::int32_t recordAudio = 0;     // 0x1
  std::u16string source;            // 0x1000
  std::int32_t recordVideo = 0;     // 0x2
  std::int32_t region[4] = {};      // 0x8
  std::int32_t value40 = 0;         // 0x40
  std::int32_t value80 = 0;         // 0x80
  std::int32_t recordWindow = 0;    // 0x100
  std::int32_t value200[2] = {};    // 0x200
  std::int32_t value400 = 0;        // 0x400
  std::u16string text800;           // 0x800
  std::u16string text2000;          // 0x2000
  std::u16string outputPath;        // 0x10
  IUnknownX* object20 = nullptr;    // 0x20
  std::int32_t value10000 = 0;      // 0x10000
};

// One text block shown over a local channel.
struct CaptionBlock {
  std::int32_t enable = 0;  // -1 shows it
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t size = 0;
  std::uint32_t colour = 0;
  std::u16string text;
};

struct CaptionRecord {
  std::int32_t reserved[4] = {};
  std::uint64_t mediaId = 0;  // 0: the first channel
  CaptionBlock blocks[2];
  std::int32_t keepHidden = 0;  // 1: not shown again when the channel restarts
};

struct AudioInfo {
  std::int32_t reserved0 = 0;
  std::int32_t reserved4 = 0;
  std::int32_t value8 = 0;
  std::int32_t value12 = 0;
  std::int32_t value16 = 0;
  std::int32_t flag20 = 0;
};

// The per-stream objects the media process drives on its worker. Media ids
// come as one 64-bit value here; the host-facing media interface passes halves.
struct IXSampleCapture : IUnknownX {
  virtual HResult HasChannel(std::uint64_t mediaId) = 0;
  virtual HResult OpenAndStart(const VideoDesc* desc) = 0;
  virtual HResult Info(VideoDesc* desc) = 0;
  virtual HResult Overlay(const std::int32_t values[9]) = 0;
  virtual HResult Caption(const CaptionRecord* record) = 0;
  virtual HResult BitRates() = 0;
  virtual HResult RefreshAll() = 0;
  virtual HResult SetProcess(IUnknownX* process) = 0;
  virtual HResult Close(std::uint64_t mediaId) = 0;
  virtual HResult EncoderSetting(std::int32_t a, std::int32_t b) = 0;
  virtual HResult SetWindow(std::uint64_t mediaId, WindowId window) = 0;
  virtual HResult DetachWindow(std::uint64_t mediaId) = 0;
  virtual HResult RecordAll() = 0;
  virtual HResult UnrecordAll() = 0;
  virtual HResult Picture(std::uint64_t mediaId) = 0;
  virtual HResult SetEventSink(IXMediaEventSink* sink) = 0;
  virtual HResult DisplayValue(std::uint64_t mediaId, const std::int32_t record[4]) = 0;
  virtual HResult DisplayFlag(std::uint64_t mediaId, std::int32_t flag) = 0;
  virtual HResult JoinVideoWall(std::uint64_t mediaId, std::int32_t a, std::int32_t b) = 0;
  virtual HResult LeaveVideoWall(std::uint64_t mediaId) = 0;
  virtual HResult ReapplyDecoderFlag(std::uint64_t mediaId, std::int32_t flag) = 0;

 protected:
  ~IXSampleCapture() = default;
};

struct IXSampleRender : IUnknownX {
  virtual HResult HasStream(std::uint64_t mediaId) = 0;
  virtual HResult SetProcess(IUnknownX* process) = 0;
  virtual HResult Open(std::uint64_t mediaId, WindowId window) = 0;
  virtual HResult Close(std::uint64_t mediaId) = 0;
  virtual HResult RecordAll() = 0;
  virtual HResult UnrecordAll() = 0;
  virtual HResult Picture(std::uint64_t mediaId) = 0;
  virtual HResult ReconfigureAll() = 0;
  virtual HResult BitRates() = 0;
  virtual HResult Deliver(std::uint64_t mediaId, IUnknownX* sample, std::int64_t time, std::uint32_t format) = 0;
  virtual HResult DisplayValue(std::uint64_t mediaId, const std::int32_t record[4]) = 0;
  virtual HResult DisplayFlag(std::uint64_t mediaId, std::int32_t flag) = 0;
  virtual HResult JoinVideoWall(std::uint64_t mediaId, std::int32_t a, std::int32_t b) = 0;
  virtual HResult LeaveVideoWall(std::uint64_t mediaId) = 0;
  virtual HResult ReapplyDecoderFlag(std::uint64_t mediaId, std::int32_t flag) = 0;
  virtual HResult ConfigureIfNeeded(std::uint64_t mediaId) = 0;

 protected:
  ~IXSampleRender() = default;
};

// Device dialogs of a local camera, handed out by the capture info query.
// Slots answer 1 where the stack has no such dialog.
struct IDSVideoDialog : IUnknownX {
  virtual HResult ShowDialog1() = 0;
  virtual HResult Unsupported2() = 0;
  virtual HResult Unsupported3() = 0;
  virtual HResult Unsupported4() = 0;
  virtual HResult Reserved5() = 0;
  virtual HResult Reserved6() = 0;
  virtual HResult Reserved7() = 0;
  virtual HResult ShowDialog8() = 0;
  virtual HResult Unsupported9() = 0;
  virtual HResult Unsupported10() = 0;
  virtual HResult ShowDialog11() = 0;
  virtual HResult ShowDialog12() = 0;
  virtual HResult OpenDialog13() = 0;
  virtual HResult Reserved14() = 0;
  virtual HResult Reserved15() = 0;
  virtual HResult OpenDialog16() = 0;
  virtual HResult OpenDialog17() = 0;

 protected:
  ~IDSVideoDialog() = default;
};

// Video capture devices, answered by the media process.
struct IDSVideoEnumer : IUnknownX {
  virtual HResult Reserved1() = 0;
  virtual HResult GetCount(std::uint32_t* count) = 0;
  virtual HResult GetName(std::int32_t index, std::u16string* name) = 0;
  virtual HResult Reserved4() = 0;

 protected:
  ~IDSVideoEnumer() = default;
};

// Audio devices of the terminal, answered by the media process.
struct IAudioEnumer : IUnknownX {
  virtual HResult Reserved1() = 0;
  virtual HResult DeviceCount(std::uint8_t input, std::int32_t* count) = 0;
  virtual HResult DeviceIndex(const char16_t* name, std::uint8_t input, std::int32_t* index) = 0;
  virtual HResult DeviceId(std::int32_t index, std::uint8_t input, std::int32_t* id) = 0;
  virtual HResult DeviceName(std::int32_t index, std::uint8_t input, std::u16string* name) = 0;

 protected:
  ~IAudioEnumer() = default;
};

// The media process's interface to the host.
struct IZmMediaInterface2 : IUnknownX {
  virtual HResult RenderVideoSample(std::uint32_t idLow, std::uint32_t idHigh, IUnknownX* sample,
                                    std::int64_t time, std::uint32_t format) = 0;
  virtual HResult RenderAudioSample(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
                                    std::int64_t e, std::int64_t f, std::int64_t g) = 0;
  virtual HResult SetEventSink(IXMediaEventSink* sink) = 0;
  virtual HResult Reserved4(std::int32_t value) = 0;
  virtual HResult StartVideoCapture(const VideoDesc* desc) = 0;
  virtual HResult GetVideoCaptureInfo(VideoDesc* desc) = 0;
  virtual HResult SetRecordSettings(const RecordSettings* record) = 0;
  virtual HResult Unsupported8(std::int32_t value) = 0;
  virtual HResult SetAudioSettings(const AudioSettings* settings) = 0;
  virtual HResult GetAudioInfo(AudioInfo* info) = 0;
  virtual HResult OpenVideoWindow(std::uint32_t idLow, std::uint32_t idHigh, WindowId window) = 0;
  virtual HResult CloseVideoWindow(std::uint32_t idLow, std::uint32_t idHigh) = 0;
  virtual HResult Reserved13(std::int32_t a, std::int32_t b, std::int32_t c) = 0;
  virtual HResult Reserved14(std::int32_t a, std::int32_t b, std::int32_t c) = 0;
  virtual HResult CapturePicture(std::uint32_t idLow, std::uint32_t idHigh) = 0;
  virtual HResult StartRecord() = 0;
  virtual HResult StopRecord() = 0;
  virtual HResult AudioCommand8135() = 0;
  virtual HResult AudioCommand8136() = 0;
  virtual HResult AudioCommand8137(std::uint32_t idLow, std::uint32_t idHigh) = 0;
  virtual HResult AudioCommand8138(std::uint32_t idLow, std::uint32_t idHigh) = 0;
  virtual HResult AudioCommand8139(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t value) = 0;
  virtual HResult SetVolume(std::int32_t volume) = 0;
  virtual HResult AudioLevel8141(std::int32_t value) = 0;
  virtual HResult AudioLevel8142(std::int32_t value) = 0;
  virtual HResult Reserved26(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) = 0;
  virtual HResult SetAudioReportWindow(WindowId window) = 0;
  virtual HResult SetVideoReportWindow(WindowId window) = 0;
  virtual HResult RefreshStreams() = 0;
  virtual HResult OverlaySettings(const std::uint8_t block[33]) = 0;
  virtual HResult EncoderSetting(const std::int32_t block[3]) = 0;
  virtual HResult DisplayValues(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t a, std::int32_t b,
                                std::int32_t c, std::int32_t d) = 0;
  virtual HResult DisplayFlag(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t flag) = 0;
  virtual HResult DecoderFlag(std::uint32_t idLow, std::uint32_t idHigh, std::int32_t flag) = 0;
  virtual HResult CreateAudioTerminal(std::int32_t a, std::int32_t b) = 0;
  virtual HResult ObjectPointer(IUnknownX** out) = 0;

 protected:
  ~IZmMediaInterface2() = default;
};

}  // namespace confvideo

extern "C" std::int32_t LoadConferenceExtension(confvideo::IXExtensionHost* host);
